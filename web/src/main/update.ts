// The update view, and the version card of settings that the same status writes.
import { invoke } from '../event';
import { element, ignore, rejectionText, show, state } from './page';
import { showView } from './views';
import type { DownloadProgress, UpdateStatus } from './types';

const DOWNLOADING = 'Downloading the update.';

const button = (id: string) => element<HTMLButtonElement>(id);

// The notes and the error come from outside the program: they are only ever set as text.
export function renderUpdate(status: UpdateStatus): void {
    const current = status.current_version;
    element('version-summary').textContent = status.available
        ? `Version ${current} — ${status.version} is available.`
        : status.error
          ? `Version ${current}. Couldn't check for updates.`
          : `Version ${current} — up to date.`;

    const error = element('update-error');
    show(error, !!status.error && !status.available);
    if (status.error) {
        error.textContent = `Couldn't check for updates. ${status.error}`;
    }
    show(element('update-progress'), status.installing);
    show(element('update-progress-label'), status.installing);

    const title = element('update-title');
    const lede = element('update-lede');
    if (status.available) {
        title.textContent = `Orvane ${status.version} is available`;
        lede.textContent = status.installing
            ? DOWNLOADING
            : `You're on ${current}. Updating takes a few seconds and restarts Orvane — your shortcut and settings are kept.`;
        show(element('update-notes-card'), !!status.notes);
        element('update-notes').textContent = status.notes ?? '';
        show(button('update-now'), !status.installing);
        show(button('update-check'), false);
        return;
    }
    title.textContent = status.error ? "Couldn't check for updates" : 'Orvane is up to date';
    lede.textContent = status.error
        ? `This computer is running ${current}. It may just be offline.`
        : `You're running ${current}, the latest version.`;
    show(element('update-notes-card'), false);
    show(button('update-now'), false);
    show(button('update-check'), true);
}

// A rejected status leaves the view as it was.
export async function refreshUpdate(): Promise<void> {
    renderUpdate(await invoke<UpdateStatus>('update_status'));
}

// The bar's width in percent: a third when the server announced no length (or none that helps).
export function progressPercent([downloaded, total]: DownloadProgress): number {
    const fraction = total !== null && total !== 0 ? Math.min(downloaded / total, 1) : 0.33;
    return Math.round(fraction * 100);
}

export function onUpdateProgress(progress: DownloadProgress): void {
    if (element('update-progress').hidden) {
        showDownloading();
        element('update-lede').textContent = DOWNLOADING;
    }
    element('update-progress-bar').style.width = `${progressPercent(progress)}%`;
}

function showDownloading(): void {
    show(button('update-now'), false);
    show(element('update-progress'), true);
    show(element('update-progress-label'), true);
}

// A refused or failed install: its text as given, the progress hidden and "Update now" back.
function showInstallFailure(text: string): void {
    const error = element('update-error');
    error.textContent = text;
    show(error, true);
    show(element('update-progress'), false);
    show(element('update-progress-label'), false);
    show(button('update-now'), true);
}

async function updateNow(): Promise<void> {
    showDownloading();
    show(element('update-error'), false);
    try {
        // Never answered when the install goes ahead: the program restarts into the new version.
        await invoke('install_update');
    } catch (rejection) {
        showInstallFailure(rejectionText(rejection));
    }
}

// The native side's word that the install under way failed; the one it starts after a launch has no
// command of ours to reject. The status is drawn first, so that the lead no longer says it downloads.
export async function onUpdateFailed(text: string): Promise<void> {
    try {
        const status = await invoke<UpdateStatus>('update_status');
        if (status.installing) {
            return; // another install has begun since
        }
        renderUpdate(status);
    } catch {
        // The failure is shown all the same.
    }
    showInstallFailure(text);
}

// The native side checks afresh and sends the route "update", which shows this view again.
async function checkAgain(): Promise<void> {
    const check = button('update-check');
    element('update-title').textContent = 'Checking for updates…';
    element('update-lede').textContent = '';
    check.disabled = true;
    try {
        await invoke('show_main', { route: 'update' });
    } catch {
        // The route never comes; the button is offered again.
    } finally {
        check.disabled = false;
    }
}

async function notNow(): Promise<void> {
    try {
        await invoke('dismiss_update');
    } catch {
        // The answer is not needed to leave the view.
    }
    const back = state.returnView;
    if (back !== null) {
        state.returnView = null;
        showView(back);
    } else {
        ignore(invoke('hide_main'));
    }
}

// At load: an install already under way (the one on launch) keeps the update view in front while the
// program downloads and restarts, whichever view the account or a route would have shown.
export async function showInstallingUpdate(): Promise<void> {
    const status = await invoke<UpdateStatus>('update_status');
    if (status.installing) {
        showView('update');
    }
}

export function wireUpdate(): void {
    element('check-updates').addEventListener('click', () => {
        state.returnView = 'settings';
        showView('update');
    });
    button('update-now').addEventListener('click', () => void updateNow());
    button('update-check').addEventListener('click', () => void checkAgain());
    element('update-later').addEventListener('click', () => void notNow());
}
