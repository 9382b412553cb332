// The settings view: every control sends its one change at once and is redrawn from the answer.
import { invoke } from '../event';
import { holdHint, microphoneSignature, picksShortcut, tapLabel, templateLabel } from './decisions';
import { element, ignore, rejectionText, show, state } from './page';
import { applyTheme, keepAccount, refreshAccount, showView } from './shell';
import { forgetCodeRequest } from './sign_in';
import type {
    AccountView,
    ChordKey,
    HotkeyView,
    MicrophoneList,
    PreferencesPatch,
    TemplateList,
    Theme,
} from './types';

// The device list the microphone select was last drawn from.
let microphonesDrawn = '';
// "Ctrl + a key…" was chosen and no key yet.
let chordPending = false;
let capturing = false;
// Each capture's answer touches the recorder only while that capture is the latest one.
let capture = 0;
// The shortcut in force when the last capture began: what "Put it back" restores.
let previous: HotkeyView | null = null;
let chordLoad: Promise<void> | null = null;
let templateHint = '';

const input = (id: string) => element<HTMLInputElement>(id);
const select = (id: string) => element<HTMLSelectElement>(id);

export async function savePreferences(patch: PreferencesPatch): Promise<void> {
    keepAccount(await invoke<AccountView>('update_preferences', { patch }));
    fillSettings();
}

export function fillSettings(): void {
    const account = state.account;
    if (!account) {
        return;
    }
    element('account-line').textContent = account.full_name ? `${account.full_name} · ${account.email}` : (account.email ?? '');
    element('hotkey-current').textContent = account.hotkey.label;
    const unavailable = element('hotkey-unavailable');
    show(unavailable, account.hotkey.unavailable);
    unavailable.textContent =
        `Your shortcut is ${account.hotkey.key}, which this keyboard doesn't have. Orvane is listening for ` +
        `${account.hotkey.label} here until you record a new one.`;
    element('hold-hint').textContent = holdHint(account.hold_ms);
    input('double-tap').value = String(account.double_tap_ms);
    element('double-tap-label').textContent = tapLabel(account.double_tap_ms);
    input('ai-cleanup').checked = account.ai_cleanup;
    input('sounds').checked = account.sounds;
    input('save-dictations').checked = account.save_dictations;
    input('start-at-login').checked = account.start_at_login;
    select('theme').value = account.theme;
    applyCleanupState();
    element('try-key').textContent = account.hotkey.label;
    syncHotkeyPicker();
}

// The picker that takes the capture's place where the shortcut is chosen from a list.
export function syncHotkeyPicker(): void {
    const hotkey = state.account?.hotkey;
    if (!picksShortcut(state.platform) || !hotkey) {
        return;
    }
    show(element('hotkey-change'), false);
    show(element('hotkey-pick'), true);
    const combo = hotkey.modifiers.length > 0 || chordPending;
    select('hotkey-pick').value = combo ? 'ctrl-combo' : hotkey.key;
    show(element('hotkey-chord'), combo);
    select('hotkey-key').value = hotkey.modifiers.length > 0 ? hotkey.key : '';
}

// Filled once for the life of the page; a load that starts while one is on its way shares it.
export function loadChordKeys(): Promise<void> {
    const keys = select('hotkey-key');
    if (keys.options.length > 1) {
        return Promise.resolve();
    }
    chordLoad ??= invoke<ChordKey[]>('chord_keys')
        .then((answer) => {
            if (keys.options.length > 1) {
                return;
            }
            for (const key of answer) {
                keys.add(new Option(key.name, key.id));
            }
            syncHotkeyPicker();
        })
        .catch(() => {
            chordLoad = null;
        });
    return chordLoad;
}

function renderRecorder(): void {
    element('hotkey-change').textContent = capturing ? 'Cancel' : 'Change shortcut';
    show(element('hotkey-prompt'), capturing);
    element('recorder').classList.toggle('capturing', capturing);
}

function showWarning(text: string, putBack: boolean): void {
    element('hotkey-warning-text').textContent = text;
    show(element('hotkey-put-back'), putBack);
    show(element('hotkey-warning'), true);
}

function showTypingWarning(hotkey: HotkeyView): void {
    if (hotkey.types_text && hotkey.modifiers.length === 0) {
        showWarning(
            `${hotkey.label} types a character. Orvane never swallows your shortcut, so you will start a ` +
                'dictation every time you press it while typing.',
            previous !== null,
        );
    } else {
        show(element('hotkey-warning'), false);
    }
}

async function recordShortcut(): Promise<void> {
    if (capturing) {
        cancelRecording();
        return;
    }
    const mine = ++capture;
    previous = state.account?.hotkey ?? null;
    show(element('hotkey-warning'), false);
    capturing = true;
    renderRecorder();
    let answer: HotkeyView | null;
    try {
        answer = await invoke<HotkeyView | null>('record_hotkey');
    } catch (rejection) {
        if (mine === capture) {
            showWarning(rejectionText(rejection), false);
            capturing = false;
            renderRecorder();
        }
        return;
    }
    if (mine !== capture) {
        return;
    }
    capturing = false;
    renderRecorder();
    if (answer) {
        keepAccount(await invoke<AccountView>('account'));
        fillSettings();
        showTypingWarning(answer);
    }
}

export function cancelRecording(): void {
    if (!capturing) {
        return;
    }
    capturing = false;
    capture++;
    ignore(invoke('cancel_hotkey_capture'));
    renderRecorder();
}

export async function refreshMicrophones(): Promise<void> {
    drawMicrophones(await invoke<MicrophoneList>('microphones'));
}

function drawMicrophones(list: MicrophoneList): void {
    const microphone = select('microphone');
    const signature = microphoneSignature(list);
    if (signature !== microphonesDrawn) {
        microphonesDrawn = signature;
        const standard = list.devices.find((d) => d.is_default);
        microphone.replaceChildren(
            new Option(standard ? `Whatever my computer is using (${standard.name})` : 'Whatever my computer is using', ''),
        );
        for (const device of list.devices) {
            microphone.add(new Option(device.name, device.id));
        }
        if (list.missing && list.selected !== null) {
            microphone.add(new Option(`${list.selected_name ?? list.selected} (not connected)`, list.selected));
        }
    }
    const chosen = list.selected ?? '';
    if (microphone.value !== chosen) {
        microphone.value = chosen;
    }
    element('microphone-hint').textContent =
        list.devices.length === 0
            ? 'No microphone is connected.'
            : list.missing
              ? "That microphone isn't connected — dictations are recorded from your computer's own until it is back."
              : list.selected !== null
                ? 'Used for every dictation, whatever your computer is set to.'
                : 'Follows your computer, so a headset takes over the moment you plug it in.';
}

export async function loadTemplates(): Promise<void> {
    const list = await invoke<TemplateList>('templates');
    const template = select('template');
    template.replaceChildren(new Option('Plain dictation', ''));
    for (const entry of list.templates) {
        template.add(new Option(templateLabel(entry, list.folders), String(entry.id)));
    }
    template.value = list.note_template_id ? String(list.note_template_id) : '';
    templateHint = !list.loaded
        ? "Couldn't reach Orvane to load your templates."
        : list.templates.length === 0
          ? 'No note templates on your account yet — add them in Orvane on the web.'
          : 'Used when you double-tap. Held dictations are always pasted as plain text.';
    applyCleanupState();
}

export function applyCleanupState(): void {
    const off = !(state.account?.ai_cleanup ?? false);
    select('template').disabled = off;
    element('template-hint').textContent = off ? 'Turn cleanup on to lay dictations out under a template.' : templateHint;
}

// The buttons that leave for the web app or a dictation wait for each step; a rejection shows nothing.
function leave(id: string, next: () => Promise<unknown>): void {
    element(id).addEventListener('click', () => {
        invoke('hide_main').then(next).catch(() => {});
    });
}

function onChange(id: string, patch: (control: HTMLInputElement & HTMLSelectElement) => Promise<unknown>): void {
    const control = element<HTMLInputElement & HTMLSelectElement>(id);
    control.addEventListener('change', () => {
        patch(control).catch(() => {});
    });
}

export function wireSettings(): void {
    element('hotkey-change').addEventListener('click', () => void recordShortcut());
    onChange('hotkey-pick', async (pick) => {
        if (pick.value === 'ctrl-combo') {
            chordPending = true;
            syncHotkeyPicker();
            select('hotkey-key').focus();
            return;
        }
        chordPending = false;
        await savePreferences({ hotkey: { key: pick.value, modifiers: [] } });
    });
    onChange('hotkey-key', async (keys) => {
        if (keys.value === '') {
            return;
        }
        chordPending = false;
        await savePreferences({ hotkey: { key: keys.value, modifiers: ['ctrl'] } });
    });
    element('hotkey-put-back').addEventListener('click', () => {
        if (!previous) {
            return;
        }
        savePreferences({ hotkey: { key: previous.key, modifiers: previous.modifiers } })
            .then(() => show(element('hotkey-warning'), false))
            .catch(() => {});
    });
    const slider = input('double-tap');
    slider.addEventListener('input', () => {
        element('double-tap-label').textContent = tapLabel(Number(slider.value));
    });
    onChange('double-tap', (control) => savePreferences({ double_tap_ms: Number(control.value) }));
    onChange('microphone', async (control) => {
        await invoke('set_microphone', { id: control.value === '' ? null : control.value });
        await refreshMicrophones();
    });
    onChange('ai-cleanup', async (control) => {
        await savePreferences({ ai_cleanup: control.checked });
        await loadTemplates();
    });
    onChange('template', (control) =>
        invoke('set_template', { noteTemplateId: control.value === '' ? null : Number(control.value) }),
    );
    onChange('start-at-login', (control) => savePreferences({ start_at_login: control.checked }));
    onChange('sounds', async (control) => {
        await savePreferences({ sounds: control.checked });
        ignore(invoke('preview_sound'));
    });
    onChange('theme', async (control) => {
        await savePreferences({ theme: control.value as Theme });
        applyTheme();
    });
    onChange('save-dictations', (control) => savePreferences({ save_dictations: control.checked }));
    leave('see-dictations', () => invoke('open_webapp', { path: '/dictations' }));
    leave('open-orvane', () => invoke('open_webapp', { path: null }));
    leave('start-dictation', () => invoke('start_dictation'));
    element('review-permissions').addEventListener('click', () => showView('onboarding'));
    element('sign-out').addEventListener('click', () => {
        invoke<AccountView>('sign_out')
            .then((account) => {
                keepAccount(account);
                forgetCodeRequest();
                return refreshAccount();
            })
            .catch(() => {});
    });
    element('close-window').addEventListener('click', () => ignore(invoke('hide_main')));
}
