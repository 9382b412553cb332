// The onboarding view, the permissions checklist, and the permission refresh that the settings view's
// permissions card, its ready pill and the page's platform wording follow.
import { invoke } from '../event';
import { isBlocked, picksShortcut, platformName } from './decisions';
import { element, keepAccount, show, state } from './page';
import { loadChordKeys, syncHotkeyPicker } from './shortcut';
import type { AccountView, PermissionReport, PermissionState } from './types';
import { refreshAccount } from './views';

export const permissionLabels: Record<PermissionState, string> = {
    granted: 'Allowed',
    denied: 'Not allowed',
    not_determined: 'Not asked yet',
    not_required: 'Not needed here',
};

export function setStepState(step: HTMLElement, value: PermissionState): void {
    step.dataset.state = value;
    const pill = step.querySelector<HTMLElement>('.pill');
    if (pill) {
        pill.dataset.state = value;
        pill.textContent = permissionLabels[value] ?? String(value);
    }
}

export async function refreshPermissions(): Promise<void> {
    const report = await invoke<PermissionReport>('permissions');
    setStepState(element('step-mic'), report.microphone);
    setStepState(element('step-accessibility'), report.accessibility);
    if (picksShortcut(report.platform)) {
        if (state.platform === '') {
            state.platform = report.platform;
        }
        element('accessibility-text').textContent =
            `${platformName(report.platform)} does not need an extra permission for the shortcut or for pasting.`;
        show(element('accessibility-hint'), false);
        element('shortcut-shapes').textContent = 'Pick a single Shift, Ctrl, or Alt, or Ctrl plus a key of your choice.';
        element('start-at-login-hint').textContent =
            'It starts in the background — no window, just the Orvane icon in the notification area — so your ' +
            'shortcut works in the first note you open.';
        element('tray-hint').textContent =
            'Closing a Orvane window leaves the app running there too, still listening for your shortcut. Click ' +
            'the icon to bring the window back; Quit Orvane, on its right-click menu, is the way to stop it.';
        void loadChordKeys();
        syncHotkeyPicker();
    }
    const blocked = isBlocked(report);
    show(element('restart-row'), report.needs_restart);
    show(element('blocked-hint'), blocked);
    element<HTMLButtonElement>('finish-onboarding').disabled = blocked;
    element('permissions-summary').textContent = report.needs_restart
        ? 'Accessibility is allowed — restart Orvane so the shortcut starts working.'
        : blocked
          ? 'Something still needs allowing — dictation will not start until it is.'
          : 'Microphone and shortcut access are in place.';
    const pill = element('ready-pill');
    pill.dataset.state = blocked || report.needs_restart ? 'denied' : 'ok';
    pill.textContent = report.needs_restart ? 'Restart needed' : blocked ? 'Needs permissions' : 'Ready';
}

// A rejected action skips the refresh after it.
function action(id: string, command: string, args?: Record<string, unknown>): void {
    element(id).addEventListener('click', () => {
        invoke(command, args).then(refreshPermissions).catch(() => {});
    });
}

export function wireOnboarding(): void {
    action('allow-mic', 'request_microphone');
    action('allow-accessibility', 'request_accessibility');
    action('open-mic-settings', 'open_privacy_settings', { which: 'microphone' });
    action('open-accessibility-settings', 'open_privacy_settings', { which: 'accessibility' });
    element('restart-app').addEventListener('click', () => {
        invoke('restart_app').catch(() => {});
    });
    element('finish-onboarding').addEventListener('click', () => {
        invoke<AccountView>('finish_onboarding')
            .then((account) => {
                keepAccount(account);
                return refreshAccount();
            })
            .catch(() => {});
    });
}
