// The real program under Xvfb: start, first screen, the command table over the page channel, who may
// call it, the policy of the pages, window closing, exit and restart.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { readdirSync, readFileSync, readlinkSync, realpathSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { Program, Service, removeTree, screenshot, until, sleep } from './harness.mjs';

const LINE = /^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[orvane_desktop_lib\]\[INFO\] Orvane 0\.1\.17 starting$/m;

const ACCOUNT_KEYS = ['signed_in', 'email', 'full_name', 'base_url', 'onboarding_complete', 'ai_cleanup', 'sounds',
    'theme', 'save_dictations', 'start_at_login', 'hotkey', 'double_tap_ms', 'hold_ms'];

// A page of another origin, served on loopback.
function foreignSite() {
    const server = createServer((req, res) => {
        res.writeHead(200, { 'Content-Type': 'text/html' });
        res.end('<!doctype html><title>elsewhere</title><p>not ours</p>');
    });
    return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

describe('a first start with no account', () => {
    let program;
    let main;
    let site;

    before(async () => {
        program = await Program.launch();
        main = await program.page(/^orvane:\/\/localhost\/index\.html$/);
        site = await foreignSite();
    });
    after(async () => {
        site?.close();
        await program?.stop();
    });

    test('logs the start line to standard output and the log file', async () => {
        await until('the start line', () => LINE.test(program.stdout));
        assert.match(program.log(), LINE);
        const ours = program.log().split('\n').filter((l) => /\]\[orvane_desktop_lib(::[a-z_]+)?\]\[/.test(l));
        assert.match(ours[0], LINE, 'the start line comes before every other line of the program');
    });

    test('opens the main window at sign-in', async () => {
        // The settings controls are written from the first account answer, whatever view it calls for.
        await until('the account', () => main.evaluate("document.getElementById('double-tap-label').textContent !== ''"));
        const shown = await main.evaluate("[...document.querySelectorAll('main > section')].filter((s) => !s.hidden).map((s) => s.id)");
        assert.deepEqual(shown, ['view-sign-in']);
    });

    test('answers account with the AccountView, keys in order', async () => {
        const answer = await main.call('account');
        assert.equal(answer.ok, true);
        assert.deepEqual(Object.keys(answer.value), ACCOUNT_KEYS);
        assert.equal(answer.value.signed_in, false);
        assert.equal(answer.value.email, null);
        assert.equal(answer.value.full_name, null);
        assert.equal(answer.value.hold_ms, 350);
    });

    test('rejects names that differ in case or by a space, repeating the name', async () => {
        for (const name of ['Account', 'account ', 'ACCOUNT', 'chord-keys']) {
            assert.deepEqual(await main.call(name), { ok: false, error: `Command ${name} not found` });
        }
    });

    test('rejects malformed and missing arguments with the invalid-args text', async () => {
        const cases = [
            ['set_template', '{"noteTemplateId":2.5}', 'noteTemplateId'],
            ['set_template', '{"noteTemplateId":"7"}', 'noteTemplateId'],
            ['set_template', '{"noteTemplateId":9223372036854775808}', 'noteTemplateId'],
            ['set_picker_open', '{}', 'open'],
            ['set_picker_open', '{"open":null}', 'open'],
            ['stop_dictation', '{"deliver":"false"}', 'deliver'],
            ['open_webapp', '{"path":5}', 'path'],
            ['verify_code', '{"email":"a@b.c","code":123456}', 'code'],
        ];
        for (const [command, args, key] of cases) {
            const answer = await main.callText(command, args);
            assert.equal(answer.ok, false, `${command} ${args}`);
            assert.ok(answer.error.startsWith(`invalid args \`${key}\` for command \`${command}\`: `), answer.error);
        }
        assert.deepEqual(await main.call('sign_in', {}), {
            ok: false,
            error: 'invalid args `email` for command `sign_in`: command sign_in missing required key email',
        });
        assert.deepEqual(await main.call('open_privacy_settings'), {
            ok: false,
            error: 'invalid args `which` for command `open_privacy_settings`: command open_privacy_settings missing required key which',
        });
    });

    test('reads the edge values of an optional integer', async () => {
        for (const args of ['{}', '{"noteTemplateId":null}', '{"noteTemplateId":0}', '{"noteTemplateId":-5}',
            '{"noteTemplateId":9223372036854775807}']) {
            assert.deepEqual(await main.callText('set_template', args), { ok: true, value: null }, args);
        }
    });

    test('a bytes payload fails each argument that must be read', async () => {
        const answer = await main.evaluate(`window.__ORVANE_INTERNALS__.invoke('set_picker_open', new Uint8Array([1, 2]))
            .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }))`);
        assert.deepEqual(answer, {
            ok: false,
            error: 'invalid args `open` for command `set_picker_open`: command set_picker_open expected a value for key open but the IPC call used a bytes payload',
        });
        const chord = await main.evaluate(`window.__ORVANE_INTERNALS__.invoke('chord_keys', new Uint8Array([1]))
            .then((value) => value.length)`);
        assert.equal(chord, 106);
    });

    test('an event reaches the listening page of ours with its payload as data', async () => {
        await main.evaluate(`(async () => {
            window.__deliveries = [];
            const id = window.__ORVANE_INTERNALS__.transformCallback((d) => window.__deliveries.push(d));
            await window.__ORVANE_INTERNALS__.invoke('event:listen', { event: 'dictation://bar', handler: id });
        })()`);
        assert.deepEqual(await main.call('set_template', { noteTemplateId: null }), { ok: true, value: null });
        const deliveries = await until('the event', async () => {
            const list = await main.evaluate('window.__deliveries');
            return list.length ? list : null;
        });
        assert.equal(deliveries[0].event, 'dictation://bar');
        assert.equal(deliveries[0].payload, null);
    });

    test('the page policy blocks an inline script that is not in the table', async () => {
        const policy = await main.evaluate('document.querySelector("meta[http-equiv=Content-Security-Policy]").content');
        const scriptSrc = policy.split(';').map((d) => d.trim()).find((d) => d.startsWith('script-src'));
        const sources = scriptSrc.split(/\s+/).slice(1);
        assert.equal(sources.length, 6);
        assert.equal(sources[0], "'self'");
        const result = await main.evaluate(`new Promise((resolve) => {
            let violation = null;
            document.addEventListener('securitypolicyviolation', (e) => { violation = e.violatedDirective; });
            const s = document.createElement('script');
            s.textContent = 'window.__inlineRan = true;';
            document.head.appendChild(s);
            setTimeout(() => resolve({ ran: window.__inlineRan === true, violation }), 200);
        })`);
        assert.equal(result.ran, false);
        assert.match(result.violation, /^script-src/);
    });

    test('the page policy lets a page connect nowhere', async () => {
        const violation = await main.evaluate(`new Promise((resolve) => {
            document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective), { once: true });
            fetch('http://ipc.localhost/').catch(() => {});
            setTimeout(() => resolve(null), 2000);
        })`);
        assert.equal(violation, 'connect-src');
    });

    test('the main window and the bar keep our pages: a change of location elsewhere is cancelled', async () => {
        const bar = await program.page(/^orvane:\/\/localhost\/overlay\.html$/);
        const url = `http://127.0.0.1:${site.address().port}/`;
        for (const [page, address] of [[main, 'orvane://localhost/index.html'], [bar, 'orvane://localhost/overlay.html']]) {
            await page.evaluate(`window.__stays = 1; location.href = ${JSON.stringify(url)}; 1`);
            await sleep(500);
            assert.equal(await page.evaluate('location.href'), address);
            assert.equal(await page.evaluate('window.__stays'), 1, 'the same document');
            assert.equal((await page.call('chord_keys')).ok, true);
        }
        await until('the refusals logged', () =>
            program.log().includes(`the overlay view shows our pages only; refused ${url}`) &&
            program.log().includes(`the main view shows our pages only; refused ${url}`));
    });

    test('closing the main window hides it and the program runs on', async () => {
        // The window manager turns Alt+F4 into the close request a user's click on the close button makes.
        const id = execFileSync('xdotool', ['search', '--sync', '--onlyvisible', '--name', '^Orvane$']).toString().trim();
        spawnSync('xdotool', ['windowactivate', '--sync', id]);
        execFileSync('xdotool', ['key', 'alt+F4']);
        await until('the page hidden', () => main.evaluate('document.visibilityState === "hidden"'));
        await sleep(500);
        assert.equal(program.running, true);
        assert.equal((await main.call('account')).ok, true, 'the page is still loaded');
    });
});

describe('with the loopback service', () => {
    let service;
    let program;
    let main;

    before(async () => {
        service = await Service.start();
        program = await Program.launch({ settings: { base_url: service.url } });
        main = await program.page(/^orvane:\/\/localhost\/index\.html$/);
    });
    after(async () => {
        await program?.stop();
        await service?.stop();
    });

    test('an asynchronous command signs in and answers the account', async () => {
        const answer = await main.call('sign_in', { email: 'clinician@example.com', password: 'secret' });
        assert.equal(answer.ok, true, JSON.stringify(answer));
        assert.deepEqual(Object.keys(answer.value), ACCOUNT_KEYS);
        assert.equal(answer.value.signed_in, true);
        assert.equal(answer.value.email, 'clinician@example.com');
        const login = service.requests().find((r) => r.method === 'POST' && r.target === '/api/v1/auth/login');
        assert.ok(login, 'the sign-in reached the service');
        const templates = await main.call('templates');
        assert.equal(templates.ok, true);
        assert.equal(templates.value.loaded, true);
        assert.deepEqual(templates.value.templates, [{ id: 1, name: 'SOAP note', folder_id: null }]);
    });
});

describe('a main window made by the call that opens it at a route', () => {
    test('shows that route: it goes out once the page listens for it', async () => {
        // Started at login no window is open; the bar's page asks for the main window at a route that the
        // page shows whatever the account (without the route it would show the sign-in).
        const program = await Program.launch({ args: ['--background'] });
        try {
            const bar = await program.page(/^orvane:\/\/localhost\/overlay\.html$/);
            assert.deepEqual(await bar.call('show_main', { route: 'update' }), { ok: true, value: null });
            const main = await program.page(/^orvane:\/\/localhost\/index\.html$/);
            const shown = () =>
                main.evaluate("[...document.querySelectorAll('main > section')].filter((s) => !s.hidden).map((s) => s.id).join()");
            await until('the update view', async () => (await shown()) === 'view-update');
            await sleep(500);
            assert.equal(await shown(), 'view-update', 'the view the route asked for stays');
            await screenshot(main, 'main-fresh-at-route.png');
        } finally {
            await program.stop();
        }
    });
});

describe('ending the program', () => {
    test('an exit request with a code ends the process with it', async () => {
        const program = await Program.launch();
        try {
            await program.page(/index\.html$/);
            program.child.kill('SIGTERM'); // the session's request to end, answered as an exit with code 0
            const end = await program.exit();
            assert.deepEqual(end, { code: 0, signal: null });
        } finally {
            await program.stop();
        }
    });

    test('a restart relaunches without --dictate', async () => {
        const program = await Program.launch({ args: ['--dictate', '--keep-me'] });
        let relaunched;
        try {
            const main = await program.page(/index\.html$/);
            // The program may end before the protocol answers the evaluation, so nobody waits for it.
            main.evaluate(`window.__ORVANE_INTERNALS__.invoke('restart_app'); true`).catch(() => {});
            assert.deepEqual(await program.exit(), { code: 0, signal: null });
            relaunched = await until('the new process', () => findByEnv('ORVANE_E2E_ROOT', program.root));
            const args = readFileSync(`/proc/${relaunched}/cmdline`, 'utf8').split('\0').filter(Boolean).slice(1);
            assert.deepEqual(args, ['--keep-me']);
        } finally {
            // A relaunched program left running would hold the test runner's output open, and would go on
            // writing into the folders: they are removed once it is gone.
            await program.stop({ keep: true });
            relaunched ??= await until('a new process', () => findByEnv('ORVANE_E2E_ROOT', program.root), 3000).catch(() => null);
            if (relaunched) {
                process.kill(relaunched, 'SIGKILL');
                await until('the new process gone', () => ended(relaunched));
            }
            removeTree(program.root);
        }
    });
});

// Whether the process has ended: gone, or a zombie nobody has reaped yet.
function ended(pid) {
    try {
        return / Z /.test(readFileSync(`/proc/${pid}/stat`, 'latin1').replace(/^.*\)/, ')'));
    } catch {
        return true;
    }
}

// The pid of the program whose environment has name=value, other than the test's own processes.
function findByEnv(name, value) {
    for (const entry of readdirSync('/proc')) {
        if (!/^\d+$/.test(entry) || Number(entry) === process.pid) {
            continue;
        }
        try {
            const env = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
            const exe = readlinkSync(`/proc/${entry}/exe`);
            if (env.includes(`${name}=${value}`) && exe === realpathSync(process.env.ORVANE_PROGRAM)) {
                return Number(entry);
            }
        } catch {
            // gone, or not ours to read
        }
    }
    return null;
}
