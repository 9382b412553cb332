// The dictation shortcut: the key list that takes the capture's place where the shortcut is chosen from
// a list (drawn by settings, brought in by the first permission report that names such a platform), and
// the capture with its typing warning and "Put it back".
import { invoke } from '../event';
import { picksShortcut } from './decisions';
import { currentAccount, element, ignore, keepAccount, onChange, rejectionText, savePreferences, show, state } from './page';
import type { AccountView, ChordKey, HotkeyView } from './types';

// "Ctrl + a key…" was chosen and no key yet.
let chordPending = false;
let chordLoad: Promise<void> | null = null;
let capturing = false;
// Each capture's answer touches the recorder only while that capture is the latest one.
let capture = 0;
// The shortcut in force when the last capture began: what "Put it back" restores.
let previous: HotkeyView | null = null;

const select = (id: string) => element<HTMLSelectElement>(id);

export function syncHotkeyPicker(): void {
    const hotkey = currentAccount()?.hotkey;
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
    previous = currentAccount()?.hotkey ?? null;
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
        keepAccount(await accountAfterCapture(answer));
        showTypingWarning(answer);
    }
}

// The capture stored the shortcut: a record that cannot be read again still shows the new key.
async function accountAfterCapture(hotkey: HotkeyView): Promise<AccountView> {
    const before = currentAccount();
    try {
        return await invoke<AccountView>('account');
    } catch (rejection) {
        if (!before) {
            throw rejection;
        }
        return { ...before, hotkey };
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

export function wireShortcut(): void {
    element('hotkey-change').addEventListener('click', () => ignore(recordShortcut()));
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
}
