// The dictation bar in the real program: a dictation started through the program shows "Recording", a
// moving wave and the recogniser's live words; the template picker lists the account's templates and a
// choice made with the keyboard reaches the engine; the finish pastes or offers the copy. Needs a
// microphone (run under tests/env/with-pulseaudio) and the fake recogniser.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';

import { Target, dictatingProgram, said, watchStatuses } from './dictation.mjs';
import { screenshot, until } from './harness.mjs';

async function click(page, selector) {
    const box = await page.evaluate(`(() => {
        const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    })()`);
    for (const type of ['mousePressed', 'mouseReleased']) {
        await page.send('Input.dispatchMouseEvent', { type, x: box.x, y: box.y, button: 'left', clickCount: 1 });
    }
}

async function key(page, key, code = key, keyCode = 0) {
    for (const type of ['keyDown', 'keyUp']) {
        await page.send('Input.dispatchKeyEvent', { type, key, code, windowsVirtualKeyCode: keyCode });
    }
}

describe('a dictation on the bar', () => {
    let peers;
    let bar;
    let target;

    before(async () => {
        peers = await dictatingProgram([
            said('Patient reports', false, 4),
            said('Patient reports knee pain', true, 8),
            said('for two', false, 12),
        ]);
        bar = peers.bar;
        if (process.env.ORVANE_PASTE_TARGET) {
            target = await Target.start();
        }
        // What the page shows, as it changes.
        await watchStatuses(bar);
        await bar.evaluate(`(() => {
            window.__waves = new Set();
            setInterval(() => window.__waves.add(
                [...document.querySelectorAll('#wave span')].map((s) => s.style.height).join()), 50);
        })()`);
    });
    after(async () => {
        await target?.stop();
        await peers?.program.stop();
        await peers?.service.stop();
        await peers?.recogniser.stop();
    });

    test('start_dictation shows the bar recording, with a moving wave and the live words', async () => {
        const started = await peers.main.call('start_dictation');
        assert.deepEqual(started, { ok: true, value: null });
        await until('"Recording"', () => bar.evaluate(`document.getElementById('bar').dataset.status === 'listening'
            && document.getElementById('status').textContent === 'Recording'`));
        assert.equal(await bar.evaluate(`window.__statuses[0]`), 'preparing');
        await until('a moving wave', () => bar.evaluate(`(() => {
            const shapes = [...window.__waves].filter((s) => s.split(',').some((h) => parseFloat(h) > 2));
            return shapes.length >= 3;
        })()`));
        await until('the live words', () => bar.evaluate(`document.getElementById('preview-final').textContent
            === 'Patient reports knee pain' && document.getElementById('preview-interim').textContent === ' for two'`));
        assert.equal(await bar.evaluate(`document.getElementById('preview').hidden`), false);
        await until('the timer running', () => bar.evaluate(`document.getElementById('timer').textContent !== '0:00'`));
        await screenshot(bar, 'bar-recording.png');
    });

    test('the picker lists the account\'s templates, and the keyboard chooses one', async () => {
        await click(bar, '#template-button');
        await until('the bar grown for the menu', () => bar.evaluate('window.innerHeight === 440'));
        await until('the search field focused, in a focused window', () => bar.evaluate(
            `document.activeElement === document.getElementById('template-search') && document.hasFocus()`));
        const rows = await bar.evaluate(`[...document.querySelectorAll('#template-list li')]
            .map((li) => li.textContent.trim())`);
        assert.deepEqual(rows, ['Plain dictation', 'SOAP note', 'Follow-up <b>visit</b>', 'Orthopaedics2',
            'Knee review', 'Hips1', 'Hip review']);
        assert.equal(await bar.evaluate(`document.querySelector('#template-list b')`), null);
        await screenshot(bar, 'bar-picker.png');

        await bar.send('Input.insertText', { text: 'hip' });
        await until('the list filtered', () => bar.evaluate(
            `document.querySelectorAll('#template-list li.item').length === 2`));
        await key(bar, 'ArrowDown', 'ArrowDown', 40);
        await key(bar, 'Enter', 'Enter', 13);
        await until('the choice stored', async () => (await peers.main.call('bar')).value?.note_template_id === 3);
        await until('the menu closed and the bar shrunk', () => bar.evaluate(
            `document.getElementById('template-menu').hidden && window.innerHeight === 132`));
        assert.equal(await bar.evaluate(`document.getElementById('template-label').textContent`), 'Hip review');
        if (target) {
            await until('the focus given back', async () => !(await bar.evaluate('document.hasFocus()'))
                && execFileSync('xdotool', ['getactivewindow']).toString().trim() === target.window);
        }
        // Escape while the menu is open closes it and keeps the dictation.
        await click(bar, '#template-button');
        await until('the menu open again', () => bar.evaluate('window.innerHeight === 440 && document.hasFocus()'));
        execFileSync('xdotool', ['key', 'Escape']);
        await until('the menu closed by Escape', () => bar.evaluate(
            `document.getElementById('template-menu').hidden && window.innerHeight === 132`));
        assert.equal(await bar.evaluate(`document.getElementById('bar').dataset.status`), 'listening');
        const log = peers.program.log();
        assert.equal(log.split('template picker opened').length - 1, 2, log);
        assert.equal(log.split('template picker closed').length - 1, 2, log);
    });

    test('a tap of the shortcut finishes: the paste, or the copy offer', async () => {
        execFileSync('xdotool', ['key', 'Control_R']);
        await until('the finish', () => bar.evaluate(`window.__statuses.includes('processing')`));
        const end = await until('the paste or the offer', () => bar.evaluate(`(() => {
            const s = document.getElementById('bar').dataset.status;
            return s === 'pasted' || s === 'idle' ? s : null;
        })()`), 30000);
        if (target) {
            // Laid out under the chosen template by the service, pasted into the window in front.
            await until('the paste', () => target.texts.includes('Hello world.'));
        }
        if (end === 'idle') {
            return; // the keyboard was in a text field: the bar closes at once
        }
        assert.equal(await bar.evaluate(`document.getElementById('copy-label').textContent`), 'Copy');
        await screenshot(bar, 'bar-copy-offer.png');
        await click(bar, '#copy');
        await until('"Copied"', () => bar.evaluate(`document.getElementById('copy-label').textContent === 'Copied'`));
        await until('the copy logged', () =>
            peers.program.log().includes('copied the last dictation to the clipboard from the bar'));
    });

    // The statuses the bar shows from now on, and whether the pill and the timer are up.
    const mark = () => bar.evaluate('window.__statuses.length');
    const since = (at) => bar.evaluate(`window.__statuses.slice(${at})`);
    const templated = () => bar.evaluate(`(() => {
        const pill = !document.getElementById('picker').hidden;
        const timer = !document.getElementById('timer').hidden;
        return pill === timer ? pill : 'mixed';
    })()`);

    test('a held shortcut dictates without templates: neither the pill nor the timer shows', async () => {
        const at = await mark();
        execFileSync('xdotool', ['keydown', 'Control_R']);
        try {
            await until('"Recording"', async () => (await since(at)).includes('listening'));
            await until('the view of a held dictation', async () => (await templated()) === false);
        } finally {
            execFileSync('xdotool', ['keyup', 'Control_R']);
        }
        await until('the finish', async () => (await since(at)).includes('processing'));
    });

    test('a double tap of the shortcut starts a latched dictation: the pill and the timer are back', async () => {
        await until('the last dictation over', async () =>
            ['idle', 'pasted'].includes(await bar.evaluate(`document.getElementById('bar').dataset.status`)), 30000);
        const at = await mark();
        execFileSync('xdotool', ['key', '--delay', '120', 'Control_R', 'Control_R']);
        await until('"Recording"', async () => (await since(at)).includes('listening'));
        await until('the view of a latched dictation', async () => (await templated()) === true);
        execFileSync('xdotool', ['key', 'Control_R']);
        await until('the finish', async () => (await since(at)).includes('processing'));
    });
});
