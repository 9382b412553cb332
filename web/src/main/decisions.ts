// The main page's decisions that need no page: which view a route lands on, the theme, the device
// signature, folder paths and the texts made from numbers.
import type { AccountView, MicrophoneList, PermissionReport, Route, Template, TemplateFolder } from './types';

export function defaultView(account: AccountView | null): Route {
    if (!account || !account.signed_in) {
        return 'sign-in';
    }
    return account.onboarding_complete ? 'settings' : 'onboarding';
}

const ROUTES: readonly string[] = ['sign-in', 'onboarding', 'settings', 'update'];

// A route is honoured when the account is ready for it; "sign-in" and "update" always are. A text that
// names no view lands where the account calls for, so the page never shows no view at all.
export function routeView(account: AccountView, route: Route): Route {
    if (!ROUTES.includes(route)) {
        return defaultView(account);
    }
    const ready = account.signed_in && account.onboarding_complete;
    return ready || route === 'sign-in' || route === 'update' ? route : defaultView(account);
}

// Only a theme the desktop pushes ("dark" or "light") overrides the account's.
export function themeOverride(value: unknown): 'dark' | 'light' | null {
    return value === 'dark' || value === 'light' ? value : null;
}

export function isDark(override: string | null, account: AccountView | null, systemDark: boolean): boolean {
    if (override !== null) {
        return override === 'dark';
    }
    if (account?.theme === 'system') {
        return systemDark;
    }
    return account?.theme !== 'light';
}

// Platforms whose shortcut is picked from a list rather than captured.
export function picksShortcut(platform: string): boolean {
    return platform === 'windows' || platform === 'linux';
}

// The operating system's name as the page's texts show it.
export function platformName(platform: string): string {
    return platform === 'linux' ? 'Linux' : 'Windows';
}

export function isBlocked(report: PermissionReport): boolean {
    return (
        report.microphone !== 'granted' ||
        (report.accessibility !== 'granted' && report.accessibility !== 'not_required')
    );
}

// What the microphone select was drawn from; the select is rebuilt only when this changes.
export function microphoneSignature(list: MicrophoneList): string {
    const parts = [list.missing ? (list.selected_name ?? '') : ''];
    for (const device of list.devices) {
        parts.push(`${device.id}\u0000${device.name}${device.is_default ? '*' : ''}`);
    }
    return parts.join('\u0001');
}

// The folder names from the outermost folder down to the template's own. A chain that loops is cut
// where it would come back to a folder already on it.
export function folderPath(template: Template, folders: TemplateFolder[]): string[] {
    const byId = new Map(folders.map((f) => [f.id, f]));
    const path: string[] = [];
    const seen = new Set<number>();
    let folder = template.folder_id == null ? undefined : byId.get(template.folder_id);
    while (folder && !seen.has(folder.id)) {
        seen.add(folder.id);
        path.unshift(folder.name);
        folder = folder.parent_id == null ? undefined : byId.get(folder.parent_id);
    }
    return path;
}

export function templateLabel(template: Template, folders: TemplateFolder[]): string {
    return [...folderPath(template, folders), template.name].join(' / ');
}

export function tapLabel(ms: number): string {
    return `${ms} ms between taps`;
}

// The double-tap slider's usual range and steps: what the native side stores.
const TAP_MIN = 150;
const TAP_MAX = 1200;
const TAP_STEP = 50;

export interface SliderRange {
    min: number;
    max: number;
    step: number | 'any';
}

// An account may carry a value off that range or between its steps (an older settings file, another
// device): the slider widens to it, and leaves its steps while it shows one between them, so that it
// shows the value where it is rather than the nearest one it could be set to.
export function tapSlider(ms: number): SliderRange {
    return {
        min: Math.min(TAP_MIN, ms),
        max: Math.max(TAP_MAX, ms),
        step: (ms - TAP_MIN) % TAP_STEP === 0 ? TAP_STEP : 'any',
    };
}

// Where a moved slider lands: the nearest of the usual steps.
export function tapStep(value: number): number {
    const stepped = TAP_MIN + Math.round((value - TAP_MIN) / TAP_STEP) * TAP_STEP;
    return Math.min(TAP_MAX, Math.max(TAP_MIN, stepped));
}

export function holdHint(holdMs: number): string {
    return `Held longer than ${(holdMs / 1000).toFixed(2)}s starts a dictation for as long as you hold it.`;
}

export const SERVER_REJECTED =
    'The server address must start with https:// (http:// only for this computer: 127.0.0.1, ::1 or localhost).';

// A password goes to the server in clear text over http, so only this computer may be spoken to that way.
export function serverProblem(text: string): string | null {
    let url: URL;
    try {
        url = new URL(text);
    } catch {
        return SERVER_REJECTED;
    }
    if (url.protocol === 'https:') {
        return null;
    }
    const loopback = ['127.0.0.1', '[::1]', 'localhost'].includes(url.hostname.toLowerCase());
    return url.protocol === 'http:' && loopback ? null : SERVER_REJECTED;
}
