// What a state event does to the bar, as an ordered list of steps the page carries out. Kept apart from
// the page so that the table can be checked without a document.

export type DictationStatus = 'idle' | 'preparing' | 'listening' | 'paused' | 'processing' | 'pasted' | 'error';

// The label shown when an event carries no message.
export const STATUS_LABELS: Readonly<Record<DictationStatus, string>> = {
    idle: '',
    preparing: 'Starting…',
    listening: 'Recording',
    paused: 'Paused',
    processing: 'Transcribing…',
    pasted: 'Done',
    error: '',
};

export type StatusStep =
    | { step: 'set-status'; status: string }
    | { step: 'close-picker' }
    | { step: 'label'; text: string }
    | { step: 'show-error'; message: string }
    | { step: 'hide-error' }
    | { step: 'start-timer' }
    | { step: 'stop-timer' }
    | { step: 'reset-timer' }
    | { step: 'clear-wave' }
    | { step: 'hide-bubble' }
    | { step: 'start-copy-offer' }
    | { step: 'collapse' }
    | { step: 'expand' };

function labelFor(status: string): string {
    // An unknown status shows nothing rather than a missing entry.
    return Object.prototype.hasOwnProperty.call(STATUS_LABELS, status)
        ? STATUS_LABELS[status as DictationStatus]
        : '';
}

// The steps of one status change, in the order they run. `message` is the event's message when it has
// one (any string, the empty one included).
export function statusSteps(status: string, message?: string): StatusStep[] {
    const steps: StatusStep[] = [{ step: 'set-status', status }];
    if (status !== 'listening' && status !== 'paused') {
        steps.push({ step: 'close-picker' });
    }
    if (status === 'error' && typeof message === 'string' && message !== '') {
        steps.push({ step: 'label', text: '' }, { step: 'show-error', message });
    } else {
        steps.push({ step: 'label', text: typeof message === 'string' ? message : labelFor(status) });
        steps.push({ step: 'hide-error' });
    }
    steps.push({ step: status === 'listening' ? 'start-timer' : 'stop-timer' });
    if (status === 'paused' || status === 'preparing') {
        steps.push({ step: 'clear-wave' });
    }
    if (status === 'preparing') {
        steps.push({ step: 'reset-timer' }, { step: 'hide-bubble' });
    }
    if (status === 'idle') {
        steps.push({ step: 'reset-timer' }, { step: 'clear-wave' }, { step: 'hide-bubble' });
    }
    if (status === 'pasted') {
        steps.push({ step: 'start-copy-offer' });
    }
    if (status === 'processing') {
        steps.push({ step: 'hide-bubble' }, { step: 'collapse' });
    } else {
        steps.push({ step: 'expand' });
    }
    return steps;
}

// Whether a status reloads the bar record after it is applied: each start learns this way whether the
// template pill and the timer apply.
export function reloadsBar(status: string): boolean {
    return status === 'preparing' || status === 'listening';
}
