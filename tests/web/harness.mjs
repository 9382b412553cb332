// Runs our built pages in Debian's Chromium, driven by playwright-core, against a stand-in for the native
// side of the page channel. The page keeps the real page interface (src/shell/page_interface.js with the Qt channel,
// src/shell/qt/page_transport.js) and
// the real bridge module; only the Qt WebChannel object behind them is ours. How to write a test:
// README.md beside this file.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, realpathSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { dirname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

import { until } from '../e2e/harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '../..');
const { chromium } = createRequire(join(repo, 'web', 'package.json'))('playwright-core');

// Set by run-web from the build; the defaults serve a debug build run by hand.
const WEB_BUILD = process.env.ORVANE_WEB_BUILD ?? join(repo, 'build/debug/web');
const PAGE_HTML = process.env.ORVANE_PAGE_HTML ?? join(repo, 'build/debug/tests/web/orvane-page-html');
// The page interface as the Qt layer injects it: its channel, then the interface itself.
const PAGE_INTERFACE = process.env.ORVANE_PAGE_INTERFACE ?? join(repo, 'src/shell/page_interface.js');
const PAGE_TRANSPORT = process.env.ORVANE_PAGE_TRANSPORT ?? join(repo, 'src/shell/qt/page_transport.js');
export const SHOTS = process.env.ORVANE_WEB_SHOTS ?? join(repo, 'build/debug/tests/web/shots');
const CHROMIUM = process.env.ORVANE_CHROMIUM ?? '/usr/bin/chromium';

// The 33 names of the command table; any other name is refused as the framework refuses it.
export const COMMANDS = new Set([
    'account', 'sign_in', 'request_code', 'verify_code', 'sign_out', 'update_preferences', 'finish_onboarding',
    'permissions', 'request_microphone', 'request_accessibility', 'open_privacy_settings', 'restart_app',
    'microphones', 'set_microphone', 'templates', 'set_template', 'chord_keys', 'record_hotkey',
    'cancel_hotkey_capture', 'preview_sound', 'update_status', 'install_update', 'dismiss_update', 'show_main',
    'hide_main', 'open_webapp', 'start_dictation', 'bar', 'set_picker_open', 'stop_dictation', 'copy_dictation',
    'hide_overlay', 'set_bar_shape', 'toggle_pause',
]);

// Scripted answers: what a command answers, given per command in `answers` (or a list, taken in turn,
// the last one repeating). A command of the table without an answer resolves null.
export const value = (v) => ({ value: v });
export const reject = (text) => ({ reject: String(text) });
export const deferred = () => ({ deferred: true });
export const never = () => ({ never: true });

const TYPES = {
    '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png',
    '.svg': 'image/svg+xml', '.json': 'application/json', '.woff2': 'font/woff2',
};

// The built pages over loopback HTTP, each page with the policy the program gives it.
async function startServer() {
    const dist = realpathSync(join(WEB_BUILD, 'dist'));
    const manifest = JSON.parse(readFileSync(join(WEB_BUILD, 'manifest.json'), 'utf8'));
    const pages = new Map();
    for (const [key, inline] of Object.entries(manifest.inline_sources)) {
        const sources = [...manifest.script_sources, ...inline];
        pages.set(key, execFileSync(PAGE_HTML, [join(dist, key), ...sources]));
    }
    const server = createServer((req, res) => {
        const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
        const key = path === '/' ? '/index.html' : path;
        const file = normalize(join(dist, key));
        let body = pages.get(key);
        if (!body && file.startsWith(dist + sep) && existsSync(file) && statSync(file).isFile()) {
            body = readFileSync(file);
        }
        if (!body) {
            res.writeHead(404).end();
            return;
        }
        const type = TYPES[key.slice(key.lastIndexOf('.'))] ?? 'application/octet-stream';
        res.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-store' }).end(body);
    });
    await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
    return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

let shared = null;

// One browser and one server for the whole run.
async function world() {
    if (!shared) {
        shared = (async () => {
            const { server, origin } = await startServer();
            // playwright-core starts the browser with a fresh profile folder of its own (--user-data-dir)
            // and removes it afterwards; it never downloads a browser of its own.
            const browser = await chromium.launch({
                executablePath: CHROMIUM,
                headless: true,
                chromiumSandbox: false,
                args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
                    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
            });
            return { server, origin, browser };
        })();
    }
    return shared;
}

export async function closeBrowser() {
    if (shared) {
        const { server, browser } = await shared;
        shared = null;
        await browser.close();
        await new Promise((ok) => server.close(ok));
    }
}

// The native side of the page channel, run in the page before its own scripts. It wraps the real page
// interface with a QWebChannel of ours whose `orvane` object answers from the scripted answers. Answers
// and deliveries arrive in tasks of their own, as the real channel's signals do, and outside the fake
// clock's reach.
function nativeSide({ pageInterface, config, commands }) {
    const tasks = [];
    const channel = new MessageChannel();
    channel.port1.onmessage = () => tasks.shift()();
    const later = (fn) => {
        tasks.push(fn);
        channel.port2.postMessage(0);
    };
    const realTimeout = window.setTimeout.bind(window);

    const answered = [];
    const delivered = [];
    const signal = (list) => ({ connect: (fn) => list.push(fn) });
    const known = new Set(commands);
    let doc = null;

    const state = {
        answers: config.answers ?? {},
        listenDelay: config.listenDelay ?? {},
        calls: [],
        deferred: [],
        listeners: [],
        held: [],
        problems: [],
        hidden: false,
    };

    const answer = (id, ok, result) => later(() => {
        for (const fn of answered) {
            fn(doc, id, ok, JSON.stringify(result === undefined ? null : result));
        }
    });

    const next = (command) => {
        const reply = state.answers[command];
        if (Array.isArray(reply)) {
            return reply.length > 1 ? reply.shift() : reply[0];
        }
        return reply;
    };

    const settle = (id, reply) => {
        if ('reject' in reply) {
            answer(id, false, reply.reject);
        } else {
            answer(id, true, reply.value);
        }
    };

    const listen = (id, args) => {
        const event = args && args.event;
        const handler = args && args.handler;
        if (typeof event !== 'string' || !/^[A-Za-z0-9\-/:_]+$/.test(event) || !Number.isInteger(handler)) {
            answer(id, false, 'invalid args for command `event:listen`');
            return;
        }
        const register = () => {
            state.listeners.push({ event, handler });
            answer(id, true, handler);
        };
        const delay = state.listenDelay[event];
        if (delay === 'held') {
            state.held.push({ event, register });
        } else if (typeof delay === 'number') {
            realTimeout(register, delay);
        } else {
            register();
        }
    };

    // The channel secret comes first; the stand-in takes any.
    const call = (_secret, d, id, command, kind, body) => {
        if (doc === null) {
            doc = d;
        }
        let args = null;
        if (kind === 'json') {
            args = JSON.parse(body);
        } else {
            args = { bytes: body };
        }
        state.calls.push({ command, args });
        if (command === 'event:listen') {
            listen(id, args);
            return;
        }
        if (command === 'event:unlisten') {
            state.listeners = state.listeners.filter((l) => !(l.event === args.event && l.handler === args.eventId));
            answer(id, true, null);
            return;
        }
        if (command.includes(':')) {
            answer(id, true, null); // window operations: nothing to move here
            return;
        }
        const reply = next(command);
        if (reply === undefined) {
            if (known.has(command)) {
                answer(id, true, null);
            } else {
                answer(id, false, `Command ${command} not found`);
            }
        } else if (reply.deferred) {
            state.deferred.push({ command, id });
        } else if (!reply.never) {
            settle(id, reply);
        }
    };

    const bridge = { call, answered: signal(answered), delivered: signal(delivered) };
    class QWebChannel {
        constructor(_transport, ready) {
            later(() => ready({ objects: { orvane: bridge } }));
        }
    }

    window.__orvaneHarness = {
        state,
        // Settles the oldest deferred call of the command that is still open.
        settle(command, reply) {
            const at = state.deferred.findIndex((d) => d.command === command);
            if (at < 0) {
                return false;
            }
            const [{ id }] = state.deferred.splice(at, 1);
            settle(id, reply);
            return true;
        },
        emit(event, payload) {
            const ids = state.listeners.filter((l) => l.event === event).map((l) => l.handler);
            return new Promise((done) => later(() => {
                if (ids.length) {
                    for (const fn of delivered) {
                        fn(doc, event, JSON.stringify(ids), JSON.stringify(payload === undefined ? null : payload));
                    }
                }
                done(ids.length);
            }));
        },
        release(event) {
            const ready = state.held.filter((h) => h.event === event);
            state.held = state.held.filter((h) => h.event !== event);
            ready.forEach((h) => h.register());
            return ready.length;
        },
        // Settles after every task queued so far (answers, deliveries) has run.
        drained() {
            return new Promise((done) => later(done));
        },
    };

    // The window's visibility is the desktop's business; the test decides it here.
    const visibility = Object.getOwnPropertyDescriptor(Document.prototype, 'visibilityState');
    const hidden = Object.getOwnPropertyDescriptor(Document.prototype, 'hidden');
    Object.defineProperty(Document.prototype, 'visibilityState', {
        configurable: true,
        get() { return state.hidden ? 'hidden' : visibility.get.call(this); },
    });
    Object.defineProperty(Document.prototype, 'hidden', {
        configurable: true,
        get() { return state.hidden || hidden.get.call(this); },
    });
    document.addEventListener('securitypolicyviolation', (e) => {
        state.problems.push(`policy refused ${e.blockedURI || 'an inline script'} (${e.violatedDirective})`);
    });

    if (config.seed) {
        (0, eval)(config.seed);
    }
    const qt = { webChannelTransport: {} };
    new Function('qt', 'QWebChannel', pageInterface)(qt, QWebChannel);
}

// The seed script the native side would give: each value is script source, put in as the native
// template puts it ({ theme: "'light'" } gives `window.__orvaneSeed = { theme: 'light' };`).
export function seedScript(values) {
    const members = Object.entries(values).map(([k, v]) => `${k}: ${v}`).join(', ');
    return `window.__orvaneSeed = { ${members} };`;
}

const literal = (v) => (typeof v === 'string' ? `'${v}'` : JSON.stringify(v));

// Opens one of our pages ('index.html', 'overlay.html', 'strip.html') in a fresh browser context.
// Options:
//   answers      { command: answer or [answers...] } (value, reject, deferred, never)
//   seed         the seed script text, or an object for seedScript
//   listenDelay  { event: milliseconds or 'held' }: how long the native side takes to register
//   colorScheme  'dark' or 'light' (default 'dark')
//   viewport     { width, height } (default the main window's 560 x 720)
//   clock        false keeps the real timers; by default a fake clock is installed and paused
export async function openPage(name, options = {}) {
    const { origin, browser } = await world();
    const context = await browser.newContext({
        viewport: options.viewport ?? { width: 560, height: 720 },
        colorScheme: options.colorScheme ?? 'dark',
        reducedMotion: 'reduce',
    });
    const seed = typeof options.seed === 'object' ? seedScript(options.seed) : options.seed;
    await context.addInitScript(nativeSide, {
        pageInterface: readFileSync(PAGE_TRANSPORT, 'utf8') + '\n' + readFileSync(PAGE_INTERFACE, 'utf8'),
        config: { answers: options.answers, listenDelay: options.listenDelay, seed },
        commands: [...COMMANDS],
    });
    if (options.clock !== false) {
        await context.clock.install({ time: new Date('2026-01-05T09:00:00Z') });
        await context.clock.pauseAt(new Date('2026-01-05T09:00:01Z'));
    }
    const page = await context.newPage();
    page.setDefaultTimeout(15000); // a page that does not get there fails the test soon
    const tested = new PageUnderTest(context, page, name, options);
    page.on('pageerror', (error) => tested.errors.push(String(error.stack ?? error)));
    await page.goto(`${origin}/${name}`);
    return tested;
}

export class PageUnderTest {
    constructor(context, page, name, options) {
        this.context = context;
        this.page = page;
        this.name = name;
        this.options = options;
        this.errors = [];
    }

    // Every call the page made, in order, as {command, args} (args as the native side decoded them).
    // With a name, only that command's calls; the listener registrations are among them.
    // Without a name, the bar's shape reports (which follow its layout, not the user) are left out.
    async calls(command) {
        const calls = await this.page.evaluate(() => window.__orvaneHarness.state.calls);
        return command === undefined ? calls.filter((c) => c.command !== 'set_bar_shape')
            : calls.filter((c) => c.command === command);
    }

    // The command names called, in order, without the listener registrations and the shape reports.
    async commands() {
        return (await this.calls()).map((c) => c.command).filter((c) => !c.startsWith('event:'));
    }

    async clearCalls() {
        await this.page.evaluate(() => { window.__orvaneHarness.state.calls = []; });
    }

    // Replaces a command's scripted answer (or list of answers) from now on.
    async answer(command, reply) {
        await this.page.evaluate(([c, s]) => { window.__orvaneHarness.state.answers[c] = s; }, [command, reply]);
    }

    // Settles the oldest open deferred call of the command with value(...) or reject(...).
    async settle(command, reply) {
        const done = await this.page.evaluate(([c, s]) => window.__orvaneHarness.settle(c, s), [command, reply]);
        assert.ok(done, `no deferred call of ${command} is open`);
        await this.drain();
    }

    async openDeferred(command) {
        const open = await this.page.evaluate(() => window.__orvaneHarness.state.deferred);
        return open.filter((d) => command === undefined || d.command === command).length;
    }

    // The events the page listens to, in the order the native side registered them.
    async listeners() {
        return this.page.evaluate(() => window.__orvaneHarness.state.listeners.map((l) => l.event));
    }

    // Lets the native side finish the registrations held by listenDelay 'held'.
    async releaseListen(event) {
        return this.page.evaluate((e) => window.__orvaneHarness.release(e), event);
    }

    // Emits an event as the native side does; resolves with the number of listeners it reached, after
    // their handlers ran.
    async emit(event, payload = null) {
        const reached = await this.page.evaluate(([e, p]) => window.__orvaneHarness.emit(e, p), [event, payload]);
        await this.drain();
        return reached;
    }

    // Calls a page function with the text the native side evaluates, e.g. pageFunction('__orvaneTheme',
    // 'dark') runs "window.__orvaneTheme && window.__orvaneTheme('dark');".
    async pageFunction(name, arg) {
        await this.page.evaluate(`window.${name} && window.${name}(${literal(arg)});`);
        await this.drain();
    }

    // Lets the answers and deliveries already on their way arrive, and what they started run.
    async drain() {
        for (let i = 0; i < 3; i++) {
            await this.page.evaluate(() => window.__orvaneHarness.drained());
        }
    }

    // Moves the fake clock on, firing the timers due meanwhile.
    async tick(ms) {
        await this.page.clock.runFor(ms);
        await this.drain();
    }

    async setColorScheme(colorScheme) {
        await this.page.emulateMedia({ colorScheme });
        await this.page.waitForFunction((s) => matchMedia(`(prefers-color-scheme: ${s})`).matches, colorScheme);
        await this.drain();
    }

    // Hides or shows the window as the desktop would: the document's visibility and its event.
    async setVisible(visible) {
        await this.page.evaluate((v) => {
            window.__orvaneHarness.state.hidden = !v;
            document.dispatchEvent(new Event('visibilitychange'));
        }, visible);
        await this.drain();
    }

    // The window gains the focus.
    async focusWindow() {
        await this.page.evaluate(() => window.dispatchEvent(new FocusEvent('focus')));
        await this.drain();
    }

    // Waits (in real time) until fn(page) gives a truthy value, and returns it.
    until(what, fn, timeout = 15000) {
        return until(what, () => fn(this.page), timeout, 20);
    }

    // Writes a PNG of the page to the shots folder and returns its path.
    async screenshot(name, { fullPage = true } = {}) {
        mkdirSync(SHOTS, { recursive: true });
        const path = join(SHOTS, `${name}.png`);
        await this.page.screenshot({ path, fullPage });
        return path;
    }

    // What went wrong in the page so far: uncaught errors and whatever the policy refused.
    async problems() {
        const refused = await this.page.evaluate(() => window.__orvaneHarness.state.problems).catch(() => []);
        return [...this.errors, ...refused];
    }

    // Closes the context; fails when the page threw or the policy refused something meanwhile.
    async close() {
        const problems = await this.problems();
        await this.context.close();
        assert.deepEqual(problems, [], `${this.name} ran into problems`);
    }
}
