// The update view. Its section is in the page and the route "update" reaches it; what it shows comes
// with the updater.
import { state } from './page';
import { showView } from './shell';

export async function refreshUpdate(): Promise<void> {}

export function onUpdateProgress(_progress: [number, number | null]): void {}

export function wireUpdate(): void {
    document.getElementById('check-updates')?.addEventListener('click', () => {
        state.returnView = 'settings';
        showView('update');
    });
}
