// The main window's page. Until its views are built it shows which view the account calls for.
import { invoke, listen } from './event';
import './main.css';

interface AccountView {
    signed_in: boolean;
    onboarding_complete: boolean;
}

type Route = 'sign-in' | 'onboarding' | 'settings' | 'update';


const titles: Record<Route, string> = {
    'sign-in': 'Sign in to Orvane',
    onboarding: 'Set up Orvane',
    settings: 'Settings',
    update: 'Update',
};

let themeOverride: string | null = window.__orvaneSeed?.theme ?? null;

function applyTheme(): void {
    document.documentElement.dataset.theme = themeOverride ?? 'dark';
}

window.__orvaneTheme = (theme) => {
    themeOverride = theme;
    applyTheme();
};

function show(route: Route): void {
    document.documentElement.dataset.view = route;
    const heading = document.getElementById('view-title');
    if (heading) {
        heading.textContent = titles[route];
    }
}

async function account(): Promise<AccountView | null> {
    try {
        return await invoke<AccountView>('account');
    } catch {
        return null;
    }
}

function viewFor(view: AccountView | null): Route {
    if (!view || !view.signed_in) {
        return 'sign-in';
    }
    return view.onboarding_complete ? 'settings' : 'onboarding';
}

async function navigate(route: Route): Promise<void> {
    const view = await account();
    const ready = view !== null && view.signed_in && view.onboarding_complete;
    show(ready || route === 'sign-in' || route === 'update' ? route : viewFor(view));
}

async function start(): Promise<void> {
    applyTheme();
    await listen<null>('dictation://bar', () => {});
    await listen<unknown>('update://progress', () => {});
    await listen<Route>('app://navigate', (delivery) => void navigate(delivery.payload));
    show(viewFor(await account()));
}

void start();
