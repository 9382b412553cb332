// The records the native side answers the main page with.

export type Route = 'sign-in' | 'onboarding' | 'settings' | 'update';
export type Theme = 'dark' | 'light' | 'system';
export type PermissionState = 'granted' | 'denied' | 'not_determined' | 'not_required';

export interface HotkeyView {
    key: string;
    modifiers: string[];
    label: string;
    types_text: boolean;
    unavailable: boolean;
}

export interface AccountView {
    signed_in: boolean;
    email: string | null;
    full_name: string | null;
    base_url: string;
    onboarding_complete: boolean;
    ai_cleanup: boolean;
    sounds: boolean;
    theme: Theme;
    save_dictations: boolean;
    start_at_login: boolean;
    hotkey: HotkeyView;
    double_tap_ms: number;
    hold_ms: number;
}

export interface PermissionReport {
    microphone: PermissionState;
    accessibility: PermissionState;
    platform: string;
    needs_restart: boolean;
}

export interface MicrophoneDevice {
    id: string;
    name: string;
    is_default: boolean;
}

export interface MicrophoneList {
    devices: MicrophoneDevice[];
    selected: string | null;
    selected_name: string | null;
    missing: boolean;
}

export interface Template {
    id: number;
    name: string;
    folder_id: number | null;
}

export interface TemplateFolder {
    id: number;
    name: string;
    parent_id: number | null;
}

export interface TemplateList {
    templates: Template[];
    folders: TemplateFolder[];
    note_template_id: number | null;
    loaded: boolean;
}

export interface ChordKey {
    id: string;
    name: string;
}

// The shape of a preference change: exactly one member per call.
export interface PreferencesPatch {
    base_url?: string;
    hotkey?: { key: string; modifiers: string[] };
    double_tap_ms?: number;
    ai_cleanup?: boolean;
    sounds?: boolean;
    save_dictations?: boolean;
    start_at_login?: boolean;
    theme?: Theme;
}

export interface UpdateStatus {
    available: boolean;
    version: string;
    current_version: string;
    notes: string | null;
    installing: boolean;
    error: string | null;
}

// Bytes downloaded so far, and the total the package's server announced, if any.
export type DownloadProgress = [number, number | null];
