// The main page's shell: the route table, the route event and the start-up.
import { invoke, listen } from '../event';
import { routeView } from './decisions';
import { refreshPermissions, wireOnboarding } from './onboarding';
import { ignore, keepAccount, state } from './page';
import { loadTemplates, refreshMicrophones, wireSettings } from './settings';
import { cancelRecording } from './shortcut';
import { forgetCodeRequest, wireSignIn } from './sign_in';
import { applyTheme, wireTheme } from './theme';
import type { AccountView, DownloadProgress, Route } from './types';
import { onUpdateFailed, onUpdateProgress, refreshUpdate, showInstallingUpdate, wireUpdate } from './update';
import { isShown, refreshAccount, setViews, showView, type ViewEntry } from './views';

const VIEWS: readonly ViewEntry[] = [
    { route: 'sign-in', section: 'view-sign-in' },
    {
        route: 'onboarding',
        section: 'view-onboarding',
        onShow: () => ignore(refreshPermissions()),
        refresh: () => ignore(refreshPermissions()),
    },
    {
        route: 'settings',
        section: 'view-settings',
        onShow: () => {
            ignore(refreshPermissions());
            ignore(loadTemplates());
            ignore(refreshMicrophones());
            ignore(refreshUpdate());
        },
        // A capture runs only while settings shows.
        onHide: cancelRecording,
        refresh: () => {
            ignore(refreshPermissions());
            ignore(refreshMicrophones());
        },
    },
    { route: 'update', section: 'view-update', onShow: () => ignore(refreshUpdate()) },
];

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
    if (route === 'update' && !isShown('update')) {
        state.returnView = null;
    }
    showView(routeView(account, route));
}

export async function start(): Promise<void> {
    setViews(VIEWS);
    wireSignIn();
    wireOnboarding();
    wireSettings();
    wireUpdate();
    wireTheme();
    await listen<null>('dictation://bar', () => {
        if (isShown('settings')) {
            ignore(loadTemplates());
        }
    });
    await listen<DownloadProgress>('update://progress', (delivery) => onUpdateProgress(delivery.payload));
    await listen<string>('update://failed', (delivery) => void onUpdateFailed(delivery.payload));
    await listen<Route>('app://navigate', (delivery) => void onRoute(delivery.payload));
    try {
        await refreshAccount();
    } finally {
        ignore(showInstallingUpdate());
    }
}
