// The web-application window of the real program against the fake service and its small site: the
// first screen of an onboarded account, the strip's buttons, the site's theme and sign-out reports (and
// forged ones), frames of another origin that would move the window or download, the permission answers
// and the downloads' names, its data across a sign-out and across launches, and a service too slow to sign
// the window in. Screenshots of the window go to ORVANE_E2E_SCREENS.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { Page, Program, Service, grabWindow, sleep, until } from './harness.mjs';

const STRIP = /^orvane:\/\/localhost\/strip\.html$/;
const MAIN = /^orvane:\/\/localhost\/index\.html$/;

function keyring(...args) {
    return spawnSync('secret-tool', args, { encoding: 'utf8', input: args[0] === 'store' ? keyring.input : undefined });
}

function storeSession() {
    keyring.input = JSON.stringify({
        access_token: 'e2e-access',
        refresh_token: 'e2e-refresh',
        expires_at: Math.floor(Date.now() / 1000) + 3600,
        email: 'clinician@example.com',
        full_name: 'Test Clinician',
    });
    // With the program's own schema name, which its lookups match.
    const stored = keyring('store', '--label=Orvane', 'xdg:schema', 'ai.orvane.desktop.Credential',
        'service', 'ai.orvane.desktop', 'account', 'session');
    assert.equal(stored.status, 0, stored.stderr);
}

const storedSession = () => keyring('lookup', 'service', 'ai.orvane.desktop', 'account', 'session').stdout;

function onboarded(service) {
    return { base_url: service.url, account_email: 'clinician@example.com', onboarding_complete: true, theme: 'dark' };
}

// The program signed in against a service of its own (started with `options`), for the describe that
// calls it: its `service` and `program` once the describe's tests run.
function signedInLaunch(options) {
    const run = {};
    before(async () => {
        run.service = await Service.start(options);
        storeSession();
        run.program = await Program.launch({ settings: onboarded(run.service) });
    });
    after(async () => {
        await run.program?.stop();
        await run.service?.stop();
    });
    return run;
}

// A view of the program that is not one of our pages (no page interface to wait for).
async function view(program, match) {
    const target = await until(`a view at ${match}`, async () =>
        (await program.targets()).find((t) => t.type === 'page' && match.test(t.url)));
    const page = await Page.open(target.webSocketDebuggerUrl);
    program.pages.push(page);
    // The target names the address as soon as the view starts loading it: wait for that document.
    await until('the document', () => page.evaluate(
        `document.readyState === "complete" && location.href === ${JSON.stringify(target.url)}`));
    return page;
}

// The X window of the web application: before the main window exists, the only window named "Orvane"
// that is more than the toolkit's 1 x 1 leader window.
function webappWindow() {
    const ids = execFileSync('xdotool', ['search', '--sync', '--name', '^Orvane$']).toString().trim().split('\n');
    const windows = ids.filter((id) => geometry(id).width > 1);
    assert.equal(windows.length, 1, 'one window named Orvane');
    return windows[0];
}

function geometry(id) {
    const shell = execFileSync('xdotool', ['getwindowgeometry', '--shell', id]).toString();
    const value = (key) => Number(new RegExp(`^${key}=(-?\\d+)$`, 'm').exec(shell)[1]);
    return { x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
}

// The view the main page shows ("view-settings", "view-sign-in").
const shown = (page) =>
    page.evaluate("[...document.querySelectorAll('main > section')].filter((s) => !s.hidden).map((s) => s.id).join()");

const mapped = (id) => /Map State: IsViewable/.test(execFileSync('xwininfo', ['-id', id]).toString());

// A real press and release of the primary button at the element's centre.
async function click(page, selector) {
    const { x, y } = await page.evaluate(`(() => {
        const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
        return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    })()`);
    for (const type of ['mousePressed', 'mouseReleased']) {
        await page.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1 });
    }
}

// Site data of every kind the engine keeps for a site, written by the site's page and read back.
const STORE = `(async () => {
    document.cookie = 'note=kept; path=/; max-age=86400';
    localStorage.setItem('note', 'kept');
    await new Promise((resolve, reject) => {
        const open = indexedDB.open('notes', 1);
        open.onupgradeneeded = () => open.result.createObjectStore('notes');
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
            const tx = open.result.transaction('notes', 'readwrite');
            tx.objectStore('notes').put('kept', 'note');
            tx.oncomplete = () => resolve(open.result.close());
            tx.onerror = () => reject(tx.error);
        };
    });
    await (await caches.open('notes')).put('/note', new Response('kept'));
    await navigator.serviceWorker.register('/sw.js');
    await navigator.serviceWorker.ready;
    return true;
})()`;
const READ = `(async () => ({
    cookie: document.cookie.includes('note=kept'),
    local: localStorage.getItem('note'),
    indexed: (await indexedDB.databases()).some((d) => d.name === 'notes'),
    cached: await caches.has('notes'),
    workers: (await navigator.serviceWorker.getRegistrations()).length,
}))()`;
const KEPT = { cookie: true, local: 'kept', indexed: true, cached: true, workers: 1 };
const NONE = { cookie: false, local: null, indexed: false, cached: false, workers: 0 };

const count = (text, line) => text.split(line).length - 1;

// The site's other origin: the same server by another name.
const otherOrigin = (url) => url.replace('127.0.0.1', 'localhost');

// The desktop's handler for addresses, as the toolkit finds it on the path: writes down what it was given.
function fakeDesktop() {
    const bin = mkdtempSync(join(tmpdir(), 'orvane-e2e-desktop-'));
    const opened = join(bin, 'opened');
    writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
    chmodSync(join(bin, 'xdg-open'), 0o755);
    return {
        env: { PATH: `${bin}:${process.env.PATH}` },
        opened: () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []),
        remove: () => rmSync(bin, { recursive: true, force: true }),
    };
}
// The site's page asks for the location: "allowed", or "denied" when refused. Xvfb has no location to give:
// allowed, it times out rather than being refused.
const locate = (page) => page.evaluate(`new Promise((resolve) => navigator.geolocation.getCurrentPosition(
    () => resolve('allowed'), (e) => resolve(e.code === e.PERMISSION_DENIED ? 'denied' : 'allowed'),
    { timeout: 1000 }))`);
const IGNORED = (ask) => `a page of another site asked for orvane-desktop://window/${ask}; ignored`;

describe('an onboarded account', () => {
    let service;
    let program;
    let strip;
    let site;
    let id;
    const desktop = fakeDesktop();

    before(async () => {
        service = await Service.start();
        storeSession();
        program = await Program.launch({ settings: onboarded(service), env: desktop.env });
        strip = await view(program, STRIP);
        site = await view(program, new RegExp(`^${service.url}/$`));
        id = webappWindow();
    });
    after(async () => {
        await program?.stop();
        await service?.stop();
        desktop.remove();
    });

    test('the first screen is the web application, signed in through the one-time address', async () => {
        const asked = service.requests().filter((r) => r.target === '/api/v1/auth/web_session');
        assert.equal(asked.length, 1);
        assert.equal(asked[0].body, '{}');
        assert.ok(asked[0].headers.some(([k, v]) => k.toLowerCase() === 'authorization' && v === 'Bearer e2e-access'));
        assert.equal(await site.evaluate('document.getElementById("account").textContent'),
            'Signed in as clinician@example.com');
        await until('the window on screen', () => mapped(id));
        assert.deepEqual([geometry(id).width, geometry(id).height], [1280, 860]);
        assert.equal(await strip.evaluate('document.body.dataset.controls'), 'own');
        assert.equal(await strip.evaluate('document.documentElement.dataset.theme'), 'dark');
        assert.equal(await site.evaluate('document.documentElement.dataset.theme'), 'dark');
        assert.equal(await strip.evaluate('window.innerHeight'), 40);
        assert.equal(await site.evaluate('window.innerHeight'), 820);
    });

    test('the site reaches neither the command table nor the page interface', async () => {
        assert.equal(await site.evaluate('typeof window.__ORVANE_INTERNALS__'), 'undefined');
        assert.equal(await site.evaluate('typeof qt'), 'undefined');
    });

    test('a screenshot of the dark window', async () => {
        await until('the strip painted', () => strip.evaluate('getComputedStyle(document.body).backgroundColor === "rgb(23, 28, 36)"'));
        grabWindow(id, 'webapp-dark.png');
    });

    test('the width button narrows the window and gives the width back, corner kept', async () => {
        const before = geometry(id);
        await click(strip, '#width');
        await until('a narrow window', () => geometry(id).width === 400);
        assert.equal(geometry(id).height, before.height);
        assert.deepEqual([geometry(id).x, geometry(id).y], [before.x, before.y]);
        await until('the strip told', async () => (await strip.evaluate('document.body.dataset.width')) === 'narrow');
        assert.equal(await strip.evaluate('document.getElementById("width").title'), 'Back to full width');
        await until('the site laid out', async () => (await site.evaluate('window.innerWidth')) === 400);
        await click(strip, '#width');
        await until('the full width', () => geometry(id).width === 1280);
        await until('the strip told', async () => (await strip.evaluate('document.body.dataset.width')) === 'wide');
    });

    test('the minimise button minimises and opening brings the window back', async () => {
        await click(strip, '#minimize');
        await until('minimised', () => !mapped(id));
        assert.ok(!(await program.targets()).some((t) => MAIN.test(t.url)), 'no main window was opened');
    });

    test('the settings button opens the main window at its settings', async () => {
        // The window is minimised; the settings button is reached from the strip's page all the same.
        await strip.evaluate('document.getElementById("settings").click()');
        const main = await view(program, MAIN);
        await until('the settings view', async () => (await shown(main)) === 'view-settings');
        const opened = await main.call('open_webapp');
        assert.deepEqual(opened, { ok: true, value: null });
        await until('shown again', () => mapped(id));
        assert.equal(service.requests().filter((r) => r.target === '/api/v1/auth/web_session').length, 1,
            'an open window is shown without a new sign-in');
    });

    test('the site theme report re-themes the strip and the main page', async () => {
        const main = await view(program, MAIN);
        await site.evaluate('document.getElementById("light").click()');
        await until('the strip in light', async () => (await strip.evaluate('document.documentElement.dataset.theme')) === 'light');
        await until('the main page in light', async () => (await main.evaluate('document.documentElement.dataset.theme')) === 'light');
        await until('the strip painted', () => strip.evaluate('getComputedStyle(document.body).backgroundColor === "rgb(255, 255, 255)"'));
        grabWindow(id, 'webapp-light.png');
    });

    test('the close button only hides the window', async () => {
        await click(strip, '#close');
        await until('hidden', () => !mapped(id));
        assert.ok((await program.targets()).some((t) => STRIP.test(t.url)), 'the strip lives on');
        const main = await view(program, MAIN);
        assert.deepEqual(await main.call('open_webapp', { path: '/dictations' }), { ok: true, value: null });
        await until('shown at the page', async () => mapped(id) &&
            (await program.targets()).some((t) => t.url === `${service.url}/dictations`));
    });

    test('a page of another origin cannot speak for the site', async () => {
        const main = await view(program, MAIN);
        assert.deepEqual(await main.call('open_webapp', { path: '/' }), { ok: true, value: null });
        const home = await view(program, new RegExp(`^${service.url}/$`));
        await home.evaluate('document.getElementById("elsewhere").click()');
        await until('the other site', async () => (await program.targets()).some((t) => /\/elsewhere$/.test(t.url)));
        await until('its forged reports', () => /a page of another site asked for orvane-desktop:\/\/window\/signed-out; ignored/.test(program.log()));
        assert.equal(await strip.evaluate('document.documentElement.dataset.theme'), 'light');
        assert.ok(storedSession().includes('e2e-refresh'), 'still signed in');
    });

    test('a redirect of another origin and a frame of another origin cannot report for the site', async () => {
        const main = await view(program, MAIN);
        assert.deepEqual(await main.call('open_webapp', { path: '/' }), { ok: true, value: null });
        const home = await view(program, new RegExp(`^${service.url}/$`));
        await home.evaluate('document.getElementById("dark").click()');
        await until('the strip in dark', async () => (await strip.evaluate('document.documentElement.dataset.theme')) === 'dark');

        // The site links to a page of another origin that answers with a redirect to the report addresses.
        for (const [id, ask] of [['#bounce-out', 'signed-out'], ['#bounce-light', 'theme/light']]) {
            const before = count(program.log(), IGNORED(ask));
            await home.click(id);
            await until(`the redirect to ${ask} refused`, () => count(program.log(), IGNORED(ask)) > before);
        }
        // A frame of another origin, clicked, sets the top window's address.
        const before = count(program.log(), IGNORED('signed-out'));
        await home.click('#framed');
        const framed = await view(program, new RegExp(`^${service.url}/framed$`));
        const at = await until('the frame laid out', () => framed.evaluate(`(() => {
            const r = document.getElementById('frame').getBoundingClientRect();
            return r.width > 0 && { x: r.x + r.width / 2, y: r.y + 40 };
        })()`));
        // Clicked until the frame's page is there to take the click.
        await until('the frame refused', async () => {
            for (const type of ['mousePressed', 'mouseReleased']) {
                await framed.send('Input.dispatchMouseEvent', { type, ...at, button: 'left', clickCount: 1 });
            }
            return count(program.log(), IGNORED('signed-out')) > before;
        });

        assert.equal(await strip.evaluate('document.documentElement.dataset.theme'), 'dark');
        assert.ok((await program.targets()).some((t) => STRIP.test(t.url)), 'the window is still there');
        assert.ok(storedSession().includes('e2e-refresh'), 'still signed in');
        // The genuine report still counts.
        await framed.evaluate('document.getElementById("light").click()');
        await until('the strip in light', async () => (await strip.evaluate('document.documentElement.dataset.theme')) === 'light');
    });

    test('windows the site opens: its own pages in its view and others in the browser, on a click only', async () => {
        const main = await view(program, MAIN);
        assert.deepEqual(await main.call('open_webapp', { path: '/' }), { ok: true, value: null });
        const home = await view(program, new RegExp(`^${service.url}/$`));
        await home.click('#other-window');
        await until('the browser given the other site', () => desktop.opened().includes(`${otherOrigin(service.url)}/elsewhere`));
        await home.click('#own-window');
        await until('the site view at the page', async () => (await home.evaluate('location.href')) === `${service.url}/dictations`);
        assert.ok(storedSession().includes('e2e-refresh'), 'still signed in');
    });

    test('a frame of another origin moves nothing and signs nothing out, with a click or without', async () => {
        const main = await view(program, MAIN);
        const log = () => program.log();
        const UNCLICKED = "without the user's click; not opened";
        const FOREIGN = 'a frame of another site asked for a page of the Orvane site in a new window; not opened';
        const before = { unclicked: count(log(), UNCLICKED), foreign: count(log(), FOREIGN), opened: desktop.opened().length };
        const signOuts = () => service.requests().filter((r) => r.target === '/users/sign_out').length;
        const signOutsBefore = signOuts();
        assert.deepEqual(await main.call('open_webapp', { path: '/framed-opener' }), { ok: true, value: null });
        const framed = await view(program, new RegExp(`^${service.url}/framed-opener$`));
        // The site's sign-out, a page of the site, another site and a mail address, all without a click.
        await until('the windows asked for without a click decided', () => count(log(), UNCLICKED) >= before.unclicked + 4 ||
            desktop.opened().length > before.opened || count(log(), FOREIGN) > before.foreign);
        assert.equal(desktop.opened().length, before.opened, 'nothing went to the desktop');
        assert.equal(count(log(), FOREIGN), before.foreign);
        const at = await until('the frame laid out', () => framed.evaluate(`(() => {
            const r = document.getElementById('frame').getBoundingClientRect();
            return r.width > 0 && { x: r.x + r.width / 2, y: r.y + 40 };
        })()`));
        // Clicked until the frame's page is there to take the click, and the program has decided.
        const moved = async () => (await framed.evaluate('location.href')) !== `${service.url}/framed-opener`;
        await until('the clicked sign-out decided', async () => {
            for (const type of ['mousePressed', 'mouseReleased']) {
                await framed.send('Input.dispatchMouseEvent', { type, ...at, button: 'left', clickCount: 1 });
            }
            return count(log(), FOREIGN) > before.foreign || (await moved());
        });
        assert.equal(await moved(), false, 'the view stayed');
        assert.ok(storedSession().includes('e2e-refresh'), 'still signed in');
        assert.equal(desktop.opened().length, before.opened, 'nothing went to the desktop');
        assert.equal(signOuts(), signOutsBefore, 'the sign-out page was never asked for');
    });

    test('a frame of another origin takes the window nowhere without a click: not to the sign-out, nor by a form or a link', async () => {
        const main = await view(program, MAIN);
        const other = otherOrigin(service.url);
        const asked = (target) => service.requests().filter((r) => r.target === target).length;
        const cases = [
            ['location', '/users/sign_out', '/users/sign_out'],
            ['form', '/dictations', '/dictations?via=form'],
            ['link', '/dictations', '/dictations?via=link'],
        ];
        const before = cases.map(([, , target]) => asked(target));
        for (const [how, to] of cases) {
            // Written without its query, which may carry what is no one's to read.
            const refusal = `${other} asked to take the Orvane window to ${service.url}${to} without the user's click; refused`;
            const seen = count(program.log(), refusal);
            const at = `${service.url}/framed-mover?how=${how}`;
            assert.deepEqual(await main.call('open_webapp', { path: `/framed-mover?how=${how}` }), { ok: true, value: null });
            const framed = await view(program, new RegExp(`^${at.replace(/[?.]/g, '\\$&')}$`));
            await until(`the ${how} refused`, () => count(program.log(), refusal) > seen);
            await sleep(300);
            assert.equal(await framed.evaluate('location.href'), at, 'the view stayed');
            assert.equal(await framed.evaluate('document.getElementById("account").textContent'),
                'Signed in as clinician@example.com', 'the page kept its document');
        }
        assert.deepEqual(cases.map(([, , target]) => asked(target)), before, 'none of the addresses was asked for');
        assert.ok(storedSession().includes('e2e-refresh'), 'still signed in');
        assert.ok((await program.targets()).some((t) => STRIP.test(t.url)), 'the window is still there');
    });

    test('a stray key never answers the permission question, the user\'s own answer does, and each is kept', async () => {
        const main = await view(program, MAIN);
        assert.deepEqual(await main.call('open_webapp', { path: '/' }), { ok: true, value: null });
        const home = await view(program, new RegExp(`^${service.url}/$`));
        await until('the window on screen', () => mapped(id));
        execFileSync('xdotool', ['windowactivate', '--sync', id]);
        const asking = home.evaluate('Notification.requestPermission()');
        const dialog = await until('the question', () => {
            const found = spawnSync('xdotool', ['search', '--name', '^Orvane permission$'], { encoding: 'utf8' });
            return found.status === 0 && found.stdout.trim().split('\n')[0];
        });
        await until('the question on screen', () => mapped(dialog));
        grabWindow(dialog, 'webapp-permission.png');
        // A user typing on, for longer than the question ignores keys: a letter (which once pressed the
        // button it began) answers nothing, and Return, which then reaches it, says no.
        execFileSync('xdotool', ['windowactivate', '--sync', dialog]);
        let answer;
        asking.then((value) => (answer = value));
        for (let typed = 0; typed < 8 && answer === undefined; typed += 1) {
            execFileSync('xdotool', ['key', 'a']);
            await sleep(250);
        }
        assert.equal(answer, undefined, 'typing answered the question');
        await until('an answer', () => {
            if (answer === undefined) {
                spawnSync('xdotool', ['key', 'Return']);
            }
            return answer !== undefined;
        }, 20000, 300);
        assert.equal(answer, 'denied');
        // Kept: asked again, the site has its answer without a question.
        await until('the question gone', () => spawnSync('xdotool', ['search', '--name', '^Orvane permission$']).status === 1);
        assert.equal(await home.evaluate('Notification.requestPermission()'), 'denied');
        assert.equal(spawnSync('xdotool', ['search', '--name', '^Orvane permission$']).status, 1, 'no second question');

        // The user's own answer: past the first second, Tab to Allow and press it. The location is then the
        // site's to ask for, and kept.
        const locating = locate(home);
        const second = await until('the question of the location', () => {
            const found = spawnSync('xdotool', ['search', '--name', '^Orvane permission$'], { encoding: 'utf8' });
            return found.status === 0 && found.stdout.trim().split('\n')[0];
        });
        await until('the question on screen', () => mapped(second));
        execFileSync('xdotool', ['windowactivate', '--sync', second]);
        await sleep(2000);
        execFileSync('xdotool', ['key', 'Tab', 'space']);
        assert.equal(await locating, 'allowed');
        await until('the question gone', () => spawnSync('xdotool', ['search', '--name', '^Orvane permission$']).status === 1);
        assert.equal(await locate(home), 'allowed');
        assert.equal(spawnSync('xdotool', ['search', '--name', '^Orvane permission$']).status, 1, 'no second question');
    });

    test('a kept answer serves the site only while its window is in front, and each use is logged', async () => {
        const main = await view(program, MAIN);
        const told = (what) => ({
            used: `gave ${what} to the Orvane site, as the user answered before`,
            kept: `refused ${what} to the Orvane site, as the user answered before`,
            refused: `refused ${what} to the Orvane site while its window is not in front`,
        });
        const location = told('your location');
        const logged = (line, times) => until(`"${line}" logged`, () => count(program.log(), line) >= times);
        const inFront = async () => {
            assert.deepEqual(await main.call('open_webapp', { path: '/' }), { ok: true, value: null });
            const home = await view(program, new RegExp(`^${service.url}/$`));
            await until('the window on screen', () => mapped(id));
            execFileSync('xdotool', ['windowactivate', '--sync', id]);
            return home;
        };
        let home = await inFront();
        const used = count(program.log(), location.used);
        assert.equal(await locate(home), 'allowed');
        await logged(location.used, used + 1);

        // Behind another program's window, the page is refused what the user gave it before. (Hidden, the
        // engine asks for no location at all.)
        const other = spawn('xmessage', ['-name', 'orvane-e2e-other', 'Another program']);
        try {
            const window = await until('the other window', () => {
                const found = spawnSync('xdotool', ['search', '--name', '^orvane-e2e-other$'], { encoding: 'utf8' });
                return found.status === 0 && found.stdout.trim().split('\n')[0];
            });
            await until('the other window on screen', () => mapped(window));
            execFileSync('xdotool', ['windowactivate', '--sync', window]);
            const refused = count(program.log(), location.refused);
            assert.equal(await locate(home), 'denied');
            await logged(location.refused, refused + 1);
            assert.equal(count(program.log(), location.used), used + 1, 'the kept answer was not used');
        } finally {
            other.kill();
        }
        home = await inFront();
        assert.equal(await locate(home), 'allowed');
        await logged(location.used, used + 2);

        // Hidden by its close button: the refusal kept for notifications is not what refuses them.
        const notifications = told('notifications');
        await click(strip, '#close');
        await until('hidden', () => !mapped(id));
        const refused = count(program.log(), notifications.refused);
        const kept = count(program.log(), notifications.kept);
        assert.equal(await home.evaluate('Notification.requestPermission()'), 'denied');
        await logged(notifications.refused, refused + 1);
        assert.equal(count(program.log(), notifications.kept), kept, 'the kept answer was not used');
        assert.equal(spawnSync('xdotool', ['search', '--name', '^Orvane permission$']).status, 1, 'never a question');
    });

    test('downloads land in the Downloads folder under names of their own, and the strip says where', async () => {
        const main = await view(program, MAIN);
        const folder = join(program.root, 'Downloads');
        const notice = () => strip.evaluate('document.getElementById("notice").textContent');
        const download = (path) => main.call('open_webapp', { path });
        for (const name of ['report.txt', 'report (2).txt']) {
            assert.deepEqual(await download('/files/report'), { ok: true, value: null });
            await until(`${name} saved`, async () => (await notice()) === `Saved ${name} in ${folder}`);
            assert.equal(readFileSync(join(folder, name), 'utf8'), 'Report of the day\n');
        }
        // Named "../../.profile" by the site: saved in the folder, under a name that is not hidden.
        const before = readdirSync(folder).length;
        await download('/files/sneaky');
        await until('the other saved', () => readdirSync(folder).length === before + 1);
        const names = readdirSync(folder);
        assert.ok(names.every((n) => !n.startsWith('.')), names.join());
        assert.ok(!existsSync(join(program.root, '.profile')));
        assert.equal(await strip.evaluate('document.getElementById("notice").hidden'), false);
    });

    test("a file and a link planted under a download's working name stay as they were", async () => {
        const main = await view(program, MAIN);
        const folder = join(program.root, 'Downloads');
        const notice = () => strip.evaluate('document.getElementById("notice").textContent');
        // The first of "report (2).txt", "report (3).txt"... that neither a file nor a working file has.
        const next = () => {
            let n = 2;
            while (['', '.download'].some((end) => existsSync(join(folder, `report (${n}).txt${end}`)))) n += 1;
            return `report (${n}).txt`;
        };
        // The engine writes a download to "<name>.download" first: what someone placed there is not theirs,
        // and the name it stands for is taken.
        const outside = join(program.root, 'outside.txt');
        writeFileSync(outside, 'not the download\n');
        for (const plant of ['file', 'link']) {
            const working = join(folder, `${next()}.download`);
            if (plant === 'file') {
                writeFileSync(working, 'planted\n');
            } else {
                symlinkSync(outside, working);
            }
            const name = next();
            assert.deepEqual(await main.call('open_webapp', { path: '/files/report' }), { ok: true, value: null });
            await until(`${name} saved`, async () => (await notice()) === `Saved ${name} in ${folder}`);
            assert.equal(readFileSync(join(folder, name), 'utf8'), 'Report of the day\n');
            if (plant === 'file') {
                assert.equal(readFileSync(working, 'utf8'), 'planted\n');
            } else {
                assert.equal(readlinkSync(working), outside);
            }
            assert.equal(readFileSync(outside, 'utf8'), 'not the download\n');
        }
    });

    test('a name that comes to exist while a download is under way stays: the download takes the next free one', async () => {
        const main = await view(program, MAIN);
        const folder = join(program.root, 'Downloads');
        const notice = () => strip.evaluate('document.getElementById("notice").textContent');
        // The engine's file while it writes: the download's working name and the engine's own ending.
        const working = () => readdirSync(folder).filter((n) => /^slow\.txt\.[0-9a-f]{16}(\.download)?$/.test(n));
        // Made meanwhile: the name itself, then the working name of another download under "slow (3).txt".
        for (const [made, saved] of [['slow.txt', 'slow (2).txt'], ['slow (3).txt.download', 'slow (4).txt']]) {
            assert.deepEqual(await main.call('open_webapp', { path: '/files/slow' }), { ok: true, value: null });
            await until('the download under way', () => working().length > 0);
            writeFileSync(join(folder, made), 'made meanwhile\n');
            await until(`${saved} saved`, async () => (await notice()) === `Saved ${saved} in ${folder}`, 20000);
            assert.equal(readFileSync(join(folder, saved), 'utf8'), 'A slow report, line by line\n'.repeat(64));
            assert.equal(readFileSync(join(folder, made), 'utf8'), 'made meanwhile\n');
            assert.deepEqual(working(), [], 'no working file is left');
        }
    });

    test('downloads a frame of another origin starts without a click are refused, and the log says who', async () => {
        const main = await view(program, MAIN);
        const folder = join(program.root, 'Downloads');
        const other = otherOrigin(service.url);
        const files = readdirSync(folder).sort();
        // Its own origin's file through a link that downloads, and the site's in the frame itself.
        const lines = [`${other}/files/report`, `${service.url}/files/report`].map((url) =>
            `refused a download of ${url} that ${other} started without the user's click`);
        const before = lines.map((line) => count(program.log(), line));
        assert.deepEqual(await main.call('open_webapp', { path: '/framed-downloader' }), { ok: true, value: null });
        await until('both refused', () => lines.every((line, i) => count(program.log(), line) > before[i]));
        await sleep(500);
        assert.deepEqual(readdirSync(folder).sort(), files, 'nothing was written');
    });

    test('signing out in the site signs the program out, clears the site and shows sign-in', async () => {
        const main = await view(program, MAIN);
        assert.deepEqual(await main.call('open_webapp', { path: '/' }), { ok: true, value: null });
        const home = await view(program, new RegExp(`^${service.url}/$`));
        assert.equal(await home.evaluate(STORE), true);
        assert.deepEqual(await home.evaluate(READ), KEPT);
        await home.evaluate('document.getElementById("sign-out").click()');
        await until('the window gone', async () => !(await program.targets()).some((t) => STRIP.test(t.url)));
        assert.ok(program.log().includes(`the Orvane site's page at ${service.url} reported its sign-out; signing out`),
            'the log names who reported the sign-out');
        await until('the sign-in view', async () => (await shown(main)) === 'view-sign-in');
        await until('the service sign-out', () => service.requests().some((r) => r.target === '/api/v1/auth/logout'));
        const logout = service.requests().find((r) => r.target === '/api/v1/auth/logout');
        assert.equal(logout.body, '{"refresh_token":"e2e-refresh"}');
        await until('the stored session deleted', () => storedSession() === '');
        const account = await main.call('account');
        assert.equal(account.value.signed_in, false);

        // A new window has a fresh site: the theme picked in the old one is gone with its storage.
        assert.deepEqual(await main.call('open_webapp'), { ok: true, value: null });
        const fresh = await view(program, new RegExp(`^${service.url}/$`));
        assert.equal(await fresh.evaluate('document.getElementById("account").textContent'), 'Signed out');
        assert.equal(await fresh.evaluate('localStorage.getItem("theme")'), 'dark');
        assert.deepEqual(await fresh.evaluate(READ), NONE, 'no site data of the account signed out');
    });
});

describe("the site's own sign-out link", () => {
    const run = signedInLaunch();

    test('clicked, signs the program out, and the log says which page opened it', async () => {
        const { service, program } = run;
        const site = await view(program, new RegExp(`^${service.url}/$`));
        await site.click('#sign-out-link');
        await until('the window gone', async () => !(await program.targets()).some((t) => STRIP.test(t.url)));
        await until('the stored session deleted', () => storedSession() === '');
        assert.ok(program.log().includes(`the Orvane site's sign-out page was opened by ${service.url}; signing out`),
            'the log names who opened the sign-out');
    });
});

describe('site data across launches', () => {
    let service;
    let program;
    let root;

    before(async () => {
        service = await Service.start();
    });
    after(async () => {
        await program?.stop();
        await service?.stop();
    });

    test('stays while signed in, and goes with a sign-out in a launch that never opened the window', async () => {
        storeSession();
        program = await Program.launch({ settings: onboarded(service) });
        root = program.root;
        let site = await view(program, new RegExp(`^${service.url}/$`));
        assert.equal(await site.evaluate(STORE), true);
        await program.stop({ keep: true, gently: true });

        // Signed in still: the next launch finds the site's data (the kinds the engine writes to disk at
        // once; cookies and web storage it writes later, which a test cannot wait for).
        program = await Program.launch({ settings: onboarded(service), root });
        site = await view(program, new RegExp(`^${service.url}/$`));
        const found = await site.evaluate(READ);
        assert.deepEqual([found.indexed, found.cached, found.workers], [true, true, 1]);
        assert.equal(await site.evaluate(STORE), true);
        assert.deepEqual(await site.evaluate(READ), KEPT);
        await program.stop({ keep: true, gently: true });

        // A launch at the onboarding (no web-application window) signs out.
        program = await Program.launch({ settings: { ...onboarded(service), onboarding_complete: false }, root });
        const main = await program.page(MAIN);
        assert.equal((await main.call('sign_out')).ok, true);
        assert.ok(!(await program.targets()).some((t) => STRIP.test(t.url)), 'no window was opened');
        await program.stop({ keep: true, gently: true });

        // The next account's site starts empty.
        storeSession();
        program = await Program.launch({ settings: onboarded(service), root });
        site = await view(program, new RegExp(`^${service.url}/$`));
        assert.deepEqual(await site.evaluate(READ), NONE);
    }, { timeout: 120000 });
});

describe('a service that is slow to sign the window in', () => {
    const run = signedInLaunch({
        script: { routes: [{ method: 'POST', path: '/api/v1/auth/web_session',
            default: { delay_head_ms: 10000, json: { url: 'http://127.0.0.1:9/never' } } }] },
    });

    test('gives a window at the page address after the wait', async () => {
        const { service, program } = run;
        const started = Date.now();
        const site = await view(program, new RegExp(`^${service.url}/$`));
        const waited = Date.now() - started;
        assert.ok(waited >= 4000, `opened after ${waited} ms, before the wait was over`);
        assert.match(program.log(), /gave up waiting for a sign-in URL; opening the window as it is/);
        assert.equal(await site.evaluate('document.getElementById("account").textContent'), 'Signed out');
    }, { timeout: 60000 });
});
