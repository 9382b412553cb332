// The shared bridge of the main and bar pages: commands and events over the page interface that the
// native side injects into every document before the page's own scripts.

export interface Delivery<T> {
    event: string;
    id: number;
    payload: T;
}

interface Internals {
    invoke(command: string, args?: unknown): Promise<unknown>;
    transformCallback(fn: (delivery: Delivery<unknown>) => void): number;
    unregisterCallback(id: number): void;
}

declare global {
    interface Window {
        __ORVANE_INTERNALS__?: Internals;
    }
}

function internals(): Internals {
    const found = window.__ORVANE_INTERNALS__;
    if (!found) {
        throw new Error('the page interface is missing');
    }
    return found;
}

// Calls a command with named arguments (camelCase keys). Resolves with the command's JSON result, or
// rejects with the plain text the native side gives.
export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    return internals().invoke(command, args) as Promise<T>;
}

// Registers a handler for an event; settles once the native side has registered it. The value removes
// the listener again.
export async function listen<T>(event: string, handler: (delivery: Delivery<T>) => void): Promise<() => void> {
    const bridge = internals();
    const id = bridge.transformCallback(handler as (delivery: Delivery<unknown>) => void);
    await bridge.invoke('event:listen', { event, handler: id });
    return () => {
        bridge.unregisterCallback(id);
        void bridge.invoke('event:unlisten', { event, eventId: id });
    };
}
