// The applications people dictate into, one at a time on the road's desktop (openbox, a session bus with
// the keyring and the accessibility bus, a microphone that hears speech): editors on GTK 3, GTK 4 and
// Qt 5, Emacs, LibreOffice Writer, a browser's text area and editable paragraph, a VTE terminal and xterm.
// For each, one held dictation: the exact text at the caret and nothing else, the clipboard (text, or an
// image) and xterm's primary selection put back, no copy offer. A clipboard manager (CopyQ) watching a
// paste keeps nothing of the dictation. The desktop with nothing focused offers the copy. And Escape
// reaches the application whenever the program does not act on it: no grab while the copy offer is up,
// which the terminal would see as a focus out and in.
// Run under tests/env/with-pulseaudio --speech.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { dictatingProgram, said, watchStatuses } from './dictation.mjs';
import { Page, SCREENS, freePort, processesOf, removeTree, sleep, until, within } from './harness.mjs';

const SPOKEN = 'Patient reports knee pain.';
const USER_CLIPBOARD = 'what the user had copied';
const USER_PRIMARY = 'what the user had selected';
const BEFORE = '\nsecond line\n';
const IMAGE = readFileSync(fileURLToPath(new URL('../../web/public/icon.png', import.meta.url)));

const here = (name) => fileURLToPath(new URL(`./apps/${name}`, import.meta.url));
const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

// The selection's text, as another program reads it; null when there is none.
function selection(which) {
    try {
        return execFileSync('xclip', ['-selection', which, '-o'], { encoding: 'utf8', timeout: 3000 });
    } catch {
        return null;
    }
}

// The selection's data in one form, as another program reads it; null when there is none.
function selectionBytes(which, type) {
    try {
        return execFileSync('xclip', ['-selection', which, '-t', type, '-o'], { timeout: 3000 });
    } catch {
        return null;
    }
}

// Puts the text (or data of the type) on the selection the way a user's copy would: xclip serves it until
// another owner comes.
async function own(which, text, type = null) {
    const child = spawn('xclip', ['-selection', which, ...(type ? ['-t', type] : []), '-i', '-quiet'],
        { stdio: ['pipe', 'ignore', 'ignore'] });
    child.stdin.end(text);
    const held = type ? () => selectionBytes(which, type)?.equals(text) : () => selection(which) === text;
    await until(`${which} holding the user's copy`, held);
    return child;
}

// Every process this run starts carries its mark, the applications' helpers too.
process.env.ORVANE_APPS_RUN = String(process.pid);
const leftBehind = () => processesOf({ marker: `ORVANE_APPS_RUN=${process.pid}` })
    .map((line) => Number(line.split(' ')[0])).filter((pid) => pid !== process.pid);

// A program of the run, with its window in front.
class App {
    static async start(command, args, { env = {}, window, limit = 20000 } = {}) {
        const child = spawn(command, args, {
            env: { ...process.env, ...env },
            stdio: ['ignore', 'ignore', 'ignore'],
            detached: true,
        });
        const app = new App(child);
        app.window = await until(`the window of ${command} in front`, () => {
            const active = xdotool('getactivewindow');
            const pid = Number(xdotool('getwindowpid', active));
            return (window ? window(active) : pid === child.pid) ? active : null;
        }, limit, 200);
        return app;
    }

    constructor(child) {
        this.child = child;
        this.exited = new Promise((resolve) => child.on('exit', resolve));
    }

    // The focused field's text, through the accessibility bus.
    text() {
        const out = JSON.parse(execFileSync(here('atspi-text'), [String(this.child.pid)], { encoding: 'utf8' }));
        if (out.error) {
            throw new Error(out.error);
        }
        return out.text;
    }

    async stop() {
        try {
            process.kill(-this.child.pid, 'SIGTERM');
        } catch {
            // gone already
        }
        await within(this.exited, 3000);
        try {
            process.kill(-this.child.pid, 'SIGKILL');
        } catch {
            // gone already
        }
    }
}

describe('the applications people dictate into', () => {
    let peers;
    let bar;
    let root;
    let file;

    before(async () => {
        peers = await dictatingProgram([said('Patient reports', false, 3), said(SPOKEN, true, 6)]);
        bar = peers.bar;
        await watchStatuses(bar);
        root = mkdtempSync(join(tmpdir(), 'orvane-apps-'));
    });
    after(async () => {
        // The program's whole log beside the screenshots: what a failure on a loaded machine is read from.
        if (peers) {
            mkdirSync(SCREENS, { recursive: true });
            writeFileSync(join(SCREENS, 'apps-program.log'), peers.program.log());
        }
        await peers?.program.stop();
        await peers?.service.stop();
        await peers?.recogniser.stop();
        // What the applications left (a browser's crash reporter, an office suite's launcher) may still
        // write into their folders: it ends first.
        for (const pid of leftBehind()) {
            try {
                process.kill(pid, 'SIGKILL');
            } catch {
                // gone meanwhile
            }
        }
        await until('the applications\' processes gone', () => leftBehind().length === 0).catch(() => {});
        if (root) {
            removeTree(root);
        }
    });

    const mark = () => bar.evaluate('window.__statuses.length');
    const statusesSince = (at) => bar.evaluate(`window.__statuses.slice(${at})`);
    const idle = () => until('the last dictation over', () =>
        bar.evaluate('window.__statuses.length === 0 || window.__statuses.at(-1) === "idle"'), 20000);
    const pastesLogged = () => peers.program.log().split('paste: keystroke sent').length;
    const withdrawals = () => peers.program.log().split('withdrawing the offer').length;
    let withdrawalsBefore = 0;

    // One held dictation of a second; resolves once the paste went out and the bar has closed or offers
    // the copy, with the statuses it showed.
    async function heldDictation() {
        await idle();
        const at = await mark();
        const pastes = pastesLogged();
        withdrawalsBefore = withdrawals();
        xdotool('keydown', 'Control_R');
        try {
            await until('"listening"', async () => (await statusesSince(at)).includes('listening'));
            await sleep(1000);
        } finally {
            xdotool('keyup', 'Control_R');
        }
        await until('the paste', () => pastesLogged() > pastes || peers.program.log().includes('none is sent'));
        await until('the outcome on the bar', async () => {
            const statuses = await statusesSince(at);
            return statuses.includes('pasted') || statuses.at(-1) === 'idle';
        });
        return statusesSince(at);
    }

    // The program's last lines on the road from the focus to the paste, for a failure's message.
    const road = (lines = 8) => peers.program.log().split('\n').filter((l) => /\] (focus|paste|finish): /.test(l))
        .slice(-lines).join('\n');

    // The bar closes at once; or, where the target asked for the text only after the offer went up (a
    // loaded machine is slow to), the offer is withdrawn on that request.
    const noCopyOffer = async (statuses) => {
        if (!statuses.includes('pasted')) {
            assert.deepEqual(statuses, ['preparing', 'listening', 'processing', 'idle'], road(6));
            return;
        }
        await idle();
        assert.ok(withdrawals() > withdrawalsBefore, road(6));
    };

    const clipboardBack = (text = USER_CLIPBOARD) =>
        until('the user\'s clipboard back', () => selection('clipboard') === text)
            .catch(() => assert.equal(selection('clipboard'), text, road()));
    // Served by the program once the paste is over: xclip lost the clipboard to it.
    const imageBack = () =>
        until('the user\'s image back', () => selectionBytes('clipboard', 'image/png')?.equals(IMAGE))
            .catch(() => assert.equal(selectionBytes('clipboard', 'image/png')?.toString('base64'),
                IMAGE.toString('base64'), road()));

    // An editor with a document of two lines, the caret at its start; the user had copied text, or an
    // image (from a viewer or a browser: no text at all).
    for (const { name, command, args, env, image } of [
        { name: 'mousepad (GTK 3), over a copied image', command: 'mousepad', args: [], image: true },
        // GTK 4 draws with OpenGL unless told otherwise; Xvfb has none to offer.
        { name: 'gnome-text-editor (GTK 4)', command: 'gnome-text-editor', args: ['--standalone'], env: { GSK_RENDERER: 'cairo' } },
        { name: 'featherpad (Qt 5)', command: 'featherpad', args: [] },
    ]) {
        test(`${name}: the text lands at the caret, the clipboard comes back, no copy offer`, async () => {
            file = join(root, `${command}.txt`);
            writeFileSync(file, BEFORE);
            const clip = image ? await own('clipboard', IMAGE, 'image/png') : await own('clipboard', USER_CLIPBOARD);
            const app = await App.start(command, [...args, file], { env });
            try {
                const before = await until(`${name}'s text on the accessibility bus`, () => {
                    const text = app.text();
                    return text.includes('second line') ? text : null;
                }, 20000, 300);
                xdotool('key', 'ctrl+Home');
                await sleep(300);
                const statuses = await heldDictation();
                await until(`the text in ${name}`, () => app.text() === SPOKEN + before, undefined, 200)
                    .catch(() => assert.equal(app.text(), SPOKEN + before, road()));
                await noCopyOffer(statuses);
                await (image ? imageBack() : clipboardBack());
            } finally {
                await app.stop();
                clip.kill();
            }
        });
    }

    // LibreOffice on its own X11 toolkit, as a desktop without GTK's or KDE's plug-in of it runs it: it is
    // not on the accessibility bus, and it reads the clipboard over an X connection of its own.
    test('LibreOffice Writer: the text lands in a new document; no copy offer', async () => {
        const profile = join(root, 'libreoffice');
        mkdirSync(join(profile, 'user'), { recursive: true });
        const setting = (path, name, value) =>
            `<item oor:path="${path}"><prop oor:name="${name}" oor:op="fuse"><value>${value}</value></prop></item>`;
        writeFileSync(join(profile, 'user', 'registrymodifications.xcu'), '<?xml version="1.0" encoding="UTF-8"?>'
            + '<oor:items xmlns:oor="http://openoffice.org/2001/registry">'
            + setting('/org.openoffice.Office.Common/Misc', 'ShowTipOfTheDay', 'false')
            + setting('/org.openoffice.Office.Common/Misc', 'FirstRun', 'false')
            + '</oor:items>');
        const clip = await own('clipboard', USER_CLIPBOARD);
        const app = await App.start('soffice', [
            '--writer', '--norestore', '--nologo', `-env:UserInstallation=file://${profile}`,
        ], {
            env: { SAL_USE_VCLPLUGIN: 'gen' },
            window: (active) => /LibreOffice Writer/.test(xdotool('getwindowname', active)),
            // A fresh profile on a loaded machine takes half a minute to show its first window.
            limit: 60000,
        });
        try {
            await sleep(2000); // the document takes the keyboard after its window shows
            const statuses = await heldDictation();
            await noCopyOffer(statuses);
            await clipboardBack();
            clip.kill();
            // The whole document, through the clipboard once the user's text is back.
            xdotool('key', 'ctrl+a', 'ctrl+c');
            await until('the document\'s text', () => selection('clipboard')?.trim() === SPOKEN)
                .catch(() => assert.equal(selection('clipboard'), SPOKEN, road()));
        } finally {
            await app.stop();
            clip.kill();
        }
    });

    test('Chromium: a text area and an editable paragraph take the text; no copy offer', async () => {
        const port = await freePort();
        const profile = join(root, 'chromium');
        const clip = await own('clipboard', USER_CLIPBOARD);
        const app = await App.start('chromium', [
            '--no-sandbox', '--disable-gpu', '--no-first-run', '--no-default-browser-check', '--password-store=basic',
            `--user-data-dir=${profile}`, `--remote-debugging-port=${port}`, `--app=file://${here('page.html')}`,
        ], { window: (active) => /Dictation page/.test(xdotool('getwindowname', active)) });
        let page;
        try {
            const target = await until('the page', async () => {
                const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
                return list.find((t) => t.type === 'page' && t.url.endsWith('page.html'));
            });
            page = await Page.open(target.webSocketDebuggerUrl);
            for (const { selector, read } of [
                { selector: '#area', read: 'document.querySelector("#area").value' },
                { selector: '#editable', read: 'document.querySelector("#editable").innerText' },
            ]) {
                await page.evaluate(`document.querySelector(${JSON.stringify(selector)}).focus()`);
                const statuses = await heldDictation();
                await until(`the text in ${selector}`, async () => (await page.evaluate(read)).trim() === SPOKEN)
                    .catch(async () => assert.equal(await page.evaluate(read), SPOKEN, road()));
                await noCopyOffer(statuses);
                await clipboardBack();
            }
        } finally {
            page?.close();
            await app.stop();
            clip.kill();
        }
    });

    // A terminal running a program that reads its input raw and keeps every byte.
    async function terminal(command, args) {
        const received = join(root, `${command}.bytes`);
        writeFileSync(received, '');
        const app = await App.start(command, [...args, '/usr/bin/python3', here('tty-reader'), received]);
        await until(`the reader in ${command}`, () => existsSync(`${received}.ready`));
        await sleep(300); // the focus report the window's activation sent is in
        const bytes = () => readFileSync(received, 'latin1');
        const clear = () => writeFileSync(received, '');
        return { app, bytes, clear };
    }

    for (const { command, args } of [
        { command: 'xfce4-terminal', args: ['--disable-server', '-x'] },
        { command: 'xterm', args: ['-e'] },
    ]) {
        test(`${command}: the shell gets the text, never a control character; no copy offer`, async () => {
            const clip = await own('clipboard', USER_CLIPBOARD);
            const primary = await own('primary', USER_PRIMARY);
            const { app, bytes, clear } = await terminal(command, args);
            try {
                clear();
                const statuses = await heldDictation();
                await until(`the text in ${command}`, () => bytes() === SPOKEN)
                    .catch(() => assert.equal(JSON.stringify(bytes()), JSON.stringify(SPOKEN), road()));
                await noCopyOffer(statuses);
                await clipboardBack();
                await until('the user\'s primary selection back', () => selection('primary') === USER_PRIMARY);
                await sleep(300);
                assert.equal(JSON.stringify(bytes()), JSON.stringify(SPOKEN), 'nothing else reached the terminal');
            } finally {
                await app.stop();
                clip.kill();
                primary.kill();
            }
        });
    }

    // Escape is grabbed only while the program acts on it. A grab the user runs into shows in a terminal
    // that asked for focus reports: its window loses and regains the focus around the key.
    test('the desktop with nothing focused offers the copy; Escape stays the user\'s except on the air', async () => {
        const { app, bytes, clear } = await terminal('xterm', ['-e']);
        const escape = async () => {
            clear();
            xdotool('key', 'Escape');
            await sleep(400);
            return JSON.stringify(bytes());
        };
        const clip = await own('clipboard', USER_CLIPBOARD);
        try {
            assert.equal(await escape(), JSON.stringify('\x1b'), 'nothing on the air');

            xdotool('windowminimize', '--sync', app.window);
            await until('no window in front', () => {
                try {
                    return Number(xdotool('getactivewindow')) === 0;
                } catch {
                    return true; // xdotool fails when there is none
                }
            });
            const statuses = await heldDictation();
            assert.ok(statuses.includes('pasted'), statuses.join(' '));
            await clipboardBack();

            // The copy offer is up for a few seconds: the user goes back to the terminal and presses Escape.
            xdotool('windowactivate', '--sync', app.window);
            await sleep(300);
            assert.equal(await escape(), JSON.stringify('\x1b'), 'during the copy offer, no grab of ours');
            await idle();

            const at = await mark();
            const discards = peers.program.log().split('finish: discarding').length;
            clear();
            xdotool('keydown', 'Control_R');
            try {
                await until('"listening"', async () => (await statusesSince(at)).includes('listening'));
                await sleep(800);
                xdotool('key', 'Escape');
                await until('the dictation discarded',
                    () => peers.program.log().split('finish: discarding').length > discards);
            } finally {
                xdotool('keyup', 'Control_R');
            }
            await idle();
            // Only a grab can keep a key from the applications on X11, and the window that has the focus
            // sees it as a focus out and in: that is all the terminal may get.
            const got = bytes().replaceAll('\x1b[O', '').replaceAll('\x1b[I', '');
            assert.equal(JSON.stringify(got), JSON.stringify(''), 'on the air, Escape is the program\'s');
        } finally {
            await app.stop();
            clip.kill();
        }
    });
    // Emacs scrolls on Ctrl+V; Shift+Insert yanks the clipboard at point. Its buffer is read through a
    // server of its own, written to a file beside the document. After the cases that need its window
    // gone from the front.
    test('Emacs (GTK): the text lands at point, the clipboard comes back, no copy offer', async () => {
        file = join(root, 'emacs.txt');
        writeFileSync(file, BEFORE);
        const server = `orvane-apps-${process.pid}`;
        const seen = join(root, 'emacs-buffer.txt');
        const clip = await own('clipboard', USER_CLIPBOARD);
        const app = await App.start('emacs', [
            '-Q', '--eval', `(progn (setq inhibit-startup-screen t server-name "${server}") (server-start))`, file,
        ]);
        const buffer = () => {
            execFileSync('emacsclient', ['-s', server, '--eval',
                `(with-current-buffer "emacs.txt" (write-region nil nil ${JSON.stringify(seen)} nil 0))`],
            { timeout: 5000, stdio: 'ignore' });
            return readFileSync(seen, 'utf8');
        };
        try {
            await until('Emacs\'s buffer through its server', () => {
                try {
                    return buffer() === BEFORE;
                } catch {
                    return false;
                }
            }, 20000, 300);
            const statuses = await heldDictation();
            await until('the text in Emacs', () => buffer() === SPOKEN + BEFORE, undefined, 200)
                .catch(() => assert.equal(buffer(), SPOKEN + BEFORE, road()));
            await noCopyOffer(statuses);
            await clipboardBack();
        } finally {
            try {
                execFileSync('emacsclient', ['-s', server, '--eval', '(kill-emacs)'], { timeout: 5000, stdio: 'ignore' });
            } catch {
                // gone already, or it does not answer: stopped below
            }
            await app.stop();
            clip.kill();
        }
    });

    // A clipboard manager watching keeps what the user copied, and nothing of the dictation. Last, so that
    // nothing of it outlives into another case.
    test('CopyQ: its history keeps the user\'s copy, not the dictation', async () => {
        const COPIED = 'what the user copied while CopyQ watched';
        const home = join(root, 'copyq');
        const env = {
            ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data'),
            QT_QPA_PLATFORM: 'xcb',
        };
        mkdirSync(home, { recursive: true });
        const manager = new App(spawn('copyq', ['--start-server'], { env, stdio: 'ignore', detached: true }));
        const copyq = (...args) => execFileSync('copyq', args, { env, encoding: 'utf8', timeout: 10000 });
        const history = () => Array.from({ length: Number(copyq('count')) }, (_, i) => copyq('read', String(i)));
        let clip;
        let terminalRun;
        try {
            await until('CopyQ\'s server', () => {
                try {
                    return copyq('count') !== undefined;
                } catch {
                    return false;
                }
            }, 20000, 300);
            // A text of its own: CopyQ adds nothing for a copy of what the clipboard already held. Its
            // server answers before its clipboard monitor runs, so the copy is made again until it is kept.
            await until('the user\'s copy in the history', async () => {
                clip?.kill();
                clip = await own('clipboard', COPIED);
                return until('CopyQ to keep it', () => history().includes(COPIED), 4000, 200).catch(() => false);
            }, 30000, 0);
            terminalRun = await terminal('xfce4-terminal', ['--disable-server', '-x']);
            terminalRun.clear();
            await heldDictation();
            await until('the text in the terminal', () => terminalRun.bytes() === SPOKEN)
                .catch(() => assert.equal(JSON.stringify(terminalRun.bytes()), JSON.stringify(SPOKEN), road()));
            await clipboardBack(COPIED);
            // The user's text, put back, is the newest copy the manager saw.
            await until('the history after the paste', () => history()[0] === COPIED, undefined, 200)
                .catch(() => assert.deepEqual(history(), [COPIED]));
            assert.ok(!history().some((item) => item.includes(SPOKEN)), JSON.stringify(history()));
        } finally {
            await terminalRun?.app.stop();
            clip?.kill();
            try {
                copyq('exit');
            } catch {
                // gone already
            }
            await manager.stop();
        }
    });
});
