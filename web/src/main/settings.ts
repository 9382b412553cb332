// The settings view: every control sends its one change at once and is redrawn from the answer.
import { invoke } from '../event';
import { holdHint, microphoneSignature, tapLabel, tapSlider, tapStep, templateLabel } from './decisions';
import { currentAccount, element, ignore, keepAccount, onAccount, onChange, savePreferences, show } from './page';
import { syncHotkeyPicker, wireShortcut } from './shortcut';
import { applyTheme } from './theme';
import type { AccountView, MicrophoneList, TemplateList, Theme } from './types';
import { refreshAccount, showView } from './views';

// The device list the microphone select was last drawn from.
let microphonesDrawn = '';
let templateHint = '';

const input = (id: string) => element<HTMLInputElement>(id);
const select = (id: string) => element<HTMLSelectElement>(id);

// Every account record redraws the controls.
function fillSettings(account: AccountView): void {
    element('account-line').textContent = account.full_name ? `${account.full_name} · ${account.email}` : (account.email ?? '');
    element('hotkey-current').textContent = account.hotkey.label;
    const unavailable = element('hotkey-unavailable');
    show(unavailable, account.hotkey.unavailable);
    unavailable.textContent =
        `Your shortcut is ${account.hotkey.key}, which this keyboard doesn't have. Orvane is listening for ` +
        `${account.hotkey.label} here until you record a new one.`;
    element('hold-hint').textContent = holdHint(account.hold_ms);
    drawTapSlider(account.double_tap_ms);
    input('ai-cleanup').checked = account.ai_cleanup;
    input('sounds').checked = account.sounds;
    input('save-dictations').checked = account.save_dictations;
    input('start-at-login').checked = account.start_at_login;
    select('theme').value = account.theme;
    applyCleanupState();
    element('try-key').textContent = account.hotkey.label;
    syncHotkeyPicker();
}

function drawTapSlider(ms: number): void {
    const slider = input('double-tap');
    const { min, max, step } = tapSlider(ms);
    slider.min = String(min);
    slider.max = String(max);
    slider.step = String(step);
    slider.value = String(ms);
    element('double-tap-label').textContent = tapLabel(ms);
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

function applyCleanupState(): void {
    const off = !(currentAccount()?.ai_cleanup ?? false);
    select('template').disabled = off;
    element('template-hint').textContent = off ? 'Turn cleanup on to lay dictations out under a template.' : templateHint;
}

// The buttons that leave for the web app or a dictation wait for each step; a rejection shows nothing.
function leave(id: string, next: () => Promise<unknown>): void {
    element(id).addEventListener('click', () => {
        invoke('hide_main').then(next).catch(() => {});
    });
}

export function wireSettings(): void {
    onAccount(fillSettings);
    wireShortcut();
    const slider = input('double-tap');
    // A moved slider is back on its usual range and steps, and its label follows every step.
    slider.addEventListener('input', () => drawTapSlider(tapStep(Number(slider.value))));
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
                return refreshAccount();
            })
            .catch(() => {});
    });
    element('close-window').addEventListener('click', () => ignore(invoke('hide_main')));
}
