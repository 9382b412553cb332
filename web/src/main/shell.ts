// The main page's shell: the view switch, the account refresh, the route event, the theme, window focus
// and the permission polling.
import { invoke, listen } from '../event';
import { defaultView, isDark, routeView, themeOverride } from './decisions';
import { refreshPermissions, wireOnboarding } from './onboarding';
import { ignore, element, state } from './page';
import { clearSecrets, forgetCodeRequest, renderSignInForm, wireSignIn } from './sign_in';
import { cancelRecording, fillSettings, loadTemplates, refreshMicrophones, wireSettings } from './settings';
import type { AccountView, DownloadProgress, Route } from './types';
import { onUpdateProgress, refreshUpdate, showInstallingUpdate, wireUpdate } from './update';

// Walked in this order by showView.
const VIEWS: ReadonlyArray<[Route, string]> = [
    ['sign-in', 'view-sign-in'],
    ['onboarding', 'view-onboarding'],
    ['settings', 'view-settings'],
    ['update', 'view-update'],
];

const POLL_MS = 1500;
const systemDark = matchMedia('(prefers-color-scheme: dark)');
let override = themeOverride(window.__orvaneSeed?.theme);
let pollingWanted = false;
let pollTimer: number | null = null;

export function isShown(route: Route): boolean {
    const entry = VIEWS.find(([name]) => name === route);
    return entry !== undefined && !element(entry[1]).hidden;
}

export function showView(name: Route): void {
    for (const [route, id] of VIEWS) {
        element(id).hidden = route !== name;
    }
    setPermissionPolling(name === 'onboarding' || name === 'settings');
    if (name === 'onboarding') {
        ignore(refreshPermissions());
    }
    if (name === 'settings') {
        ignore(refreshPermissions());
        ignore(loadTemplates());
        ignore(refreshMicrophones());
        ignore(refreshUpdate());
    }
    if (name === 'update') {
        ignore(refreshUpdate());
    }
    if (name !== 'settings') {
        cancelRecording();
    }
}

// Every answer that carries the account goes through here. Leaving a signed-in account behind forgets
// what was typed to sign in with, so the next person at the window finds no password filled in.
export function keepAccount(account: AccountView): void {
    const wasSignedIn = state.account?.signed_in ?? false;
    state.account = account;
    if (wasSignedIn && !account.signed_in) {
        clearSecrets();
    }
}

export async function refreshAccount(): Promise<void> {
    keepAccount(await invoke<AccountView>('account'));
    applyTheme();
    renderSignInForm();
    fillSettings();
    showView(defaultView(state.account));
}

async function onRoute(route: Route): Promise<void> {
    let account: AccountView;
    try {
        account = await invoke<AccountView>('account');
    } catch {
        return; // the visible view stays
    }
    keepAccount(account);
    applyTheme();
    if (!account.signed_in) {
        forgetCodeRequest();
    }
    renderSignInForm();
    fillSettings();
    if (route === 'update' && !isShown('update')) {
        state.returnView = null;
    }
    showView(routeView(account, route));
}

export function applyTheme(): void {
    const dark = isDark(override, state.account, systemDark.matches);
    document.documentElement.dataset.theme = dark ? 'dark' : 'light';
}

// Polls while onboarding or settings shows and the window can be seen: each report opens the default
// microphone, which a hidden window has no use for.
export function setPermissionPolling(on: boolean): void {
    pollingWanted = on;
    syncPolling();
}

function syncPolling(): void {
    const run = pollingWanted && document.visibilityState === 'visible';
    if (run && pollTimer === null) {
        pollTimer = window.setInterval(() => {
            ignore(refreshPermissions());
            if (isShown('settings')) {
                ignore(refreshMicrophones());
            }
        }, POLL_MS);
    } else if (!run && pollTimer !== null) {
        window.clearInterval(pollTimer);
        pollTimer = null;
    }
}

function onFocus(): void {
    if (isShown('onboarding') || isShown('settings')) {
        ignore(refreshPermissions());
    }
    if (isShown('settings')) {
        ignore(refreshMicrophones());
    }
}

export async function start(): Promise<void> {
    wireSignIn();
    wireOnboarding();
    wireSettings();
    wireUpdate();
    window.__orvaneTheme = (theme) => {
        override = themeOverride(theme);
        applyTheme();
    };
    applyTheme();
    systemDark.addEventListener('change', () => {
        if (override === null && state.account?.theme === 'system') {
            applyTheme();
        }
    });
    document.addEventListener('visibilitychange', syncPolling);
    window.addEventListener('focus', onFocus);
    await listen<null>('dictation://bar', () => {
        if (isShown('settings')) {
            ignore(loadTemplates());
        }
    });
    await listen<DownloadProgress>('update://progress', (delivery) => onUpdateProgress(delivery.payload));
    await listen<Route>('app://navigate', (delivery) => void onRoute(delivery.payload));
    try {
        await refreshAccount();
    } finally {
        ignore(showInstallingUpdate());
    }
}
