// The page interface the native side injects into every document of ours before the page's own scripts.
// It runs inside a function that first defines `transport`, the engine's channel to the native side:
// `available`; `start(receive, ready)`, which hands answers and events to `receive.answered(doc, id, ok,
// json)` and `receive.delivered(doc, event, ids, payload)` and calls `ready()` once calls can go; and
// `send(secret, doc, id, command, kind, body)`. Nothing leaks out of that function. Pages use it through
// the shared bridge module; the native side decides what each call may do.
if (!window.__ORVANE_INTERNALS__ && transport.available) {
    const random = new Uint32Array(4);
    crypto.getRandomValues(random);
    const doc = Array.from(random, (n) => n.toString(16)).join('-');

    // The channel secret comes in the page itself, which only our own pages are served with; it is read
    // once the page's head is there (before the first call of its scripts) and taken out of the document.
    let secret = '';
    const channelSecret = () => {
        if (!secret) {
            const meta = document.querySelector('meta[name="orvane-channel"]');
            if (meta) {
                secret = meta.content;
                meta.remove();
            }
        }
        return secret;
    };

    let nextId = 1;
    const pending = new Map();
    const callbacks = new Map();
    const queue = [];
    let ready = false;

    const send = (id, command, kind, body) => {
        if (ready) {
            transport.send(channelSecret(), doc, id, command, kind, body);
        } else {
            queue.push([id, command, kind, body]);
        }
    };

    const toBase64 = (data) => {
        const bytes = data instanceof ArrayBuffer ? new Uint8Array(data)
            : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
        let binary = '';
        for (let i = 0; i < bytes.length; i += 0x8000) {
            binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        }
        return btoa(binary);
    };

    // `kind` "json" with the arguments' JSON text, or "bytes" with base64.
    const ipc = (command, kind, body) => new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        send(id, String(command), String(kind), String(body));
    });

    const invoke = (command, args = {}) => {
        if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
            return ipc(command, 'bytes', toBase64(args));
        }
        const text = JSON.stringify(args);
        return ipc(command, 'json', text === undefined ? 'null' : text);
    };

    const transformCallback = (fn) => {
        const id = nextId++;
        callbacks.set(id, fn);
        return id;
    };

    transport.start({
        answered: (d, id, ok, json) => {
            const call = d === doc ? pending.get(id) : undefined;
            if (!call) {
                return;
            }
            pending.delete(id);
            const value = JSON.parse(json);
            if (ok) {
                call.resolve(value);
            } else {
                call.reject(value);
            }
        },
        delivered: (d, event, ids, payload) => {
            if (d !== doc) {
                return;
            }
            const data = JSON.parse(payload);
            for (const id of JSON.parse(ids)) {
                const fn = callbacks.get(id);
                if (fn) {
                    fn({ event, id, payload: data });
                }
            }
        },
    }, () => {
        ready = true;
        for (const item of queue.splice(0)) {
            transport.send(channelSecret(), doc, ...item);
        }
    });

    // A primary press directly on an element marked as a drag region moves the window; a double press
    // asks it to toggle maximised.
    document.addEventListener('mousedown', (e) => {
        if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute('data-orvane-drag-region')) {
            return;
        }
        e.preventDefault();
        invoke(e.detail === 2 ? 'window:toggle_maximize' : 'window:start_dragging').catch(() => {});
    });

    Object.defineProperty(window, '__ORVANE_INTERNALS__', {
        value: Object.freeze({
            invoke,
            ipc,
            transformCallback,
            unregisterCallback: (id) => callbacks.delete(id),
        }),
        writable: false,
        configurable: false,
    });
}
