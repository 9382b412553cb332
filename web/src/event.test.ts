import { afterEach, describe, expect, test } from 'vitest';

import { invoke, listen } from './event';

// A stand-in for the page interface the native side injects.
function standIn() {
    const calls: Array<{ command: string; args: unknown }> = [];
    const callbacks = new Map<number, (delivery: unknown) => void>();
    let next = 1;
    const internals = {
        invoke(command: string, args?: unknown) {
            calls.push({ command, args });
            if (command === 'fails') {
                return Promise.reject('the plain text');
            }
            return Promise.resolve(command === 'event:listen' ? (args as { handler: number }).handler : null);
        },
        transformCallback(fn: (delivery: unknown) => void) {
            const id = next++;
            callbacks.set(id, fn);
            return id;
        },
        unregisterCallback(id: number) {
            callbacks.delete(id);
        },
    };
    (globalThis as unknown as { window: unknown }).window = { __ORVANE_INTERNALS__: internals };
    return { calls, callbacks };
}

afterEach(() => {
    delete (globalThis as unknown as { window?: unknown }).window;
});

describe('invoke', () => {
    test('passes an empty argument object when none is given', async () => {
        const { calls } = standIn();
        await invoke('account');
        expect(calls).toEqual([{ command: 'account', args: {} }]);
    });

    test('rejects with the plain text the native side gives', async () => {
        standIn();
        await expect(invoke('fails')).rejects.toBe('the plain text');
    });

    test('rejects when the page runs without the page interface', async () => {
        (globalThis as unknown as { window: unknown }).window = {};
        await expect(async () => invoke('account')).rejects.toThrow('page interface');
    });
});

describe('listen', () => {
    test('registers the handler under its callback id, and hands over the delivery', async () => {
        const { calls, callbacks } = standIn();
        const seen: unknown[] = [];
        const unlisten = await listen<string>('app://navigate', (delivery) => seen.push(delivery.payload));
        expect(calls).toEqual([{ command: 'event:listen', args: { event: 'app://navigate', handler: 1 } }]);
        callbacks.get(1)?.({ event: 'app://navigate', id: 1, payload: 'settings' });
        expect(seen).toEqual(['settings']);
        unlisten();
        expect(callbacks.has(1)).toBe(false);
        expect(calls[1]).toEqual({ command: 'event:unlisten', args: { event: 'app://navigate', eventId: 1 } });
    });
});
