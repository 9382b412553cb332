// The real program updating itself from the fake release host, which serves the releases scripts/release
// makes with the test key: the check offers 0.1.18 on the tray's item, the update view installs it, the
// verified package replaces the executable in its install folder and the program restarts into it, the
// next version calling itself 0.1.18; a tampered package, a stalled download, one trickled past the
// ceiling or an older release's package leaves the old executable and the view says why; a package a
// killed run left is removed at the next start; the install on launch does the same by itself with the
// update view in front.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { Program, freePort, removeTree, screenshot, until } from './harness.mjs';

// The program at 0.1.17 and at 0.1.18, each built for the test key, and what makes their releases.
const UPDATE_PROGRAM = process.env.ORVANE_UPDATE_PROGRAM;
const NEXT_PROGRAM = process.env.ORVANE_NEXT_PROGRAM;
const RELEASE_SCRIPT = process.env.ORVANE_RELEASE_SCRIPT;
const RELEASE_KEY_FILE = process.env.ORVANE_TEST_RELEASE_KEY_FILE;
const RELEASE_NOTES = process.env.ORVANE_RELEASE_NOTES;
const RELEASE_HOST = process.env.ORVANE_FAKE_RELEASE_HOST;
const RELEASE_ADDRESS = process.env.ORVANE_RELEASE_ADDRESS;
// Far beyond a test: only the launch test lets the checker install by itself.
const NO_LAUNCH_INSTALL = '600000';

// The release of `program` at `version` that scripts/release makes with the test key, into `out`, its
// package under `host`.
function makeRelease(program, version, out, host) {
    execFileSync(RELEASE_SCRIPT, ['--key', RELEASE_KEY_FILE, '--linux', program, '--notes', RELEASE_NOTES, '--out', out,
        '--base', `${host}/Brindlecode/orvane-releases/releases/download/v${version}`], { stdio: ['ignore', 'ignore', 'inherit'] });
    return out;
}

// The release of 0.1.18 on a free port (another run of this build may serve its own host at the same
// time), its package's second half `pause` ms after its first; `trickle` ("BYTES,EVERY_MS") sends that
// half in small pieces, `noLength` announces no length, and `olderPackage` offers the package and
// signature of the 0.1.17 release under the manifest's 0.1.18.
async function releaseHost(root, { tampered = false, pause = 300, olderPackage = false, trickle, noLength = false } = {}) {
    const port = await freePort();
    const url = `http://${RELEASE_ADDRESS}:${port}`;
    const next = makeRelease(NEXT_PROGRAM, '0.1.18', join(root, 'release-0.1.18'), url);
    const args = ['--release', next, '--address', RELEASE_ADDRESS, '--port', String(port), '--pause', String(pause),
        '--log', join(root, 'release-requests.jsonl')];
    if (tampered) {
        args.push('--tampered');
    }
    if (trickle) {
        args.push('--trickle', trickle);
    }
    if (noLength) {
        args.push('--no-length');
    }
    if (olderPackage) {
        args.push('--packages-of', makeRelease(UPDATE_PROGRAM, '0.1.17', join(root, 'release-0.1.17'), url));
    }
    const child = spawn(RELEASE_HOST, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    const exited = new Promise((resolve) => child.on('exit', resolve));
    let out = '';
    await new Promise((resolve, reject) => {
        child.stdout.on('data', (chunk) => {
            out += chunk;
            if (out.includes('listening on')) {
                resolve();
            }
        });
        child.on('exit', (code) => reject(new Error(`the fake release host ended (${code})`)));
    });
    return {
        url,
        nextPackage: join(next, 'orvane-desktop-0.1.18-linux-x86_64'),
        async stop() {
            child.kill('SIGTERM');
            await exited;
        },
    };
}

// The process running the installed program of this run (the one the update restarted), if any.
function runningFrom(program, install) {
    for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
        try {
            if (readlinkSync(`/proc/${pid}/exe`) === install.program
                && readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`ORVANE_E2E_ROOT=${program.root}`)) {
                return Number(pid);
            }
        } catch {
            // gone meanwhile, or not ours to read
        }
    }
    return undefined;
}

async function stopProcess(pid) {
    const gone = () => !existsSync(`/proc/${pid}`) || readFileSync(`/proc/${pid}/stat`, 'latin1').split(' ')[2] === 'Z';
    try {
        process.kill(pid, 'SIGTERM');
        await until('the restarted program ended', gone, 15000);
    } catch {
        try {
            process.kill(pid, 'SIGKILL');
        } catch {
            // already gone
        }
    }
}

// The program copied into an install folder of its own, so that the update has a file to replace, with
// the release host serving the next version; both stopped, with the program the update restarted, and
// the folder removed after `body`.
async function withInstall({ tampered, pause, olderPackage, trickle, noLength, firstCheck = NO_LAUNCH_INSTALL,
    stall, ceiling, args = [] }, body) {
    const root = mkdtempSync(join(tmpdir(), 'orvane-install-'));
    const install = { root, program: join(root, 'orvane-desktop') };
    copyFileSync(UPDATE_PROGRAM, install.program);
    chmodSync(install.program, 0o755);
    let host;
    let program;
    try {
        host = await releaseHost(root, { tampered, pause, olderPackage, trickle, noLength });
        install.nextPackage = host.nextPackage;
        const env = {
            ORVANE_E2E_RELEASE_HOST: host.url,
            ORVANE_E2E_FIRST_UPDATE_CHECK_MS: firstCheck,
            ...(stall ? { ORVANE_E2E_UPDATE_STALL_MS: stall } : {}),
            ...(ceiling ? { ORVANE_E2E_UPDATE_CEILING_MS: ceiling } : {}),
        };
        program = await Program.launch({ program: install.program, args, env });
        await body(program, install);
    } finally {
        const restarted = program && runningFrom(program, install);
        if (restarted) {
            await stopProcess(restarted);
        }
        await program?.stop();
        await host?.stop();
        removeTree(root);
    }
}

// The packages staged beside the program: "orvane-desktop.<pid>.<16 hex digits>.tmp".
const staged = (install) => readdirSync(install.root).filter((name) => /^orvane-desktop\.\d+\.[0-9a-f]{16}\.tmp$/.test(name));

const text = (page, id) => page.evaluate(`document.getElementById(${JSON.stringify(id)}).textContent`);
const visible = (page, id) => page.evaluate(`!document.getElementById(${JSON.stringify(id)}).hidden`);
const mainPage = (program) => program.page(/^orvane:\/\/localhost\/index\.html$/);

// Opens the update view through the page, as "Check again" does: the native side checks first.
async function updateOffered(program) {
    const main = await mainPage(program);
    assert.deepEqual(await main.call('show_main', { route: 'update' }), { ok: true, value: null });
    await until('the tray item offering the update', () => program.log().includes('tray update item: Update to 0.1.18\u2026'));
    await until('the update view', async () => (await text(main, 'update-title')) === 'Orvane 0.1.18 is available');
    return main;
}

// The package replaced the executable and the program restarted into it, without --dictate: the next
// version, which says so as it starts. Gives the restarted program's process.
async function restartedIntoTheNextVersion(program, install) {
    await until('the old version ended', () => !program.running, 60000);
    assert.equal((await program.exited).code, 0);
    assert.match(program.log(), /\[orvane_desktop_lib::update\]\[INFO\] updated to 0\.1\.18, restarting/);
    assert.ok(readFileSync(install.program).equals(readFileSync(install.nextPackage)), 'the package replaced the executable');
    const next = await until('the next version running', () => runningFrom(program, install), 30000);
    assert.deepEqual(readFileSync(`/proc/${next}/cmdline`, 'utf8').split('\0').filter(Boolean), [install.program],
        'restarted without --dictate');
    await until('the next version starting', () => program.log().includes('[orvane_desktop_lib][INFO] Orvane 0.1.18 starting\n'), 60000);
    return next;
}

// The install failed: its text in the error box, "Update now" back, the progress and its hint hidden,
// the old executable in place and the program still running.
async function failureShown(main, program, install, error) {
    await until('the error', async () => (await visible(main, 'update-error')) && (await text(main, 'update-error')) === error, 30000);
    assert.equal(await visible(main, 'update-now'), true, 'Update now is offered again');
    assert.equal(await visible(main, 'update-progress'), false);
    assert.equal(await visible(main, 'update-progress-label'), false);
    assert.ok(readFileSync(install.program).equals(readFileSync(UPDATE_PROGRAM)), 'the old executable stays');
    assert.equal(runningFrom(program, install), program.child.pid, 'nothing else runs from it');
    assert.equal(program.running, true);
}

describe('updates from the release host', () => {
    test('an update is offered, installed from the update view, and the program restarts into it', async () => {
        await withInstall({ args: ['--dictate'] }, async (program, install) => {
            const main = await updateOffered(program);
            assert.equal(await text(main, 'update-lede'),
                "You're on 0.1.17. Updating takes a few seconds and restarts Orvane \u2014 your shortcut and settings are kept.");
            assert.equal(await text(main, 'update-notes'), 'Faster start-up.\nFixes the shortcut on some keyboards.');
            await screenshot(main, 'update-available.png');
            await main.evaluate(`document.getElementById('update-now').click()`);
            await restartedIntoTheNextVersion(program, install);
        });
    });

    test('a tampered package leaves the old executable in place and the view shows the error', async () => {
        await withInstall({ tampered: true }, async (program, install) => {
            const main = await updateOffered(program);
            await main.evaluate(`document.getElementById('update-now').click()`);
            await failureShown(main, program, install,
                'The update could not be installed. the update package does not match its signature');
            await screenshot(main, 'update-tampered.png');
            assert.match(program.log(), /could not install the update: the update package does not match its signature/);
        });
    });

    test('a host that stops sending mid-package fails the download as stalled', async () => {
        await withInstall({ pause: 120000, stall: '1000' }, async (program, install) => {
            const main = await updateOffered(program);
            await main.evaluate(`document.getElementById('update-now').click()`);
            await failureShown(main, program, install,
                'The update could not be installed. the download of the update package stalled: less than 1024 bytes a second arrived for 1 second');
        });
    });

    test('a host that trickles a package of no announced length is given up at the ceiling', async () => {
        // The package's second half at 2 KiB a second, twice the stall rate, and no length announced,
        // which once allowed nine hours.
        await withInstall({ pause: 0, trickle: '200,100', noLength: true, stall: '1000', ceiling: '4000' },
            async (program, install) => {
                const main = await updateOffered(program);
                await main.evaluate(`document.getElementById('update-now').click()`);
                await failureShown(main, program, install,
                    'The update could not be installed. the download of the update package was too slow: it was not done within 4 seconds');
                assert.deepEqual(staged(install), [], 'nothing is left beside the program');
            });
    });

    test('a download cut short by the end of its run leaves its package only until the next start', async () => {
        await withInstall({ pause: 120000 }, async (program, install) => {
            const main = await updateOffered(program);
            await main.evaluate(`document.getElementById('update-now').click()`);
            await until('the package half staged', () => staged(install).length === 1
                && statSync(join(install.root, staged(install)[0])).size > 0);
            const [left] = staged(install);
            assert.ok(left.startsWith(`orvane-desktop.${program.child.pid}.`), left);
            // Killed mid-download: nothing of the run removes what it staged.
            await program.stop({ keep: true });
            assert.deepEqual(staged(install), [left]);
            const next = await Program.launch({ program: install.program, root: program.root,
                env: { ORVANE_E2E_FIRST_UPDATE_CHECK_MS: NO_LAUNCH_INSTALL } });
            try {
                await until('the package removed at the start', () => staged(install).length === 0);
                await until('the removal logged', () => next.log().includes(
                    `removed 1 update package left beside ${install.program} by runs that ended`));
                assert.equal(readFileSync(install.program, 'utf8'), readFileSync(UPDATE_PROGRAM, 'utf8'), 'the program stays');
            } finally {
                await next.stop();
            }
        });
    });

    test('an install on launch that fails shows its error in the update view, with Update now back', async () => {
        // An older release's genuinely signed package (the running version's own) offered under the
        // manifest's newer version.
        await withInstall({ firstCheck: '1500', pause: 4000, olderPackage: true }, async (program, install) => {
            const main = await mainPage(program);
            await until('the update view following the download', async () =>
                (await visible(main, 'view-update')) && (await visible(main, 'update-progress')), 15000);
            await failureShown(main, program, install,
                "The update could not be installed. the update's signature is not for version 0.1.18 on linux-x86_64");
            assert.equal(await text(main, 'update-lede'),
                "You're on 0.1.17. Updating takes a few seconds and restarts Orvane \u2014 your shortcut and settings are kept.");
            await screenshot(main, 'update-launch-failed.png');
            assert.match(program.log(), /auto-update on launch failed: The update could not be installed\. the update's signature is not for version 0\.1\.18/);
        });
    });

    test('the install on launch shows the update view while it downloads, then restarts', async () => {
        // The first check a moment after set-up; the package's second half comes seconds after its first.
        await withInstall({ firstCheck: '1500', pause: 4000 }, async (program, install) => {
            const main = await mainPage(program);
            await until('the update view following the download', async () =>
                (await visible(main, 'view-update')) && (await visible(main, 'update-progress'))
                && (await text(main, 'update-lede')) === 'Downloading the update.', 15000);
            assert.equal(await visible(main, 'update-now'), false);
            assert.equal(await text(main, 'update-title'), 'Orvane 0.1.18 is available');
            assert.equal(await visible(main, 'view-sign-in'), false);
            await screenshot(main, 'update-progress.png');
            await restartedIntoTheNextVersion(program, install);
            // The next version's own first check finds nothing newer than itself.
            await until('the next version\'s check', () => program.log().split('Orvane 0.1.18 starting\n')[1]
                ?.includes('tray update item: Check for updates\u2026'), 30000);
        });
    });
});
