// A signed-in program dictating from a microphone, with the fake recogniser: shared by the bar's
// end-to-end tests and its benchmark.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { Program, Service, bootstrapRoute, removeTree, until, within } from './harness.mjs';

export const TEMPLATES = {
    note_templates: [
        { id: 1, name: 'SOAP note', folder_id: null },
        { id: 4, name: 'Follow-up <b>visit</b>', folder_id: null },
        { id: 2, name: 'Knee review', folder_id: 10 },
        { id: 3, name: 'Hip review', folder_id: 11 },
    ],
    note_template_folders: [
        { id: 10, name: 'Orthopaedics', parent_id: null },
        { id: 11, name: 'Hips', parent_id: 10 },
    ],
    default_note_template_id: 1,
};

// The fake recogniser as a program; every connection gets the same script.
export class Recogniser {
    static async start(script) {
        const root = mkdtempSync(join(tmpdir(), 'orvane-recogniser-'));
        writeFileSync(join(root, 'script.json'), JSON.stringify(script));
        const child = spawn(process.env.ORVANE_FAKE_RECOGNISER, ['--script', join(root, 'script.json')], {
            stdio: ['ignore', 'pipe', 'inherit'],
        });
        let out = '';
        const url = await new Promise((resolve, reject) => {
            child.stdout.on('data', (chunk) => {
                out += chunk;
                const found = /listening on (ws:\/\/127\.0\.0\.1:\d+)/.exec(out);
                if (found) {
                    resolve(found[1]);
                }
            });
            child.on('exit', (code) => reject(new Error(`the fake recogniser ended (${code})`)));
        });
        const recogniser = new Recogniser(child, root, url);
        child.stdout.on('data', (chunk) => {
            recogniser.out += chunk;
            // When each of its scripted texts went out, on this process's clock.
            for (let n = chunk.toString().split('"event":"sent"').length - 1; n > 0; n--) {
                recogniser.sentAt.push(performance.now());
            }
        });
        return recogniser;
    }

    constructor(child, root, url) {
        this.child = child;
        this.root = root;
        this.url = url;
        this.out = '';
        this.sentAt = [];
        this.exited = new Promise((resolve) => child.on('exit', resolve));
    }

    async stop() {
        this.child.kill('SIGTERM');
        await this.exited;
        removeTree(this.root);
    }
}

export const said = (words, isFinal, afterFrames) => ({
    action: 'text',
    payload: JSON.stringify({ transcription: words, is_final: isFinal }),
    after_frames: afterFrames,
});

// After the script's last words, an empty result for every further frame: a recogniser that keeps up
// with the audio to its end, so that its words stand for the whole dictation.
const keepingUp = (script) => ({
    action: 'text',
    payload: JSON.stringify({ transcription: '', is_final: false }),
    after_frames: Math.max(0, ...script.map((step) => step.after_frames ?? 0)) + 1,
    every_frame: true,
});

// A signed-in, onboarded program whose account advertises the recogniser, with its main window hidden.
// `settings` go over the test's own, `routes` are more routes of the fake service.
export async function dictatingProgram(script, { settings = {}, routes = [] } = {}) {
    const recogniser = await Recogniser.start([...script, keepingUp(script)]);
    const service = await Service.start({
        script: {
            routes: [bootstrapRoute({
                default_language: 'en',
                ...TEMPLATES,
                stt: { websocket_url: recogniser.url },
                desktop_preferences: {},
            }), ...routes],
        },
    });
    const program = await Program.launch({
        settings: { base_url: service.url, onboarding_complete: true, sounds: false, save_dictations: false, ...settings },
    });
    const main = await program.page(/^orvane:\/\/localhost\/index\.html$/);
    const signed = await main.call('sign_in', { email: 'clinician@example.com', password: 'secret' });
    assert.equal(signed.ok, true, JSON.stringify(signed));
    await main.call('hide_main');
    const bar = await program.page(/^orvane:\/\/localhost\/overlay\.html$/);
    return { recogniser, service, program, main, bar };
}

// Keeps each status the bar page shows, as it changes, in `window.__statuses`.
export function watchStatuses(bar) {
    return bar.evaluate(`(() => {
        const el = document.getElementById('bar');
        window.__statuses = [];
        new MutationObserver(() => window.__statuses.push(el.dataset.status))
            .observe(el, { attributes: true, attributeFilter: ['data-status'] });
    })()`);
}


// The window the user dictates into: a text field of a small program of ours, in front (the Qt one of the
// paste tests unless another is named). Its `texts` are the field's contents as they changed, `times`
// when each arrived (performance.now()), `answers` its other lines.
export class Target {
    static async start(program = process.env.ORVANE_PASTE_TARGET) {
        const child = spawn(program, [], { stdio: ['pipe', 'pipe', 'inherit'] });
        const target = new Target(child);
        await until('the target window in front', () => target.window, 20000);
        return target;
    }

    constructor(child) {
        this.child = child;
        this.window = null;
        this.texts = [];
        this.times = [];
        this.answers = [];
        let out = '';
        child.stdout.on('data', (chunk) => {
            const at = performance.now();
            out += chunk;
            for (let end = out.indexOf('\n'); end >= 0; end = out.indexOf('\n')) {
                const line = out.slice(0, end);
                out = out.slice(end + 1);
                if (line.startsWith('ready ')) {
                    this.window = line.slice(6);
                } else if (line.startsWith('text ')) {
                    this.texts.push(line.slice(5));
                    this.times.push(at);
                } else {
                    this.answers.push(line);
                }
            }
        });
        this.exited = new Promise((resolve) => child.on('exit', resolve));
    }

    // Sends a command and waits for its answer.
    async ask(command, answer) {
        const from = this.answers.length;
        this.child.stdin.write(`${command}\n`);
        return until(`"${command}" answered`, () => this.answers.slice(from).find((a) => answer.test(a)));
    }

    async clear() {
        await this.ask('clear', /^cleared$/);
        this.texts = [];
        this.times = [];
    }

    async stop() {
        this.child.stdin.end();
        await within(this.exited, 3000);
        this.child.kill('SIGKILL');
    }
}
