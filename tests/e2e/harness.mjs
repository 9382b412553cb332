// Starts the real program with folders of its own and drives its pages over the web engine's remote
// debugging port (the DevTools protocol over a WebSocket).
import { execFileSync, spawn } from 'node:child_process';
import {
    existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync,
} from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

export const PROGRAM = process.env.ORVANE_PROGRAM;
export const FAKE_SERVICE = process.env.ORVANE_FAKE_SERVICE;
// Where the runs leave their screenshots.
export const SCREENS = process.env.ORVANE_E2E_SCREENS ?? join(tmpdir(), 'orvane-e2e-screens');

// A screenshot of the page, under SCREENS.
export function screenshot(page, name) {
    return page.screenshot(join(SCREENS, name));
}

// A screenshot of an X window as the screen shows it (compositing, shape and all), under SCREENS; taken
// by the grab tool of the build (ORVANE_GRAB), and skipped without it.
export function grabWindow(id, name) {
    if (!process.env.ORVANE_GRAB) {
        return;
    }
    mkdirSync(SCREENS, { recursive: true });
    execFileSync(process.env.ORVANE_GRAB, [String(id), join(SCREENS, name)]);
}

// The fake service's route that answers every bootstrap request with `record`.
export const bootstrapRoute = (record) => ({
    method: 'GET',
    path: '/api/v1/dictation/bootstrap',
    default: { status: 200, json: record },
});

// A relaunched program's web-engine helpers may still be writing their cache as a test ends: retry
// the removal instead of failing on a folder that filled up again.
export function removeTree(path) {
    rmSync(path, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
}

// A build folder at `folder` holding the programs the demo runner starts, linked to those of `build`: the
// runner keeps its demo folder in the build folder, which another run of the same build must not share.
export function linkDemoBuild(build, folder) {
    for (const binary of ['src/orvane-desktop', 'tests/peers/service/orvane-fake-service',
        'tests/peers/recogniser/orvane-fake-recogniser']) {
        mkdirSync(dirname(join(folder, binary)), { recursive: true });
        symlinkSync(join(build, binary), join(folder, binary));
    }
    return folder;
}

// The processes still running that belong to a run: those of its session (`session`: the process id of
// a run started as a session of its own, as a terminal starts it) and those that carry `marker`
// ("NAME=value") in their environment, as daemons that left the session do. Each as "pid command".
export function processesOf({ session, marker }) {
    const found = [];
    for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
        try {
            const stat = readFileSync(`/proc/${pid}/stat`, 'latin1');
            // After the command's name, which may hold spaces: state, parent, group, session.
            const [state, , , sid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
            if (state === 'Z') {
                continue;
            }
            const ours = (session !== undefined && Number(sid) === session) ||
                (marker !== undefined && readFileSync(`/proc/${pid}/environ`, 'latin1').includes(`${marker}\0`));
            if (ours) {
                found.push(`${pid} ${readFileSync(`/proc/${pid}/cmdline`, 'latin1').replaceAll('\0', ' ').trim()}`);
            }
        } catch {
            // ended meanwhile, or not ours to read
        }
    }
    return found;
}

function portIsFree(port) {
    return new Promise((resolve) => {
        const server = createServer();
        server.unref();
        server.on('error', () => resolve(false));
        server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
    });
}

// A free port below the range the system hands out for `listen(0)`, so that the peers other tests
// start meanwhile do not take it before the program does.
export async function freePort() {
    for (;;) {
        const port = 20000 + Math.floor(Math.random() * 10000);
        if (await portIsFree(port)) {
            return port;
        }
    }
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// What `promise` brings, or `late` once `ms` have passed. The timer goes once the promise is settled: a
// timer left running keeps the test file's process, and so the whole run, waiting for it.
export async function within(promise, ms, late) {
    let timer;
    try {
        return await Promise.race([promise, new Promise((resolve) => (timer = setTimeout(() => resolve(late), ms)))]);
    } finally {
        clearTimeout(timer);
    }
}

export async function until(what, fn, timeout = 30000, every = 100) {
    const deadline = Date.now() + timeout;
    let last;
    for (;;) {
        try {
            const value = await fn();
            if (value) {
                return value;
            }
        } catch (e) {
            last = e;
        }
        if (Date.now() > deadline) {
            throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
        }
        await sleep(every);
    }
}

// One page of the program, driven over its DevTools WebSocket.
export class Page {
    static async open(url) {
        const page = new Page(new WebSocket(url));
        await new Promise((resolve, reject) => {
            const timer = setTimeout(() => reject(new Error(`no answer from ${url}`)), 15000);
            page.ws.addEventListener('open', () => resolve(clearTimeout(timer)), { once: true });
            page.ws.addEventListener('error', () => reject(new Error(`cannot reach ${url}`)), { once: true });
        });
        return page;
    }

    constructor(ws) {
        this.ws = ws;
        this.nextId = 1;
        this.pending = new Map();
        ws.addEventListener('message', (event) => {
            const message = JSON.parse(event.data);
            const call = this.pending.get(message.id);
            if (call) {
                this.pending.delete(message.id);
                if (message.error) {
                    call.reject(new Error(message.error.message));
                } else {
                    call.resolve(message.result);
                }
            }
        });
    }

    // Every protocol call has a limit, so that a stuck page fails the test instead of hanging it.
    send(method, params = {}, limit = 30000) {
        const id = this.nextId++;
        return new Promise((resolve, reject) => {
            const timer = setTimeout(() => {
                this.pending.delete(id);
                reject(new Error(`${method} got no answer within ${limit} ms`));
            }, limit);
            this.pending.set(id, {
                resolve: (value) => resolve(clearTimeout(timer) ?? value),
                reject: (error) => reject(clearTimeout(timer) ?? error),
            });
            this.ws.send(JSON.stringify({ id, method, params }));
        });
    }

    // The value of an expression (promises awaited); a thrown error becomes a rejection here.
    async evaluate(expression) {
        const result = await this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
        if (result.exceptionDetails) {
            throw new Error(`page threw: ${JSON.stringify(result.exceptionDetails.exception ?? result.exceptionDetails)}`);
        }
        return result.result.value;
    }

    // Calls a command through the page interface; {ok, value} or {ok: false, error}.
    call(command, args) {
        const argText = args === undefined ? '' : `, ${JSON.stringify(args)}`;
        return this.evaluate(`window.__ORVANE_INTERNALS__.invoke(${JSON.stringify(command)}${argText})
            .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }))`);
    }

    // The same with the argument object given as raw JSON text.
    callText(command, text) {
        return this.evaluate(`window.__ORVANE_INTERNALS__.ipc(${JSON.stringify(command)}, 'json', ${JSON.stringify(text)})
            .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }))`);
    }

    // Real input through the engine: a left click at the middle of the element, typing into it, a key.
    async click(selector) {
        const at = await this.evaluate(`(() => {
            const el = document.querySelector(${JSON.stringify(selector)});
            el.scrollIntoView({ block: 'center' });
            const r = el.getBoundingClientRect();
            return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
        })()`);
        for (const type of ['mousePressed', 'mouseReleased']) {
            await this.send('Input.dispatchMouseEvent', { type, ...at, button: 'left', clickCount: 1 });
        }
    }

    async type(selector, text) {
        await this.click(selector);
        await this.send('Input.insertText', { text });
    }

    async press(key, code, keyCode) {
        for (const type of ['rawKeyDown', 'keyUp']) {
            await this.send('Input.dispatchKeyEvent', { type, key, code, windowsVirtualKeyCode: keyCode });
        }
    }

    // A PNG of what the page shows.
    async screenshot(path) {
        const { data } = await this.send('Page.captureScreenshot', { format: 'png' });
        mkdirSync(dirname(path), { recursive: true });
        writeFileSync(path, Buffer.from(data, 'base64'));
    }

    async navigate(url) {
        await this.send('Page.enable');
        const loaded = new Promise((resolve) => {
            const onMessage = (event) => {
                if (JSON.parse(event.data).method === 'Page.loadEventFired') {
                    this.ws.removeEventListener('message', onMessage);
                    resolve();
                }
            };
            this.ws.addEventListener('message', onMessage);
        });
        await this.send('Page.navigate', { url });
        await loaded;
    }

    close() {
        this.ws.close();
    }
}

// The fake service on loopback, as a program of its own; every request it gets is in `requests()`.
export class Service {
    static async start({ script } = {}) {
        const root = mkdtempSync(join(tmpdir(), 'orvane-service-'));
        const args = ['--log', join(root, 'requests.jsonl')];
        if (script) {
            const { writeFileSync } = await import('node:fs');
            writeFileSync(join(root, 'script.json'), JSON.stringify(script));
            args.push('--script', join(root, 'script.json'));
        }
        const child = spawn(FAKE_SERVICE, args, { stdio: ['ignore', 'pipe', 'inherit'] });
        let out = '';
        const url = await new Promise((resolve, reject) => {
            child.stdout.on('data', (chunk) => {
                out += chunk;
                const found = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
                if (found) {
                    resolve(found[1]);
                }
            });
            child.on('exit', (code) => reject(new Error(`the fake service ended (${code})`)));
        });
        return new Service(child, root, url);
    }

    constructor(child, root, url) {
        this.child = child;
        this.root = root;
        this.url = url;
        this.exited = new Promise((resolve) => child.on('exit', resolve));
    }

    requests() {
        const file = join(this.root, 'requests.jsonl');
        return existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [];
    }

    async stop() {
        this.child.kill('SIGTERM');
        await this.exited;
        removeTree(this.root);
    }
}

// The program under test.
export class Program {
    // With `root`, in the folders an earlier run left (see `stop`), as a later launch on the same computer.
    static async launch({ args = [], env = {}, settings, program = PROGRAM, root = mkdtempSync(join(tmpdir(), 'orvane-e2e-')) } = {}) {
        const port = await freePort();
        const dirs = {
            APPDATA: join(root, 'config'),
            LOCALAPPDATA: join(root, 'data'),
            XDG_CONFIG_HOME: join(root, 'xdg-config'),
            XDG_DATA_HOME: join(root, 'xdg-data'),
            XDG_CACHE_HOME: join(root, 'xdg-cache'),
        };
        if (settings) {
            const { mkdirSync, writeFileSync } = await import('node:fs');
            mkdirSync(join(dirs.APPDATA, 'Orvane Desktop'), { recursive: true });
            writeFileSync(join(dirs.APPDATA, 'Orvane Desktop', 'settings.json'), JSON.stringify(settings));
        }
        const child = spawn(program, args, {
            env: {
                ...process.env,
                ...dirs,
                HOME: root,
                QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
                QTWEBENGINE_DISABLE_SANDBOX: '1',
                QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
                QT_QPA_PLATFORM: 'xcb',
                ORVANE_E2E_ROOT: root,
                ...env,
            },
            stdio: ['ignore', 'pipe', 'pipe'],
        });
        return new Program(child, root, port, dirs);
    }

    constructor(child, root, port, dirs) {
        this.child = child;
        this.root = root;
        this.port = port;
        this.dirs = dirs;
        this.stdout = '';
        this.stderr = '';
        this.pages = [];
        child.stdout.on('data', (chunk) => (this.stdout += chunk));
        child.stderr.on('data', (chunk) => (this.stderr += chunk));
        this.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
        this.running = true;
        this.exited.then(() => (this.running = false));
    }

    get logFile() {
        return join(this.dirs.LOCALAPPDATA, 'ai.orvane.desktop', 'logs', 'orvane.log');
    }

    log() {
        return existsSync(this.logFile) ? readFileSync(this.logFile, 'utf8') : '';
    }

    async targets() {
        // Only once the program says its debugging server is up on our port, so that nothing else answers.
        await until('the debugging server', () => this.stdout.includes(`http://127.0.0.1:${this.port}`), 30000);
        const reply = await fetch(`http://127.0.0.1:${this.port}/json/list`, { signal: AbortSignal.timeout(5000) });
        return reply.json();
    }

    // A page whose address matches, once the program shows it and its page interface is up.
    async page(match) {
        const target = await until(`a page matching ${match}`, async () =>
            (await this.targets()).find((t) => t.type === 'page' && match.test(t.url)));
        const page = await Page.open(target.webSocketDebuggerUrl);
        this.pages.push(page);
        await until('the page interface', () => page.evaluate('document.readyState === "complete" && !!window.__ORVANE_INTERNALS__'));
        return page;
    }

    async exit(timeout = 15000) {
        return within(this.exited, timeout, { timeout: true });
    }

    // Ends the program; with `keep`, its folders stay for the next launch at the same root. `gently` asks
    // it to end (SIGTERM) and waits for it, so that it writes what it keeps to disk as it does at a quit.
    async stop({ keep = false, gently = false } = {}) {
        for (const page of this.pages) {
            page.close();
        }
        if (this.running && gently) {
            this.child.kill('SIGTERM');
            await this.exit();
        }
        if (this.running) {
            this.child.kill('SIGKILL');
            await this.exited;
        }
        if (!keep) {
            removeTree(this.root);
        }
    }
}
