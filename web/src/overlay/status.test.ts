import { describe, expect, test } from 'vitest';

import { type StatusStep, reloadsBar, statusSteps } from './status';

const names = (steps: StatusStep[]) => steps.map((s) => s.step);
const label = (steps: StatusStep[]) => steps.find((s) => s.step === 'label') as { text: string } | undefined;

describe('statusSteps', () => {
    // status, message, then what the bar does: the menu, the label, the bubble, the timer, the wave, the bar.
    test.each([
        ['preparing', undefined, true, 'Starting…', 'hide', 'reset', 'clear', 'expand'],
        ['listening', undefined, false, 'Recording', 'hide-error', 'start', 'keep', 'expand'],
        ['paused', undefined, false, 'Paused', 'hide-error', 'stop', 'clear', 'expand'],
        ['processing', undefined, true, 'Transcribing…', 'hide', 'stop', 'keep', 'collapse'],
        ['processing', 'Finishing…', true, 'Finishing…', 'hide', 'stop', 'keep', 'collapse'],
        ['pasted', undefined, true, 'Done', 'hide-error', 'stop', 'keep', 'expand'],
        ['error', 'The recogniser is unavailable', true, '', 'show-error', 'stop', 'keep', 'expand'],
        ['error', undefined, true, '', 'hide-error', 'stop', 'keep', 'expand'],
        ['error', '', true, '', 'hide-error', 'stop', 'keep', 'expand'],
        ['idle', undefined, true, '', 'hide', 'reset', 'clear', 'expand'],
        ['no-such-status', undefined, true, '', 'hide-error', 'stop', 'keep', 'expand'],
    ])('%s with message %j', (status, message, closes, text, bubble, timer, wave, shape) => {
        const steps = statusSteps(status, message);
        const order = names(steps);
        expect(steps[0]).toEqual({ step: 'set-status', status });
        expect(order.includes('close-picker')).toBe(closes);
        expect(label(steps)?.text).toBe(text);
        if (bubble === 'show-error') {
            expect(steps).toContainEqual({ step: 'show-error', message });
        } else if (bubble === 'hide') {
            expect(order).toContain('hide-bubble');
        } else {
            expect(order).toContain('hide-error');
            expect(order).not.toContain('hide-bubble');
        }
        const timerSteps = order.filter((s) => s.endsWith('-timer'));
        expect(timerSteps).toEqual(
            timer === 'start' ? ['start-timer'] : timer === 'stop' ? ['stop-timer'] : ['stop-timer', 'reset-timer'],
        );
        expect(order.includes('clear-wave')).toBe(wave === 'clear');
        expect(order[order.length - 1]).toBe(shape);
        expect(order.includes('start-copy-offer')).toBe(status === 'pasted');
    });

    test('the steps run in their order: menu, label, timer, wave, bubble, copy offer, shape', () => {
        expect(names(statusSteps('idle'))).toEqual([
            'set-status', 'close-picker', 'label', 'hide-error', 'stop-timer',
            'reset-timer', 'clear-wave', 'hide-bubble', 'expand',
        ]);
        expect(names(statusSteps('pasted'))).toEqual([
            'set-status', 'close-picker', 'label', 'hide-error', 'stop-timer', 'start-copy-offer', 'expand',
        ]);
    });

    test('only the starts reload the bar record', () => {
        expect(['idle', 'preparing', 'listening', 'paused', 'processing', 'pasted', 'error'].filter(reloadsBar))
            .toEqual(['preparing', 'listening']);
    });
});
