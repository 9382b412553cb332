// The dictation bar's window shape on X11, read from the X server: without a compositing manager the
// window is shaped to the page's visible parts (bubble, bar, menu) so that no black box is drawn around
// them; with one or without, clicks beside the parts reach the window below (its input shape). Screenshots
// of the bar as the screen shows it, with and without a compositor, go under the build folder.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { after, before, describe, test } from 'node:test';

import { dictatingProgram, said, watchStatuses } from './dictation.mjs';
import { grabWindow, until } from './harness.mjs';

const SHAPE = process.env.ORVANE_WINDOW_SHAPE;

const shapeOf = (id) => JSON.parse(execFileSync(SHAPE, [id]).toString());
const covers = (rects, x, y) => rects.some(([rx, ry, w, h]) => x >= rx && y >= ry && x < rx + w && y < ry + h);
const extents = (rects) => rects.length === 0 ? null : [
    Math.min(...rects.map((r) => r[0])), Math.min(...rects.map((r) => r[1])),
    Math.max(...rects.map((r) => r[0] + r[2])), Math.max(...rects.map((r) => r[1] + r[3])),
];

// The parts the page shows now, in window pixels (the scale is 1 under Xvfb), grown to whole pixels.
const partsOnPage = (bar) => bar.evaluate(`['preview', 'bar', 'template-menu']
    .map((id) => document.getElementById(id))
    .filter((el) => !el.hidden)
    .map((el) => [el.id, el.getBoundingClientRect()])
    .map(([id, r]) => ({ id, left: Math.floor(Math.max(0, r.left)), top: Math.floor(Math.max(0, r.top)),
        right: Math.ceil(Math.min(innerWidth, r.right)), bottom: Math.ceil(Math.min(innerHeight, r.bottom)) }))
    .filter((r) => r.right > r.left && r.bottom > r.top)`);

// Waits until the window's input shape (and, without a compositor, its drawn shape) is the page's parts:
// their extents equal, the middle of each part inside, and a pixel of the window beside them outside.
async function shapedLike(bar, id, what) {
    let last;
    try {
        return await until(what, async () => {
            const parts = await partsOnPage(bar);
            const shape = shapeOf(id);
            last = { parts, shape };
            const want = extents(parts.map((p) => [p.left, p.top, p.right - p.left, p.bottom - p.top]));
            const kinds = shape.compositing ? ['input'] : ['input', 'bounding'];
            const ok = kinds.every((kind) => {
                const got = extents(shape[kind]);
                return JSON.stringify(got) === JSON.stringify(want) &&
                    parts.every((p) => covers(shape[kind], (p.left + p.right) >> 1, (p.top + p.bottom) >> 1)) &&
                    !covers(shape[kind], 1, 1) && !covers(shape[kind], shape.size[0] - 2, 1);
            });
            return ok && { parts, shape };
        });
    } catch (e) {
        throw new Error(`${e.message}; last seen ${JSON.stringify(last)}`);
    }
}

// The window's ancestor that is a child of the root: the window manager's frame around it.
function topLevel(id) {
    for (let window = Number(id); ;) {
        const tree = execFileSync('xwininfo', ['-tree', '-id', String(window)]).toString();
        const root = Number(tree.match(/Root window id: (0x[0-9a-f]+)/)[1]);
        const parent = Number(tree.match(/Parent window id: (0x[0-9a-f]+)/)[1]);
        if (parent === root) {
            return window;
        }
        window = parent;
    }
}

// Whether the pointer at a point of the bar window is over the bar (its frame), or over what is below.
function barTakesPointerAt(id, x, y) {
    const geometry = Object.fromEntries(execFileSync('xdotool', ['getwindowgeometry', '--shell', id]).toString()
        .trim().split('\n').map((line) => line.split('=')));
    execFileSync('xdotool', ['mousemove', String(Number(geometry.X) + x), String(Number(geometry.Y) + y)]);
    const at = Object.fromEntries(execFileSync('xdotool', ['getmouselocation', '--shell']).toString()
        .trim().split('\n').map((line) => line.split('=')));
    return Number(at.WINDOW) === topLevel(id);
}

describe('the bar window\'s shape', { skip: !SHAPE && 'orvane-window-shape was not built' }, () => {
    let peers;
    let bar;
    let id;
    let compositor;

    before(async () => {
        // Transcribing takes a while, so that the collapsed bar can be looked at.
        const slow = (path) => ({ method: 'POST', path, default: { delay_head_ms: 4000,
            json: { transcript: 'hello world', text: 'Hello world.' } } });
        peers = await dictatingProgram([said('Patient reports', false, 4)], {
            routes: [slow('/api/v1/dictation/transcribe'), slow('/api/v1/dictation/format')],
        });
        bar = peers.bar;
        await watchStatuses(bar);
        id = execFileSync('xdotool', ['search', '--sync', '--name', '^Orvane Dictation$']).toString().trim()
            .split('\n')[0];
    });
    after(async () => {
        compositor?.kill();
        await peers?.program.stop();
        await peers?.service.stop();
        await peers?.recogniser.stop();
    });

    const status = () => bar.evaluate(`document.getElementById('bar').dataset.status`);

    async function openPicker() {
        await bar.evaluate(`document.getElementById('template-button').click()`);
        await until('the bar grown for the menu', () => bar.evaluate('window.innerHeight === 440'));
    }

    async function closePicker() {
        await bar.evaluate(`document.getElementById('template-button').click()`);
        await until('the bar shrunk', () => bar.evaluate('window.innerHeight === 132'));
    }

    test('without a compositor: drawn and clicked only where the page shows', async () => {
        assert.equal(shapeOf(id).compositing, false);
        assert.deepEqual(await peers.main.call('start_dictation'), { ok: true, value: null });
        await until('"Recording"', async () => (await status()) === 'listening');
        const { parts, shape } = await shapedLike(bar, id, 'the window shaped to the bar');
        assert.deepEqual(shape.size, [830, 132]);
        // The pill's rounded ends: its corner pixel is left out, its middle is in.
        const pill = parts.at(-1);
        assert.equal(covers(shape.bounding, pill.left, pill.top), false, JSON.stringify(shape));
        grabWindow(id, 'bar-shaped-recording.png');

        // The pointer beside the bar is over whatever is below it, not over the bar.
        assert.equal(barTakesPointerAt(id, 3, 3), false);
        assert.equal(barTakesPointerAt(id, (pill.left + pill.right) >> 1, (pill.top + pill.bottom) >> 1), true);
    });

    test('without a compositor: the shape follows the picker open and closed', async () => {
        await openPicker();
        const { parts } = await shapedLike(bar, id, 'the window shaped to the bar and its menu');
        assert.ok(parts.some((part) => part.id === 'template-menu'), JSON.stringify(parts));
        grabWindow(id, 'bar-shaped-picker.png');
        await closePicker();
        await shapedLike(bar, id, 'the window shaped to the bar again');
    });

    test('without a compositor: the shape follows the bar collapsed and expanded', async () => {
        const wide = extents((await shapedLike(bar, id, 'the expanded bar')).shape.bounding);
        assert.deepEqual(await peers.main.call('stop_dictation', { deliver: true }), { ok: true, value: null });
        await until('collapsed', () => bar.evaluate(`document.getElementById('bar').dataset.collapsed === 'true'`));
        // Collapsing animates the width: wait until the bar stands still, then for the shape.
        await until('the collapse done', async () => {
            const a = JSON.stringify(await partsOnPage(bar));
            await new Promise((resolve) => setTimeout(resolve, 400));
            return a === JSON.stringify(await partsOnPage(bar));
        });
        const narrow = extents((await shapedLike(bar, id, 'the collapsed bar')).shape.bounding);
        assert.ok(narrow[2] - narrow[0] < wide[2] - wide[0], `${narrow} within ${wide}`);
        grabWindow(id, 'bar-shaped-collapsed.png');
        await until('the dictation over', async () => ['pasted', 'idle'].includes(await status()), 30000);
        if (await status() === 'pasted') {
            await shapedLike(bar, id, 'the expanded bar with the copy offer');
        }
    });

    test('with a compositor: drawn whole, clicked only where the page shows; shaped again when it goes',
        async (t) => {
        try {
            execFileSync('sh', ['-c', 'command -v xcompmgr']);
        } catch {
            t.skip('xcompmgr is not installed');
            return;
        }
        await until('the last dictation over', async () => ['pasted', 'idle'].includes(await status()), 30000);
        compositor = spawn('xcompmgr', [], { stdio: 'ignore' });
        await until('the compositor running', () => shapeOf(id).compositing);
        await until('the whole window drawn as the compositor came, with no new report from the page', () => {
            const shape = shapeOf(id);
            return JSON.stringify(shape.bounding) === JSON.stringify([[0, 0, ...shape.size]]);
        });

        assert.deepEqual(await peers.main.call('start_dictation'), { ok: true, value: null });
        await until('"Recording"', async () => (await status()) === 'listening');
        await openPicker();
        let { shape } = await shapedLike(bar, id, 'the input shaped to the bar and its menu');
        assert.deepEqual(shape.bounding, [[0, 0, 830, 440]], 'the compositor draws the whole window');
        await closePicker();
        ({ shape } = await shapedLike(bar, id, 'the input shaped to the bar'));
        assert.deepEqual(shape.bounding, [[0, 0, 830, 132]]);
        assert.equal(barTakesPointerAt(id, 3, 3), false);
        grabWindow(id, 'bar-composited-recording.png');

        compositor.kill();
        await until('the compositor gone', () => !shapeOf(id).compositing);
        await shapedLike(bar, id, 'the window shaped again once the compositor is gone');
        await peers.main.call('stop_dictation', { deliver: false });
    });
});
