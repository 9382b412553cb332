// The whole road, as a user meets it: openbox with its default configuration, a session bus with the
// keyring and the accessibility bus, a microphone that hears speech in real time, and a GTK text field
// in front. The shortcut (Right Ctrl) is pressed and released through XTest; the text must land in the
// field, the clipboard must come back, the dictation must reach the history and the bar must show each
// state, and Escape must discard a dictation although openbox holds Escape with Alt. Prints key-up →
// paste over its pastes, and the program's share of it: from the key-up, or from the recogniser's last
// words when they came later (scripts/bench runs more of them with ORVANE_ROAD_PASTES).
// Run under tests/env/with-pulseaudio --speech.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { Target, dictatingProgram, said, watchStatuses } from './dictation.mjs';
import { screenshot, sleep, until } from './harness.mjs';

const SPOKEN = 'Patient reports knee pain.';
const LAID_OUT = 'Subjective: patient reports knee pain.';
const USER_CLIPBOARD = 'what the user had copied';
const TEMPLATE = 1; // the account's default template
const EXTRA_PASTES = Number(process.env.ORVANE_ROAD_PASTES ?? 0);

const GTK_TARGET = fileURLToPath(new URL('./gtk-target', import.meta.url));

// What the GTK window has on the clipboard.
async function clipboard(target) {
    const line = await target.ask('clipboard', /^clipboard/);
    return line === 'clipboard-empty' ? null : line.slice('clipboard '.length);
}

const xdotool = (...args) => execFileSync('xdotool', args);

// The named fields of a multipart body (the file part's bytes are not text, and are left out).
function formFields(body) {
    const fields = {};
    for (const part of body.split(/\r\n--[^\r\n]*/)) {
        const found = /name="([^"]+)"(; filename="[^"]*")?\r\n(?:[^\r\n]+\r\n)*\r\n([\s\S]*)$/.exec(part);
        if (found && !found[2]) {
            fields[found[1]] = found[3];
        }
    }
    return fields;
}

describe('the road: dictating into a GTK text field', () => {
    let peers;
    let bar;
    let target;
    const pastes = [];
    const shares = [];

    before(async () => {
        peers = await dictatingProgram([said('Patient reports', false, 3), said(SPOKEN, true, 6)], {
            settings: { sounds: true, save_dictations: true },
            routes: [{ method: 'POST', path: '/api/v1/dictation/format', default: { status: 200, json: { text: LAID_OUT } } }],
        });
        bar = peers.bar;
        await watchStatuses(bar);
        target = await Target.start(GTK_TARGET);
    });
    after(async () => {
        if (pastes.length) {
            const at = (values, p) => {
                const sorted = [...values].sort((a, b) => a - b);
                return Math.round(sorted[Math.min(sorted.length - 1, Math.round(p * (sorted.length - 1)))]);
            };
            console.log(`key-up → paste: median ${at(pastes, 0.5)} ms, p99 ${at(pastes, 0.99)} ms, worst `
                + `${at(pastes, 1)} ms (${pastes.length} pastes into a GTK text field)`);
            console.log(`key-up → paste minus the recogniser's final: median ${at(shares, 0.5)} ms, p99 `
                + `${at(shares, 0.99)} ms, worst ${at(shares, 1)} ms (${shares.length} pastes)`);
        }
        await target?.stop();
        await peers?.program.stop();
        await peers?.service.stop();
        await peers?.recogniser.stop();
    });

    const mark = () => bar.evaluate('window.__statuses.length');
    const statusesSince = (at) => bar.evaluate(`window.__statuses.slice(${at})`);
    const records = () => peers.service.requests().filter((r) => r.method === 'POST' && r.target === '/api/v1/dictation/record');

    // Waits for the text in the field; the time from the key-up to its arrival is one paste.
    async function pasted(text, keyUp) {
        const at = await until(`"${text}" in the GTK field`, () => target.texts.indexOf(text) + 1, 20000);
        const arrived = target.times[at - 1];
        pastes.push(arrived - keyUp);
        const finalWords = peers.recogniser.sentAt.at(-1) ?? keyUp;
        shares.push(arrived - Math.max(keyUp, finalWords));
    }

    // Into a text field the bar closes without a copy offer.
    async function closedOverTextField(at) {
        await until('the bar closed', async () => (await statusesSince(at)).at(-1) === 'idle');
        const statuses = await statusesSince(at);
        const focus = peers.program.log().split('\n').filter((l) => l.includes('] focus: ')).slice(-2).join('\n');
        assert.deepEqual(statuses, ['preparing', 'listening', 'processing', 'idle'], focus);
    }

    // Before each dictation: the user's own text on the clipboard, an empty field, the bar idle.
    async function ready() {
        await until('the last dictation over', () =>
            bar.evaluate('window.__statuses.length === 0 || window.__statuses.at(-1) === "idle"'), 20000);
        await target.ask(`copy ${USER_CLIPBOARD}`, /^copied$/);
        await target.clear();
    }

    async function heldDictation(speakMs) {
        const at = await mark();
        const recordsBefore = records().length;
        xdotool('keydown', 'Control_R');
        let keyUp;
        try {
            await until('"listening"', async () => (await statusesSince(at)).includes('listening'));
            await sleep(speakMs);
        } finally {
            keyUp = performance.now();
            xdotool('keyup', 'Control_R');
        }
        await pasted(SPOKEN, keyUp);
        return { at, recordsBefore };
    }

    test('a held dictation lands in the field, the clipboard comes back, the history keeps it', async () => {
        await ready();
        const { at, recordsBefore } = await heldDictation(1500);
        await closedOverTextField(at);
        assert.deepEqual(target.texts, [SPOKEN], 'pasted once, nothing else typed');

        await until('the user\'s clipboard back', async () => (await clipboard(target)) === USER_CLIPBOARD);

        const record = await until('the history upload', () => records()[recordsBefore]);
        const fields = formFields(record.body);
        assert.equal(fields.gesture, 'hold');
        assert.equal(fields.text, SPOKEN);
        assert.equal(fields.transcript, SPOKEN);
        assert.equal(fields.note_template_id, undefined, 'a held dictation has no template');
        // The pre-roll and what was spoken while the key was down, in real time: at least the 1.5 s held
        // after "listening", less the test microphone's first piece, which a new recording gets up to
        // 0.1 s after it starts (the pipe is fed a tenth of a second at a time).
        assert.ok(Number(fields.duration_ms) >= 1400, `duration_ms ${fields.duration_ms}`);
        assert.match(record.body, /name="audio"; filename="dictation.wav"\r\nContent-Type: audio\/wav/);
        const log = peers.program.log();
        assert.match(log, /finish: pasted into "Dictation target" \(.*\); the keyboard was in a text field/);
        assert.match(log, /paste: previous clipboard contents restored/);
    });

    test('a double tap latches a dictation; a tap ends it, laid out under the account\'s template', async () => {
        await ready();
        const at = await mark();
        const recordsBefore = records().length;
        const formatsBefore = peers.service.requests().filter((r) => r.target === '/api/v1/dictation/format').length;
        xdotool('key', '--delay', '120', 'Control_R', 'Control_R');
        await until('"listening"', async () => (await statusesSince(at)).includes('listening'));
        await sleep(1000);
        await screenshot(bar, 'road-latched.png');
        await sleep(1000);
        const keyUp = performance.now();
        xdotool('key', 'Control_R');
        await pasted(LAID_OUT, keyUp);
        await closedOverTextField(at);
        assert.deepEqual(target.texts, [LAID_OUT]);

        const format = peers.service.requests().filter((r) => r.target === '/api/v1/dictation/format')[formatsBefore];
        assert.deepEqual(JSON.parse(format.body), { language: 'en', note_template_id: TEMPLATE, text: SPOKEN });
        const fields = formFields((await until('the history upload', () => records()[recordsBefore])).body);
        assert.equal(fields.gesture, 'latched');
        assert.equal(fields.note_template_id, String(TEMPLATE));
        assert.equal(fields.text, LAID_OUT);
        assert.equal(fields.transcript, SPOKEN);
        await until('the user\'s clipboard back', async () => (await clipboard(target)) === USER_CLIPBOARD);
    });

    // Escape is grabbed beside what openbox holds (Alt+Escape); with Right Ctrl still down it comes with
    // the Control modifier, which has a grab of its own.
    for (const { gesture, press, release } of [
        { gesture: 'latched', press: () => xdotool('key', '--delay', '120', 'Control_R', 'Control_R'), release: () => {} },
        { gesture: 'held', press: () => xdotool('keydown', 'Control_R'), release: () => xdotool('keyup', 'Control_R') },
    ]) {
        test(`Escape discards a ${gesture} dictation: nothing pasted, nothing kept, the bar gone`, async () => {
            await ready();
            const at = await mark();
            const recordsBefore = records().length;
            const discardsBefore = peers.program.log().split('finish: discarding').length;
            press();
            try {
                await until('"listening"', async () => (await statusesSince(at)).includes('listening'));
                await sleep(1500);
                xdotool('key', 'Escape');
                await until('the dictation discarded', () =>
                    peers.program.log().split('finish: discarding').length > discardsBefore);
            } finally {
                release();
            }
            await until('the bar closed', async () => (await statusesSince(at)).at(-1) === 'idle');
            const statuses = await statusesSince(at);
            assert.ok(!statuses.includes('processing') && !statuses.includes('pasted'), statuses.join(' '));
            // The discard ends the dictation on the spot: no finish task is left to paste or upload.
            assert.deepEqual(target.texts, [], 'nothing pasted');
            assert.equal(records().length, recordsBefore, 'no history record');
            assert.equal(await clipboard(target), USER_CLIPBOARD);
        });
    }

    test('more held dictations, for the figure', { skip: EXTRA_PASTES === 0 }, async () => {
        for (let i = 0; i < EXTRA_PASTES; i++) {
            await ready();
            await heldDictation(1000);
        }
    });
});
