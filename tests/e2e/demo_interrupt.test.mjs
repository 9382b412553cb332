// Ctrl+C in the terminal of `scripts/run --demo` ends the run and every process it started, whichever
// step it lands in: the package check of the first second, the configure, the build, the stand-ins
// starting, the program running. The run is the checkout's own scripts/run, scripts/install-deps (with
// the version file it reads) and tests/peers/run-demo, copied into a folder laid out as the checkout is,
// where a small project of a few real translation units stands in for the program's sources (cmake,
// ninja and the compiler configure and build it for real, only sooner) and build/release links to this
// build's program and stand-ins. Run under tests/env/with-pulseaudio, for the microphone the demo
// asks for.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { linkDemoBuild, processesOf, removeTree, sleep, until, within } from './harness.mjs';

const SOURCE = process.env.ORVANE_SOURCE_DIR;
const BUILD = process.env.ORVANE_DEMO_BUILD;
// How long the run and all it started may take to end after the interrupt: the runner asks each of its
// processes to end and insists after ten seconds.
const ENDED_WITHIN = 60000;

// A checkout of the run's own scripts and a small project with its presets.
function makeCheckout() {
    const root = mkdtempSync(join(tmpdir(), 'orvane-demo-interrupt-'));
    for (const script of ['scripts/run', 'scripts/install-deps', 'tests/peers/run-demo']) {
        mkdirSync(dirname(join(root, script)), { recursive: true });
        copyFileSync(join(SOURCE, script), join(root, script));
        chmodSync(join(root, script), 0o755);
    }
    // The WebView2 version install-deps restores.
    mkdirSync(join(root, 'cmake'));
    copyFileSync(join(SOURCE, 'cmake/webview2.cmake'), join(root, 'cmake/webview2.cmake'));
    writeFileSync(join(root, 'CMakePresets.json'), JSON.stringify({
        version: 6,
        configurePresets: [{
            name: 'release', generator: 'Ninja', binaryDir: '${sourceDir}/build/project',
            cacheVariables: { CMAKE_BUILD_TYPE: 'Release' },
        }],
        buildPresets: [{ name: 'release', configurePreset: 'release' }],
    }));
    writeFileSync(join(root, 'CMakeLists.txt'), `cmake_minimum_required(VERSION 3.25)
project(interrupted CXX)
option(ORVANE_BUILD_DEMO "the stand-ins too" OFF)
# A first configure of seconds, as the program's own takes: long enough for the test to see it under way.
if(NOT INTERRUPTED_CONFIGURED)
    execute_process(COMMAND \${CMAKE_COMMAND} -E sleep 4)
    set(INTERRUPTED_CONFIGURED ON CACHE INTERNAL "")
endif()
add_executable(interrupted a.cpp b.cpp c.cpp)
`);
    // Each a second or two of the compiler's time.
    const matches = (name) => `#include <regex>
#include <string>
int ${name}() { return std::regex_match(std::string("${name}"), std::regex("[a-z]+")); }
`;
    writeFileSync(join(root, 'a.cpp'), `${matches('a')}int b();
int c();
int main() { return a() + b() + c(); }
`);
    writeFileSync(join(root, 'b.cpp'), matches('b'));
    writeFileSync(join(root, 'c.cpp'), matches('c'));
    linkDemoBuild(BUILD, join(root, 'build/release'));
    return root;
}

// One `scripts/run --demo` in a session of its own, as a terminal starts it.
class Run {
    constructor(root, env = {}) {
        this.root = root;
        this.out = '';
        this.child = spawn(join(root, 'scripts/run'), ['--demo'], {
            detached: true,
            stdio: ['ignore', 'pipe', 'pipe'],
            env: { ...process.env, QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu', ...env },
        });
        this.child.stdout.on('data', (chunk) => (this.out += chunk));
        this.child.stderr.on('data', (chunk) => (this.out += chunk));
        this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
        this.started = Date.now();
    }

    // Its processes: its session's, and those that carry the demo's folders (the keyring leaves the
    // session).
    processes() {
        return processesOf({ session: this.child.pid, marker: `APPDATA=${join(this.root, 'build/release/demo/config')}` });
    }

    // The first of its processes whose command line holds `pattern`.
    async running(what, pattern) {
        try {
            return await until(what, () => {
                assert.equal(this.child.exitCode, null, `the run ended first:\n${this.out}`);
                return this.processes().find((p) => pattern.test(p));
            }, 120000, 20);
        } catch (error) {
            throw new Error(`${error.message}\n${this.out}`);
        }
    }

    // Ctrl+C: SIGINT to the terminal's foreground group.
    interrupt() {
        this.interruptedAt = Date.now() - this.started;
        process.kill(-this.child.pid, 'SIGINT');
    }

    async ended() {
        const how = await within(this.exited, ENDED_WITHIN, null);
        assert.ok(how, `still running ${ENDED_WITHIN} ms after Ctrl+C at ${this.interruptedAt} ms:\n` +
            `${this.processes().join('\n')}\n${this.out}`);
        assert.ok(how.code === 130 || how.signal === 'SIGINT',
            `ended with ${JSON.stringify(how)} after Ctrl+C at ${this.interruptedAt} ms:\n${this.out}`);
        try {
            await until('every process of the run gone', () => this.processes().length === 0, ENDED_WITHIN);
        } catch {
            assert.deepEqual(this.processes(), [], `left after Ctrl+C at ${this.interruptedAt} ms`);
        }
    }

    // Whatever a failed test left.
    kill() {
        for (const line of this.processes()) {
            try {
                process.kill(Number(line.split(' ')[0]), 'SIGKILL');
            } catch {
                // gone meanwhile
            }
        }
    }
}

const between = (low, high) => low + Math.floor(Math.random() * (high - low));

describe('Ctrl+C ends scripts/run --demo at any moment', () => {
    let root;
    let run;

    before(() => {
        root = makeCheckout();
    });

    after(() => {
        run?.kill();
        removeTree(root);
    });

    // A run of the checkout, interrupted once `at` (given the run) has waited for its moment; with `fresh`,
    // in a new build folder, so that the run configures and builds anew.
    async function interrupted({ fresh = false, env = {}, at }) {
        if (fresh) {
            removeTree(join(root, 'build/project'));
        }
        run = new Run(root, env);
        try {
            await at(run);
            run.interrupt();
            await run.ended();
        } catch (error) {
            // Nothing of a failed trial may stay into the next one, which runs in the same folders.
            run.kill();
            await until('the failed trial\'s processes gone', () => run.processes().length === 0).catch(() => {});
            throw error;
        }
    }

    // pactl takes an interrupt and ends normally, and a timeout around it keeps it from the terminal's:
    // the real one, a second late, so that the interrupt lands while the sound server is asked.
    function slowPactl() {
        const bin = join(root, 'slow-bin');
        mkdirSync(bin, { recursive: true });
        const pactl = execFileSync('sh', ['-c', 'command -v pactl'], { encoding: 'utf8' }).trim();
        writeFileSync(join(bin, 'pactl'), `#!/bin/sh\nsleep 1\nexec ${pactl} "$@"\n`, { mode: 0o755 });
        return { PATH: `${bin}:${process.env.PATH}` };
    }

    // Before the demo starts: the run ends there, and the demo never starts.
    for (const [moment, how] of [
        ['in the first second, while the packages are checked', { fresh: true, at: () => sleep(between(100, 900)) }],
        ['while configuring', { fresh: true, pattern: /cmake --preset release/, after: 800 }],
        ['while building', { fresh: true, pattern: /cc1plus/, after: 500 }],
        ['while the sound server is asked', { env: slowPactl, pattern: /slow-bin\/pactl/ }],
    ]) {
        test(moment, async () => {
            await interrupted({
                fresh: how.fresh,
                env: how.env?.(),
                at: how.at ?? (async (r) => {
                    await r.running(moment, how.pattern);
                    await sleep(between(0, how.after ?? 0));
                }),
            });
            assert.doesNotMatch(run.out, /quit Orvane/, 'the demo did not go on');
        });
    }

    // Once the demo starts.
    for (const [moment, pattern] of [
        ['the stand-in recogniser starting', /orvane-fake-recogniser --demo/],
        ['the stand-in service starting', /orvane-fake-service --demo/],
        ['the session bus starting', /dbus-daemon --session/],
        ['the program starting', /\/src\/orvane-desktop/],
    ]) {
        test(`while ${moment}`, () => interrupted({ at: (r) => r.running(moment, pattern) }));
    }

    test('while the program runs', () => interrupted({
        at: async (r) => {
            await until('the instructions', () => {
                assert.equal(r.child.exitCode, null, `the run ended first:\n${r.out}`);
                return /quit Orvane/.test(r.out);
            }, 120000);
            await sleep(between(500, 3000));
        },
    }));
});
