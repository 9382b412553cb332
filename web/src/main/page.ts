// Page-wide state of the main page and the small helpers its views share. The page is never unloaded:
// closing the main window only hides it.
import { invoke } from '../event';
import { element } from '../dom';
import type { AccountView, PreferencesPatch, Route } from './types';

export { element, show } from '../dom';

export const state = {
    // Set from the permission reports; the platforms that pick their shortcut never change back.
    platform: '',
    returnView: null as Route | null,
};

// The account record: the last answer that carried it. Views draw from it by subscribing; every answer
// that carries the account is kept here, so each subscriber sees every change.
type AccountListener = (account: AccountView, previous: AccountView | null) => void;

let kept: AccountView | null = null;
const listeners: AccountListener[] = [];

export function currentAccount(): AccountView | null {
    return kept;
}

export function keepAccount(account: AccountView): void {
    const previous = kept;
    kept = account;
    for (const listener of listeners) {
        listener(account, previous);
    }
}

export function onAccount(listener: AccountListener): void {
    listeners.push(listener);
}

// One preference per call; the answer is the account as stored.
export async function savePreferences(patch: PreferencesPatch): Promise<void> {
    keepAccount(await invoke<AccountView>('update_preferences', { patch }));
}

// A control that sends its one change when changed. A rejected change leaves the control as the user
// set it; the next account answer puts the stored value back.
export function onChange(id: string, send: (control: HTMLInputElement & HTMLSelectElement) => Promise<unknown>): void {
    const control = element<HTMLInputElement & HTMLSelectElement>(id);
    control.addEventListener('change', () => {
        send(control).catch(() => {});
    });
}

// A rejection as the native side gave it: a plain text.
export function rejectionText(rejection: unknown): string {
    return String(rejection);
}

// For calls whose rejection the page does not show.
export function ignore(promise: Promise<unknown>): void {
    promise.catch(() => {});
}
