// The view switch: one of the four sections shows at a time. The shell hands in the route table, which
// says what each view does when it is shown; the views only ask for a view by name.
import { invoke } from '../event';
import { defaultView } from './decisions';
import { currentAccount, element, keepAccount } from './page';
import { applyTheme } from './theme';
import type { AccountView, Route } from './types';

export interface ViewEntry {
    route: Route;
    section: string;
    onShow?: () => void;
    // Runs whenever another view is shown, whichever one showed before.
    onHide?: () => void;
    // What the permission polling and window focus refresh while this view shows; a view without it
    // is not polled.
    refresh?: () => void;
}

const POLL_MS = 1500;

// Walked in its order by showView.
let table: readonly ViewEntry[] = [];
let pollingWanted = false;
let pollTimer: number | null = null;

export function setViews(entries: readonly ViewEntry[]): void {
    table = entries;
    document.addEventListener('visibilitychange', syncPolling);
    window.addEventListener('focus', refreshShown);
}

export function isShown(route: Route): boolean {
    const entry = table.find((e) => e.route === route);
    return entry !== undefined && !element(entry.section).hidden;
}

export function showView(name: Route): void {
    for (const entry of table) {
        element(entry.section).hidden = entry.route !== name;
    }
    const shown = table.find((e) => e.route === name);
    setPermissionPolling(shown?.refresh !== undefined);
    shown?.onShow?.();
    for (const entry of table) {
        if (entry.route !== name) {
            entry.onHide?.();
        }
    }
}

// The account as it is now, and the view it calls for.
export async function refreshAccount(): Promise<void> {
    keepAccount(await invoke<AccountView>('account'));
    applyTheme();
    showView(defaultView(currentAccount()));
}

function refreshShown(): void {
    table.find((e) => !element(e.section).hidden)?.refresh?.();
}

// Polls while a view with a refresh shows and the window can be seen: each permission report opens the
// default microphone, which a hidden window has no use for.
function setPermissionPolling(on: boolean): void {
    pollingWanted = on;
    syncPolling();
}

function syncPolling(): void {
    const run = pollingWanted && document.visibilityState === 'visible';
    if (run && pollTimer === null) {
        pollTimer = window.setInterval(refreshShown, POLL_MS);
    } else if (!run && pollTimer !== null) {
        window.clearInterval(pollTimer);
        pollTimer = null;
    }
}
