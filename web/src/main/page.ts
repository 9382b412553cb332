// Page-wide state of the main page and the small helpers its views share. The page is never unloaded:
// closing the main window only hides it.
import type { AccountView, Route } from './types';

export const state = {
    account: null as AccountView | null,
    // Set from the permission reports; the platforms that pick their shortcut never change back.
    platform: '',
    returnView: null as Route | null,
};

export function element<T extends HTMLElement = HTMLElement>(id: string): T {
    const found = document.getElementById(id);
    if (!found) {
        throw new Error(`the page has no #${id}`);
    }
    return found as T;
}

export function show(el: HTMLElement, visible: boolean): void {
    el.hidden = !visible;
}

// A rejection as the native side gave it: a plain text.
export function rejectionText(rejection: unknown): string {
    return String(rejection);
}

// For calls whose rejection the page does not show.
export function ignore(promise: Promise<unknown>): void {
    promise.catch(() => {});
}
