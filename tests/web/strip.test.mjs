// The control strip page: its buttons' requests, its width, theme and controls state from the seed and
// the page functions, its notice, and its drag region.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { openPage } from './harness.mjs';

const VIEWPORT = { width: 1280, height: 40 };
const DARK = 'rgb(23, 28, 36)';
const LIGHT = 'rgb(255, 255, 255)';

async function strip(options = {}) {
    const p = await openPage('strip.html', { viewport: VIEWPORT, clock: false, ...options });
    // The requests the page makes by navigating to the program's scheme, as the browser reports them.
    p.requests = [];
    p.page.on('request', (r) => {
        if (r.url().startsWith('orvane-desktop:')) {
            p.requests.push(r.url());
        }
    });
    return p;
}

const look = (p) => p.page.evaluate(() => {
    const shown = (selector) => getComputedStyle(document.querySelector(selector)).display !== 'none';
    return {
        width: document.body.dataset.width,
        theme: document.documentElement.dataset.theme,
        controls: document.body.dataset.controls,
        widthTitle: document.getElementById('width').title,
        widthLabel: document.getElementById('width').getAttribute('aria-label'),
        background: getComputedStyle(document.body).backgroundColor,
        scheme: getComputedStyle(document.documentElement).colorScheme,
        wideIcon: shown('#width .when-wide'),
        narrowIcon: shown('#width .when-narrow'),
        windowButtons: shown('.window-controls'),
        padding: getComputedStyle(document.querySelector('.strip')).paddingLeft,
    };
});

const SEED = { restoresNext: 'true', theme: "'light'", controls: 'true' };

describe('control strip page', () => {
    test('without a seed it is wide, dark and leaves the window buttons to the system', async () => {
        const p = await strip();
        try {
            assert.deepEqual(await look(p), {
                width: 'wide', theme: 'dark', controls: 'system', widthTitle: 'Make this window narrower',
                widthLabel: 'Make this window narrower', background: DARK, scheme: 'dark', wideIcon: true,
                narrowIcon: false, windowButtons: false, padding: '78px',
            });
            assert.deepEqual(await p.commands(), [], 'the strip calls no command');
            assert.deepEqual(await p.listeners(), [], 'and listens to no event');
            await p.screenshot('strip-system-dark');
        } finally {
            await p.close();
        }
    });

    test('the seed gives the narrow state, the light palette and the page\'s own window buttons', async () => {
        const p = await strip({ seed: SEED });
        try {
            assert.deepEqual(await look(p), {
                width: 'narrow', theme: 'light', controls: 'own', widthTitle: 'Back to full width',
                widthLabel: 'Back to full width', background: LIGHT, scheme: 'light', wideIcon: false,
                narrowIcon: true, windowButtons: true, padding: '8px',
            });
            await p.screenshot('strip-narrow-light');
        } finally {
            await p.close();
        }
    });

    test('each button asks for its action and the page stays as it was', async () => {
        // A page per press: the browser stops handing a page's requests of an unknown scheme on after two.
        const presses = [['#settings', 'settings'], ['#width', 'width'], ['#minimize', 'minimize'],
            ['#maximize', 'maximize'], ['#close', 'close'], ['#width svg.when-wide', 'width']];
        for (const [selector, action] of presses) {
            const p = await strip({ seed: { ...SEED, restoresNext: 'false', theme: "'dark'" } });
            try {
                // A press on an icon is a press on its button (the icon takes no pointer events).
                await p.page.click(selector, { noWaitAfter: true, force: selector.includes('svg') });
                await p.until(`the request of ${selector}`, () => p.requests.length > 0);
                assert.deepEqual(p.requests, [`orvane-desktop://window/${action}`]);
                assert.equal(await p.page.evaluate(() => location.pathname), '/strip.html');
                assert.equal((await look(p)).width, 'wide', 'a click alone changes nothing in the page');
                assert.deepEqual(await p.commands(), []);
                if (action === 'close') {
                    await p.screenshot('strip-own-dark');
                }
            } finally {
                await p.close();
            }
        }
    });

    test('the page functions set the width state and the theme', async () => {
        const p = await strip({ seed: SEED });
        try {
            await p.pageFunction('__orvaneWidth', false);
            assert.equal((await look(p)).widthTitle, 'Make this window narrower');
            await p.pageFunction('__orvaneWidth', true);
            assert.equal((await look(p)).width, 'narrow');
            for (const [theme, background] of [['dark', DARK], ['light', LIGHT], [null, DARK], ['emerald', DARK]]) {
                await p.pageFunction('__orvaneTheme', theme);
                assert.equal((await look(p)).background, background, String(theme));
            }
            assert.equal(await p.page.evaluate(() => document.documentElement.dataset.theme), 'emerald');
        } finally {
            await p.close();
        }
    });

    test('a notice shows as text, hidden until there is one', async () => {
        const p = await strip({ seed: SEED });
        try {
            const notice = () => p.page.evaluate(() => {
                const n = document.getElementById('notice');
                return { hidden: n.hidden, text: n.textContent, elements: n.children.length };
            });
            assert.deepEqual(await notice(), { hidden: true, text: '', elements: 0 });
            const text = 'Saved <b>report</b>.txt in /home/ann/Downloads';
            await p.pageFunction('__orvaneNotice', text);
            assert.deepEqual(await notice(), { hidden: false, text, elements: 0 });
        } finally {
            await p.close();
        }
    });

    test('only a press on the free part of the strip drags the window', async () => {
        const p = await strip({ seed: SEED });
        try {
            await p.page.mouse.click(300, 20);
            await p.drain();
            assert.deepEqual((await p.calls()).map((c) => c.command), ['window:start_dragging']);
            await p.clearCalls();
            for (const selector of ['#settings', '#minimize', '.window-controls']) {
                const box = await p.page.locator(selector).boundingBox();
                await p.page.mouse.move(box.x + 2, box.y + box.height / 2);
                await p.page.mouse.down();
                await p.page.mouse.up();
            }
            await p.drain();
            assert.deepEqual(await p.calls(), [], 'no drag from a button or the button group');
        } finally {
            await p.close();
        }
    });

    test('every button is labelled by its title and its icons are hidden from assistive technology', async () => {
        const p = await strip();
        try {
            const buttons = await p.page.evaluate(() => [...document.querySelectorAll('button')].map((b) => ({
                id: b.id, type: b.type, title: b.title, label: b.getAttribute('aria-label'),
                icons: [...b.querySelectorAll('svg')].every((s) => s.getAttribute('aria-hidden') === 'true'),
            })));
            assert.deepEqual(buttons.map((b) => [b.id, b.title]), [
                ['settings', 'Orvane desktop settings'], ['width', 'Make this window narrower'],
                ['minimize', 'Minimise'], ['maximize', 'Maximise'], ['close', 'Close'],
            ]);
            assert.ok(buttons.every((b) => b.type === 'button' && b.label === b.title && b.icons));
            assert.equal(await p.page.title(), 'Orvane controls');
        } finally {
            await p.close();
        }
    });
});
