// The demo (scripts/run --demo) as a newcomer runs it, from this build: the runner starts the stand-in
// recogniser (pocketsphinx) and service and the program in a folder of its own; the test signs in with
// the account the runner printed, through the page's form, holds the shortcut once to bring up the
// onboarding the runner told of, finishes it, speaks into the test microphone (espeak-ng)
// while it holds the shortcut over a GTK text field, and finds pocketsphinx's words in the field, a
// latched dictation laid out under the account's template, and both on the history page of the
// web-application window. Ctrl+C must end everything the runner started, and a second run must start
// signed out, with no history, and end when the program exits.
// Run under tests/env/with-pulseaudio --speech "$ORVANE_DEMO_SPEECH".
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, describe, test } from 'node:test';

import { Target, watchStatuses } from './dictation.mjs';
import {
    Page, Program, freePort, linkDemoBuild, processesOf, removeTree, screenshot, sleep, until,
} from './harness.mjs';

// The build's programs, in a build folder of this run's own: so is the demo's folder in it.
const BUILD = linkDemoBuild(process.env.ORVANE_DEMO_BUILD, mkdtempSync(join(tmpdir(), 'orvane-demo-build-')));
after(() => removeTree(BUILD));
const FOLDER = join(BUILD, 'demo');
const SPOKEN = process.env.ORVANE_DEMO_SPEECH;
const GTK_TARGET = fileURLToPath(new URL('./gtk-target', import.meta.url));
const MAIN = /^orvane:\/\/localhost\/index\.html$/;
const OVERLAY = /^orvane:\/\/localhost\/overlay\.html$/;

const xdotool = (...args) => execFileSync('xdotool', args);
const shown = (page) =>
    page.evaluate("[...document.querySelectorAll('main > section')].filter((s) => !s.hidden).map((s) => s.id).join()");

// The words of a text, in lower case, without punctuation.
const words = (text) => new Set(text.toLowerCase().match(/[a-z']+/g) ?? []);
// The words of the spoken phrase long enough not to turn up by chance ("the", "a", "has" do).
const CONTENT = [...words(SPOKEN)].filter((w) => w.length >= 4);

function heardOfSpoken(text) {
    const heard = words(text);
    return CONTENT.filter((w) => heard.has(w));
}

// The processes that carry the demo's folders, as everything the runner starts does.
const demoProcesses = () => processesOf({ marker: `APPDATA=${join(FOLDER, 'config')}` });

// A bus's clients (the keyring, the accessibility bus) leave as soon as they see it gone.
async function nothingLeft() {
    try {
        await until('the demo\'s processes gone', () => demoProcesses().length === 0);
    } catch {
        assert.deepEqual(demoProcesses(), []);
    }
}

// The program of a demo run: the runner keeps its output in the demo's folder.
class DemoProgram extends Program {
    async targets() {
        const out = join(FOLDER, 'program.out');
        await until('the debugging server',
            () => existsSync(out) && readFileSync(out, 'utf8').includes(`http://127.0.0.1:${this.port}`), 60000);
        const reply = await fetch(`http://127.0.0.1:${this.port}/json/list`, { signal: AbortSignal.timeout(5000) });
        return reply.json();
    }

    // Its log as it went to standard output: the log file starts again at 40,000 bytes.
    output() {
        return readFileSync(join(FOLDER, 'program.out'), 'utf8');
    }

    get pid() {
        return Number(readFileSync(join(FOLDER, 'program.pid'), 'utf8'));
    }
}

// One run of the runner, in a process group of its own, as a terminal gives it.
class DemoRun {
    static async start() {
        const port = await freePort();
        const child = spawn(process.env.ORVANE_RUN_DEMO, [BUILD], {
            detached: true,
            stdio: ['ignore', 'pipe', 'pipe'],
            env: {
                ...process.env,
                QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
                QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
            },
        });
        const run = new DemoRun(child, port);
        for (const deadline = Date.now() + 60000; !/quit Orvane/.test(run.out); await sleep(100)) {
            assert.ok(child.exitCode === null && child.signalCode === null, `the demo ended:\n${run.out}`);
            assert.ok(Date.now() < deadline, `no instructions from the demo:\n${run.out}`);
        }
        return run;
    }

    constructor(child, port) {
        this.child = child;
        this.out = '';
        child.stdout.on('data', (chunk) => (this.out += chunk));
        child.stderr.on('data', (chunk) => (this.out += chunk));
        this.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
        this.program = new DemoProgram(child, FOLDER, port, { LOCALAPPDATA: join(FOLDER, 'data') });
    }

    line(pattern) {
        const found = pattern.exec(this.out);
        assert.ok(found, `${pattern} in:\n${this.out}`);
        return found;
    }

    // Ctrl+C in its terminal: SIGINT to the whole group.
    interrupt() {
        process.kill(-this.child.pid, 'SIGINT');
        return this.exited;
    }

    async end() {
        for (const page of this.program.pages) {
            page.close();
        }
        if (this.child.exitCode === null && this.child.signalCode === null) {
            await this.interrupt();
        }
    }
}

describe('the demo, as a newcomer runs it', () => {
    let run;
    let main;
    let bar;
    let target;
    let service;
    let account;
    const pasted = [];

    after(async () => {
        await target?.stop();
        await run?.end();
    });

    const mark = () => bar.evaluate('window.__statuses.length');
    const statusesSince = (at) => bar.evaluate(`window.__statuses.slice(${at})`);
    const deliveredLive = () => run.program.output().split(/s of dictation delivered live/).length - 1;

    // A dictation into the GTK field, recognised live: the bar showed the recogniser's interim words
    // while the key was down, and the finish took the live transcript rather than uploading the recording.
    async function dictated(press, release, speakMs) {
        await target.clear();
        const at = await mark();
        const before = target.texts.length;
        const live = deliveredLive();
        await bar.evaluate(`(() => {
            const interim = document.getElementById('preview-interim');
            window.__interims = [];
            new MutationObserver(() => window.__interims.push(interim.textContent))
                .observe(interim, { childList: true, characterData: true, subtree: true });
        })()`);
        press();
        try {
            await until('"listening"', async () => (await statusesSince(at)).includes('listening'));
            await sleep(speakMs);
        } finally {
            release();
        }
        const text = (await until('the text in the GTK field', () => target.texts[before], 30000)).replaceAll('\\n', '\n');
        await until('the bar closed', async () => (await statusesSince(at)).at(-1) === 'idle');
        assert.ok((await bar.evaluate('window.__interims')).some((words) => words.trim() !== ''), 'interim words shown');
        const stream = run.program.output().split('\n').filter((l) => /::(stream|dictation)\]/.test(l)).slice(-8);
        assert.equal(deliveredLive(), live + 1, `delivered live:\n${stream.join('\n')}`);
        pasted.push(text);
        return text;
    }

    test('prints the account, the shortcut and what to do', async () => {
        run = await DemoRun.start();
        service = run.line(/stand-in service at (http:\/\/127\.0\.0\.1:\d+)\./)[1];
        const [, email, password] = run.line(/Sign in with (\S+), password (\S+) /);
        account = { email, password };
        assert.match(run.out, /Shortcut: Right Ctrl\b/);
        assert.match(run.out, /from then on, hold\s+the shortcut in any text field and speak/);
        const settings = JSON.parse(readFileSync(join(FOLDER, 'config', 'Orvane Desktop', 'settings.json'), 'utf8'));
        assert.equal(settings.base_url, service, 'the program\'s own settings name the stand-in');
    });

    test('signs in through the page\'s form with the printed account and finishes onboarding', async () => {
        main = await run.program.page(MAIN);
        await until('the sign-in view', async () => (await shown(main)) === 'view-sign-in');
        await main.click('#sign-in-tabs [data-method="password"]');
        await main.type('#sign-in-email', account.email);
        await main.type('#sign-in-password', account.password);
        await main.click('#sign-in-submit');
        await until('the onboarding view', async () => (await shown(main)) === 'view-onboarding');
        await until('the web application opened', async () =>
            (await run.program.targets()).some((t) => t.url === `${service}/`));
        await until('the main window hidden', async () => (await main.evaluate('document.visibilityState')) === 'hidden');

        // The first hold brings the onboarding up, as the demo said, and records nothing.
        bar = await run.program.page(OVERLAY);
        await watchStatuses(bar);
        xdotool('keydown', 'Control_R');
        await sleep(800);
        xdotool('keyup', 'Control_R');
        await until('the onboarding shown', async () => (await main.evaluate('document.visibilityState')) === 'visible');
        assert.equal(await shown(main), 'view-onboarding');
        assert.deepEqual(await bar.evaluate('window.__statuses'), [], 'no dictation on the bar');

        await until('the microphone allowed',
            () => main.evaluate("document.querySelector('#step-mic .pill').textContent === 'Allowed'"));
        // What the demo printed quotes this screen's own texts.
        const printed = run.out.replace(/\s+/g, ' ');
        for (const selector of ['#view-onboarding h1', '#step-mic .pill', '#step-accessibility .pill', '#finish-onboarding']) {
            const text = await main.evaluate(`document.querySelector(${JSON.stringify(selector)}).textContent`);
            assert.ok(printed.includes(`"${text}"`), `"${text}" (${selector}) in:\n${run.out}`);
        }
        await until('the button enabled', () => main.evaluate("!document.getElementById('finish-onboarding').disabled"));
        await main.click('#finish-onboarding');
        await until('the settings view', async () => (await shown(main)) === 'view-settings');
        await main.call('hide_main');

        target = await Target.start(GTK_TARGET);
    });

    test('a held dictation: words pocketsphinx heard in the test microphone land in the GTK field', async (t) => {
        // Two turns of the microphone's loop (the phrase and a second of silence): one whole phrase at least.
        const text = await dictated(() => xdotool('keydown', 'Control_R'), () => xdotool('keyup', 'Control_R'), 7000);
        t.diagnostic(`pasted: ${text}`);
        const heard = heardOfSpoken(text);
        assert.ok(heard.length >= 2, `"${text}" has ${heard.length} of ${CONTENT.join(', ')}`);
    });

    test('a latched dictation is laid out under the account\'s template', async (t) => {
        const text = await dictated(() => xdotool('key', '--delay', '120', 'Control_R', 'Control_R'),
            () => xdotool('key', 'Control_R'), 7000);
        t.diagnostic(`pasted: ${text}`);
        const [heading, history, ...rest] = text.split('\n');
        assert.equal(heading, 'Consultation note', text);
        assert.match(history, /^History: [A-Z].*\.$/, text);
        assert.deepEqual(rest, ['Examination:', 'Plan:']);
        assert.ok(heardOfSpoken(history).length >= 2, `"${history}" has too few of ${CONTENT.join(', ')}`);
    });

    test('the history page of the web-application window shows both dictations, as text', async () => {
        // A record whose text is markup, as the program could send it: it must show as it is.
        const form = new FormData();
        form.append('audio', new Blob([new Uint8Array(44)], { type: 'audio/wav' }), 'dictation.wav');
        for (const [name, value] of Object.entries({
            transcript: 'x', text: '<b id="injected">bold</b>', language: 'en', duration_ms: '1000', gesture: 'hold',
        })) {
            form.append(name, value);
        }
        const kept = await fetch(`${service}/api/v1/dictation/record`, {
            method: 'POST', body: form, headers: { Authorization: 'Bearer demo-access-token' },
        });
        assert.equal(kept.status, 201);

        assert.deepEqual(await main.call('open_webapp', { path: '/dictations' }), { ok: true, value: null });
        const target = await until('the history page', async () =>
            (await run.program.targets()).find((t) => t.url === `${service}/dictations`));
        const page = await Page.open(target.webSocketDebuggerUrl);
        run.program.pages.push(page);
        const items = await until('three dictations listed', async () => {
            const listed = await page.evaluate(`[...document.querySelectorAll('#history li')].map((li) => ({
                about: li.querySelector('.about').textContent, text: li.querySelector('.text').textContent }))`);
            return listed.length === 3 && listed;
        });
        await screenshot(page, 'demo-history.png');
        assert.equal(items[0].text, '<b id="injected">bold</b>');
        assert.equal(await page.evaluate('document.getElementById("injected")'), null, 'no markup made of it');
        // Newest first: the latched dictation, then the held one.
        assert.equal(items[1].text, pasted[1]);
        assert.match(items[1].about, /latched · [\d.]+ s · Consultation note$/);
        assert.equal(items[2].text, pasted[0]);
        assert.match(items[2].about, /held · [\d.]+ s$/);
    });

    test('Ctrl+C ends everything the demo started', async () => {
        await target.stop();
        target = undefined;
        for (const page of run.program.pages) {
            page.close();
        }
        await run.interrupt();
        await nothingLeft();
    });

    test('a second run starts signed out with no history, takes the printed code, and ends when the program exits', async () => {
        run = await DemoRun.start();
        service = run.line(/stand-in service at (http:\/\/127\.0\.0\.1:\d+)\./)[1];
        main = await run.program.page(MAIN);
        await until('the sign-in view', async () => (await shown(main)) === 'view-sign-in');
        assert.equal((await main.call('account')).value.signed_in, false);
        const history = await fetch(`${service}/dictations.json`, { headers: { Cookie: 'site_session=signed-in' } });
        assert.deepEqual(await history.json(), []);

        // The code the service would mail shows in the demo's terminal, and signs in.
        assert.deepEqual(await main.call('request_code', { email: account.email }), { ok: true, value: null });
        const code = (await until('the printed code', () => /The code e-mailed to \S+: (\d{6})/.exec(run.out)))[1];
        const signed = await main.call('verify_code', { email: account.email, code });
        assert.equal(signed.ok && signed.value.signed_in, true, JSON.stringify(signed));

        for (const page of run.program.pages) {
            page.close();
        }
        // As a session's logout ends it.
        process.kill(run.program.pid, 'SIGTERM');
        const exited = await run.exited;
        assert.equal(exited.code, 0, run.out);
        await nothingLeft();
    });
});
