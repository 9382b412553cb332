// The dictation bar page in a real engine against a scripted native side, on a fake clock: the status
// table, the wave, the timer, the live words, the copy offer, the template picker and the orb.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';

import { closeBrowser, deferred, openPage, reject, value } from './harness.mjs';

const BAR = { width: 830, height: 132 };

const VIEW = {
    templates: [
        { id: 1, name: 'SOAP note', folder_id: null },
        { id: 4, name: '<img src=x onerror="window.__owned=1">Follow-up', folder_id: null },
        { id: 2, name: 'Knee review', folder_id: 10 },
        { id: 3, name: 'Hip review', folder_id: 11 },
        { id: 5, name: 'Looped', folder_id: 20 },
    ],
    folders: [
        { id: 10, name: 'Orthopaedics', parent_id: null },
        { id: 11, name: 'Hips', parent_id: 10 },
        { id: 12, name: 'Empty', parent_id: null },
        { id: 20, name: 'Loop A', parent_id: 21 },
        { id: 21, name: 'Loop B', parent_id: 20 },
    ],
    note_template_id: 1,
    template_applies: true,
};

after(closeBrowser);

async function bar(options = {}) {
    const p = await openPage('overlay.html', {
        viewport: BAR,
        ...options,
        answers: { bar: value(VIEW), ...options.answers },
    });
    await p.drain();
    return p;
}

// What the bar shows, in one read.
function look(p) {
    return p.page.evaluate(() => {
        const $ = (id) => document.getElementById(id);
        const heights = [...document.querySelectorAll('#wave span')].map((s) => parseFloat(s.style.height));
        return {
            status: $('bar').dataset.status,
            label: $('status').textContent,
            menu: !$('template-menu').hidden,
            bubble: $('preview').hidden ? null : {
                tone: $('preview').dataset.tone,
                final: $('preview-final').textContent,
                interim: $('preview-interim').textContent,
            },
            timer: $('timer').textContent,
            wave: heights.every((h) => h === 2) ? 'floor' : 'live',
            collapsed: $('bar').dataset.collapsed === 'true',
            orb: !$('orb').hidden,
            copy: getComputedStyle($('copy')).display !== 'none',
            // The parts of the bar that its status takes out of the layout.
            gone: ['timer', 'wave', 'picker', 'discard', 'status'].filter((id) => getComputedStyle($(id)).display === 'none'),
        };
    });
}

const state = (p, status, message) => p.emit('dictation://state', message === undefined ? { status } : { status, message });

async function levels(p, list) {
    for (const level of list) {
        await p.emit('dictation://level', level);
    }
}

async function openMenu(p) {
    await p.page.click('#template-button');
    await p.drain();
    assert.equal((await look(p)).menu, true);
}

describe('load', () => {
    test('registers the five events in order, then loads the bar record', async () => {
        const p = await bar();
        try {
            assert.deepEqual(await p.listeners(), ['dictation://level', 'dictation://state', 'dictation://bar',
                'dictation://close-picker', 'dictation://interim']);
            assert.deepEqual(await p.commands(), ['bar']);
            const shown = await look(p);
            assert.equal(shown.status, 'preparing');
            assert.equal(shown.label, 'Connecting…');
            assert.equal(shown.timer, '0:00');
            assert.equal(await p.page.locator('#wave span').count(), 12);
            assert.equal(await p.page.textContent('#template-label'), 'SOAP note');
        } finally {
            await p.close();
        }
    });
});

describe('status', () => {
    // From a busy bar: listening for 3 s with live levels, words in the bubble and the menu open.
    async function busy() {
        const p = await bar();
        await state(p, 'listening');
        await p.tick(3000);
        await levels(p, [0.1, 0.2, 0.3]);
        await p.emit('dictation://interim', { text: 'knee', interim: 'pain' });
        await openMenu(p);
        await p.clearCalls();
        return p;
    }

    const words = { tone: '', final: 'knee', interim: ' pain' };
    // While pasted only the label and the copy offer show; while listening the label gives way to the wave.
    const PASTED_GONE = ['timer', 'wave', 'picker', 'discard'];
    const cases = [
        ['preparing', undefined, { menu: false, label: 'Starting…', bubble: null, timer: '0:00', wave: 'floor', runs: false }],
        ['listening', undefined, { menu: true, label: 'Recording', bubble: words, timer: '0:03', wave: 'live', runs: true, gone: ['status'] }],
        ['paused', undefined, { menu: true, label: 'Paused', bubble: words, timer: '0:03', wave: 'floor', runs: false }],
        ['processing', undefined, { menu: false, label: 'Transcribing…', bubble: null, timer: '0:03', wave: 'live', runs: false, collapsed: true }],
        ['processing', 'Finishing…', { menu: false, label: 'Finishing…', bubble: null, timer: '0:03', wave: 'live', runs: false, collapsed: true }],
        ['pasted', undefined, { menu: false, label: 'Done', bubble: words, timer: '0:03', wave: 'live', runs: false, copy: true, gone: PASTED_GONE }],
        ['error', '<b>Bad</b> gateway', { menu: false, label: '', bubble: { tone: 'error', final: '<b>Bad</b> gateway', interim: '' }, timer: '0:03', wave: 'live', runs: false }],
        ['error', undefined, { menu: false, label: '', bubble: words, timer: '0:03', wave: 'live', runs: false }],
        ['idle', undefined, { menu: false, label: '', bubble: null, timer: '0:00', wave: 'floor', runs: false }],
    ];
    for (const [status, message, want] of cases) {
        test(`${status}${message ? ` "${message}"` : ''} from a busy bar`, async () => {
            const p = await busy();
            try {
                await state(p, status, message);
                const shown = await look(p);
                assert.equal(shown.status, status);
                assert.equal(shown.menu, want.menu);
                assert.equal(shown.label, want.label);
                assert.deepEqual(shown.bubble, want.bubble);
                assert.equal(shown.timer, want.timer);
                assert.equal(shown.wave, want.wave);
                assert.equal(shown.collapsed, want.collapsed ?? false);
                assert.equal(shown.orb, want.collapsed ?? false);
                assert.equal(shown.copy, want.copy ?? false);
                assert.deepEqual(shown.gone, want.gone ?? []);
                assert.equal(await p.page.$('#preview b'), null, 'outside text is never markup');
                await p.tick(2000);
                assert.equal((await look(p)).timer, want.runs ? '0:05' : want.timer);
                const closes = (await p.calls('set_picker_open')).map((c) => c.args);
                assert.deepEqual(closes, want.menu ? [] : [{ open: false }]);
                const reloads = (await p.commands()).filter((c) => c === 'bar').length;
                assert.equal(reloads, status === 'preparing' || status === 'listening' ? 1 : 0);
            } finally {
                await p.close();
            }
        });
    }

    test('an error bubble goes with any later status but an error with a message', async () => {
        for (const [status, message, stays] of [['listening'], ['paused'], ['pasted'], ['error'], ['error', 'Again', true]]) {
            const p = await bar();
            try {
                await state(p, 'error', 'The recogniser is unavailable');
                await state(p, status, message);
                assert.equal((await look(p)).bubble?.tone === 'error', stays ?? false, `${status} ${message}`);
            } finally {
                await p.close();
            }
        }
    });

    test('a collapsed bar stays collapsed on a second "processing" and expands on any other status', async () => {
        const p = await bar();
        try {
            await state(p, 'processing');
            await state(p, 'processing');
            assert.equal((await look(p)).collapsed, true);
            const widths = await p.page.evaluate(() => [...document.querySelectorAll('.controls')].map((g) => g.style.width));
            assert.deepEqual(widths, ['0px', '0px']);
            await state(p, 'pasted');
            const shown = await look(p);
            assert.equal(shown.collapsed, false);
            assert.equal(shown.orb, false);
            assert.equal(shown.copy, true);
            assert.deepEqual(await p.page.evaluate(() => [...document.querySelectorAll('.controls')].map((g) => g.style.width)), ['', '']);
        } finally {
            await p.close();
        }
    });

    test('a click closes a finished or failed bar, except on a button; while listening it does nothing', async () => {
        const p = await bar();
        try {
            await state(p, 'listening');
            await p.page.click('#wave');
            await state(p, 'error', 'No microphone');
            await p.page.click('#preview'); // the bubble lies outside the bar
            await p.page.click('#template-button');
            await p.drain();
            assert.deepEqual((await p.commands()).filter((c) => c === 'hide_overlay'), []);
            await p.page.click('#wave');
            await state(p, 'pasted');
            await p.page.click('#status');
            await p.drain();
            assert.deepEqual((await p.commands()).filter((c) => c === 'hide_overlay'), ['hide_overlay', 'hide_overlay']);
        } finally {
            await p.close();
        }
    });
});

describe('level wave', () => {
    test('heights for each level, the newest on the right; a level that is not a number draws the floor', async () => {
        const p = await bar();
        try {
            // null is what a NaN level becomes on its way through JSON.
            const cases = [[-1, 2], [0, 2], [0.1, 2 + 28 * Math.sqrt(0.32)], [0.3125, 30], [5, 30], [null, 2], ['loud', 2]];
            for (const [level, px] of cases) {
                await p.emit('dictation://level', level);
                const heights = await p.page.evaluate(() => [...document.querySelectorAll('#wave span')].map((s) => s.style.height));
                assert.ok(!heights.some((h) => h.includes('NaN')), heights.join());
                assert.ok(Math.abs(parseFloat(heights[11]) - px) < 1e-3, `${level}: ${heights[11]}`);
            }
            const heights = await p.page.evaluate(() => [...document.querySelectorAll('#wave span')].map((s) => parseFloat(s.style.height)));
            assert.equal(heights[9], 30); // 5, two events back
            assert.ok(Math.abs(heights[7] - 17.839) < 1e-3, String(heights[7]));
            await state(p, 'paused');
            assert.equal((await look(p)).wave, 'floor');
        } finally {
            await p.close();
        }
    });
});

describe('timer', () => {
    test('paused time is not counted; minutes are neither padded nor bounded; "preparing" resets', async () => {
        const p = await bar();
        try {
            await state(p, 'listening');
            await p.tick(10000);
            await state(p, 'paused');
            await p.tick(5000);
            await state(p, 'listening');
            await p.tick(3000);
            assert.equal((await look(p)).timer, '0:13');
            await state(p, 'preparing');
            assert.equal((await look(p)).timer, '0:00');
            await state(p, 'listening');
            await p.tick(59900);
            assert.equal((await look(p)).timer, '0:59');
            await p.tick(100);
            assert.equal((await look(p)).timer, '1:00');
            await p.tick(4440000);
            assert.equal((await look(p)).timer, '75:00');
        } finally {
            await p.close();
        }
    });

    test('renders four times a second, so the count shown is never more than 250 ms late', async () => {
        const p = await bar();
        try {
            // 750 ms counted before a pause: the next second is due 250 ms into the resumed listening.
            await state(p, 'listening');
            await p.tick(750);
            await state(p, 'paused');
            await state(p, 'listening');
            await p.page.evaluate(() => {
                window.__renders = 0;
                new MutationObserver((records) => { window.__renders += records.length; })
                    .observe(document.getElementById('timer'), { childList: true, characterData: true, subtree: true });
            });
            await p.tick(250);
            assert.equal((await look(p)).timer, '0:01');
            await p.tick(750);
            assert.equal(await p.page.evaluate(() => window.__renders), 4);
        } finally {
            await p.close();
        }
    });

    test('a dictation without templates hides the timer and the pill', async () => {
        const p = await bar({ answers: { bar: [value(VIEW), value({ ...VIEW, template_applies: false })] } });
        try {
            await state(p, 'preparing');
            assert.equal(await p.page.isVisible('#timer'), false);
            assert.equal(await p.page.isVisible('#picker'), false);
            await p.answer('bar', value(VIEW));
            await p.emit('dictation://bar');
            assert.equal(await p.page.isVisible('#timer'), true);
            assert.equal(await p.page.isVisible('#picker'), true);
        } finally {
            await p.close();
        }
    });
});

describe('live words', () => {
    for (const [event, shown] of [
        [{ text: 'hello', interim: 'wor' }, { final: 'hello', interim: ' wor' }],
        [{ text: '', interim: 'wor' }, { final: '', interim: 'wor' }],
        [{ text: 'hello', interim: '' }, { final: 'hello', interim: '' }],
        [{ text: '<i>x</i>', interim: '<script>1</script>' }, { final: '<i>x</i>', interim: ' <script>1</script>' }],
        [{ text: '', interim: '' }, null],
    ]) {
        test(`${JSON.stringify(event)}`, async () => {
            const p = await bar();
            try {
                await state(p, 'error', 'Lost');
                await p.emit('dictation://interim', event);
                const bubble = (await look(p)).bubble;
                assert.deepEqual(bubble, shown && { tone: '', ...shown });
                assert.equal(await p.page.$('#preview i, #preview script'), null);
            } finally {
                await p.close();
            }
        });
    }
});

describe('copy offer', () => {
    const rim = (p) => p.page.evaluate(() => Number(document.getElementById('copy').style.getPropertyValue('--copy-left')));

    test('copied: "Copied", the full rim, then hide_overlay after 900 ms', async () => {
        const p = await bar({ answers: { copy_dictation: value(true) } });
        try {
            await state(p, 'pasted');
            await p.tick(2500);
            assert.ok(Math.abs((await rim(p)) - 0.5) < 0.02, String(await rim(p)));
            await p.page.click('#copy');
            await p.drain();
            assert.equal(await p.page.textContent('#copy-label'), 'Copied');
            assert.equal(await p.page.getAttribute('#copy', 'data-copied'), 'true');
            assert.equal(await rim(p), 1);
            await p.tick(899);
            assert.deepEqual((await p.commands()).filter((c) => c === 'hide_overlay'), []);
            await p.tick(1);
            assert.deepEqual((await p.commands()).filter((c) => c === 'hide_overlay'), ['hide_overlay']);
            await p.tick(5000);
            assert.equal(await rim(p), 1, 'the sweep stopped');
        } finally {
            await p.close();
        }
    });

    test('the sweep runs down to nothing in 5 s and the page leaves the closing to the engine', async () => {
        const p = await bar();
        try {
            await state(p, 'pasted');
            await p.tick(6000);
            assert.equal(await rim(p), 0);
            assert.deepEqual((await p.commands()).filter((c) => c === 'hide_overlay'), []);
        } finally {
            await p.close();
        }
    });

    for (const [name, answer] of [['nothing kept', value(false)], ['a rejection', reject('the clipboard is busy')]]) {
        test(`${name}: hide_overlay at once, Copy stays disabled until the next offer`, async () => {
            const p = await bar({ answers: { copy_dictation: answer } });
            const logged = [];
            p.page.on('console', (m) => logged.push(m.text()));
            try {
                await state(p, 'pasted');
                await p.page.click('#copy');
                await p.drain();
                assert.deepEqual((await p.commands()).filter((c) => c !== 'bar'), ['copy_dictation', 'hide_overlay']);
                assert.equal(await p.page.isDisabled('#copy'), true);
                assert.equal(await p.page.textContent('#copy-label'), 'Copy');
                if ('reject' in answer) {
                    assert.ok(logged.some((l) => l.startsWith('copy_dictation failed')), logged.join('\n'));
                }
                await state(p, 'pasted');
                assert.equal(await p.page.isDisabled('#copy'), false);
            } finally {
                await p.close();
            }
        });
    }

    test('a double click makes one call', async () => {
        const p = await bar({ answers: { copy_dictation: deferred() } });
        try {
            await state(p, 'pasted');
            await p.page.dblclick('#copy');
            await p.drain();
            assert.equal((await p.calls('copy_dictation')).length, 1);
            await p.settle('copy_dictation', value(true));
            assert.equal(await p.page.textContent('#copy-label'), 'Copied');
        } finally {
            await p.close();
        }
    });

    test('discard sends stop_dictation with deliver false and nothing else', async () => {
        const p = await bar();
        try {
            await state(p, 'listening');
            await p.clearCalls();
            await p.page.click('#discard');
            await p.drain();
            assert.deepEqual(await p.calls(), [{ command: 'stop_dictation', args: { deliver: false } }]);
        } finally {
            await p.close();
        }
    });
});

describe('template picker', () => {
    const rows = (p) => p.page.evaluate(() => [...document.querySelectorAll('#template-list li')].map((li) =>
        li.classList.contains('folder')
            ? `[${li.querySelector('.folder-name').textContent} ${li.querySelector('.folder-count').textContent}]`
            : `${li.dataset.active === 'true' ? '>' : ' '}${li.querySelector('.item-name').textContent}`
              + `${li.getAttribute('aria-selected') === 'true' ? ' *' : ''}`));
    const opens = async (p) => (await p.calls('set_picker_open')).map((c) => c.args.open);

    test('lists the tree, names as text, the current template selected and active', async () => {
        const p = await bar();
        try {
            await state(p, 'listening');
            await openMenu(p);
            assert.deepEqual(await rows(p), [' Plain dictation', '>SOAP note *',
                ' <img src=x onerror="window.__owned=1">Follow-up', '[Orthopaedics 2]', ' Knee review', '[Hips 1]',
                ' Hip review']);
            assert.equal(await p.page.evaluate(() => window.__owned), undefined);
            assert.equal(await p.page.getAttribute('#template-button', 'aria-expanded'), 'true');
            await p.screenshot('bar-picker-open');
        } finally {
            await p.close();
        }
    });

    test('folder names are set as text, in the list and in the pill\'s tooltip', async () => {
        const name = '<b onmouseover="window.__owned=1">Orthopaedics</b>';
        const folders = VIEW.folders.map((f) => (f.id === 10 ? { ...f, name } : f));
        const p = await bar({ answers: { bar: value({ ...VIEW, folders, note_template_id: 2 }) } });
        try {
            assert.equal(await p.page.getAttribute('#template-button', 'title'), `${name} / Knee review`);
            await state(p, 'listening');
            await openMenu(p);
            assert.ok((await rows(p)).includes(`[${name} 2]`), (await rows(p)).join('\n'));
            assert.equal(await p.page.$('#template-list b'), null);
        } finally {
            await p.close();
        }
    });

    test('every opening and every way of closing makes one call each', async () => {
        const closings = {
            'a choice': (p) => p.page.click('#template-list li.item >> nth=2'),
            'Escape in the search field': (p) => p.page.press('#template-search', 'Escape'),
            'the engine\'s Escape': (p) => p.emit('dictation://close-picker'),
            'a press outside': (p) => p.page.mouse.click(5, 5),
            'the pill again': (p) => p.page.click('#template-button'),
            'a status': (p) => state(p, 'processing'),
        };
        for (const [name, close] of Object.entries(closings)) {
            const p = await bar();
            try {
                await state(p, 'listening');
                await openMenu(p);
                await close(p);
                await p.drain();
                await p.emit('dictation://close-picker'); // closed already: nothing more
                assert.deepEqual(await opens(p), [true, false], name);
                assert.equal((await look(p)).menu, false, name);
            } finally {
                await p.close();
            }
        }
    });

    test('a drag on the bar\'s own background leaves the menu open', async () => {
        const p = await bar();
        try {
            await state(p, 'listening');
            await openMenu(p);
            const box = await p.page.locator('#bar').boundingBox();
            await p.page.mouse.click(box.x + 3, box.y + box.height / 2);
            await p.drain();
            assert.ok((await p.commands()).includes('window:start_dragging'));
            assert.equal((await look(p)).menu, true);
        } finally {
            await p.close();
        }
    });

    test('the search field takes the focus once the engine answers, and again 80 ms later', async () => {
        const p = await bar({ answers: { set_picker_open: deferred() } });
        try {
            await state(p, 'listening');
            await p.page.click('#template-button');
            await p.drain();
            const focused = () => p.page.evaluate(() => document.activeElement?.id ?? null);
            assert.notEqual(await focused(), 'template-search');
            await p.settle('set_picker_open', value(null));
            assert.equal(await focused(), 'template-search');
            await p.page.evaluate(() => document.activeElement.blur());
            await p.tick(80);
            assert.equal(await focused(), 'template-search');
        } finally {
            await p.close();
        }
    });

    test('a refused opening leaves the menu open without the focus', async () => {
        const p = await bar({ answers: { set_picker_open: reject('creating the dictation bar') } });
        try {
            await state(p, 'listening');
            await openMenu(p);
            await p.tick(100);
            assert.notEqual(await p.page.evaluate(() => document.activeElement?.id ?? null), 'template-search');
        } finally {
            await p.close();
        }
    });

    test('the keyboard: arrows stop at the ends, a query keeps or resets the active item, Enter chooses', async () => {
        const p = await bar();
        try {
            await state(p, 'listening');
            await openMenu(p);
            const active = async () => (await rows(p)).find((r) => r.startsWith('>'));
            await p.page.press('#template-search', 'ArrowUp');
            await p.page.press('#template-search', 'ArrowUp');
            assert.equal(await active(), '>Plain dictation');
            for (let i = 0; i < 9; i++) {
                await p.page.press('#template-search', 'ArrowDown');
            }
            assert.equal(await active(), '>Hip review');
            await p.page.type('#template-search', 'rev');
            assert.equal(await active(), '>Hip review', 'still listed');
            await p.page.fill('#template-search', 'soap');
            assert.equal(await active(), '>Plain dictation', 'not listed: the first item');
            await p.page.fill('#template-search', '  ORTHO');
            assert.deepEqual(await rows(p), ['>Plain dictation', '[Orthopaedics 2]', ' Knee review', '[Hips 1]', ' Hip review']);
            await p.page.press('#template-search', 'ArrowDown');
            await p.page.press('#template-search', 'Enter');
            await p.drain();
            assert.deepEqual((await p.calls('set_template')).map((c) => c.args), [{ noteTemplateId: 2 }]);
            assert.equal(await p.page.textContent('#template-label'), 'Knee review');
            assert.equal(await p.page.getAttribute('#template-button', 'title'), 'Orthopaedics / Knee review');
        } finally {
            await p.close();
        }
    });

    test('a query matching nothing shows the note; Enter then chooses plain dictation', async () => {
        const p = await bar();
        try {
            await state(p, 'listening');
            await openMenu(p);
            await p.page.fill('#template-search', 'zzz');
            assert.deepEqual(await rows(p), ['>Plain dictation']);
            assert.equal(await p.page.isVisible('#template-empty'), true);
            await p.page.press('#template-search', 'Enter');
            await p.drain();
            assert.deepEqual((await p.calls('set_template')).map((c) => c.args), [{ noteTemplateId: null }]);
            assert.equal(await p.page.textContent('#template-label'), 'Plain dictation');
            assert.equal(await p.page.getAttribute('#template-button', 'title'), 'Note template');
        } finally {
            await p.close();
        }
    });

    test('collapsed folders stay collapsed across closings and views, and open while a query is typed', async () => {
        const p = await bar();
        try {
            await state(p, 'listening');
            await openMenu(p);
            await p.page.click('.folder-head >> text=Orthopaedics');
            assert.deepEqual((await rows(p)).slice(3), ['[Orthopaedics 2]']);
            assert.equal(await p.page.getAttribute('.folder-head', 'aria-expanded'), 'false');
            await p.page.press('#template-search', 'Escape');
            await p.emit('dictation://bar');
            await openMenu(p);
            assert.deepEqual((await rows(p)).slice(3), ['[Orthopaedics 2]']);
            await p.page.fill('#template-search', 'knee');
            assert.deepEqual(await rows(p), ['>Plain dictation', '[Orthopaedics 1]', ' Knee review']);
            await p.page.fill('#template-search', '');
            assert.deepEqual((await rows(p)).slice(3), ['[Orthopaedics 2]']);
        } finally {
            await p.close();
        }
    });

    test('the current template inside a collapsed folder leaves plain dictation active on opening', async () => {
        const p = await bar({ answers: { bar: value({ ...VIEW, note_template_id: 3 }) } });
        try {
            await state(p, 'listening');
            await openMenu(p);
            await p.page.click('.folder-head >> text=Orthopaedics');
            await p.page.press('#template-search', 'Escape');
            await openMenu(p);
            assert.deepEqual(await rows(p), ['>Plain dictation', ' SOAP note',
                ' <img src=x onerror="window.__owned=1">Follow-up', '[Orthopaedics 2]']);
        } finally {
            await p.close();
        }
    });

    test('a template in a folder cycle shows no "undefined"; an unknown id shows plain dictation', async () => {
        for (const [id, label, title] of [[5, 'Looped', 'Looped'], [404, 'Plain dictation', 'Note template']]) {
            const p = await bar({ answers: { bar: value({ ...VIEW, note_template_id: id }) } });
            try {
                assert.equal(await p.page.textContent('#template-label'), label);
                assert.equal(await p.page.getAttribute('#template-button', 'title'), title);
                await state(p, 'listening');
                await openMenu(p);
                assert.equal((await rows(p)).filter((r) => r.endsWith(' *')).length, 0);
            } finally {
                await p.close();
            }
        }
    });

    test('the menu stands 8 px above the bar, its right edge on the pill\'s, measured once at opening', async () => {
        const p = await bar();
        try {
            await state(p, 'listening');
            await openMenu(p);
            const at = () => p.page.evaluate(() => {
                const menu = document.getElementById('template-menu').getBoundingClientRect();
                const pill = document.getElementById('template-button').getBoundingClientRect();
                const bar = document.getElementById('bar').getBoundingClientRect();
                return { right: Math.round(menu.right - pill.right), gap: Math.round(bar.top - menu.bottom),
                    fromBottom: Math.round(innerHeight - menu.bottom) };
            });
            const first = await at();
            assert.deepEqual([first.right, first.gap], [0, 8]);
            // The engine grows the window upwards: the menu keeps its place from the bottom-right corner.
            await p.page.setViewportSize({ width: 830, height: 440 });
            assert.equal((await at()).fromBottom, first.fromBottom);
            await p.screenshot('bar-picker-grown');
        } finally {
            await p.close();
        }
    });
});

describe('orb', () => {
    // Counts the frames drawn and the frame requests the page makes from now on.
    const count = (p) => p.page.evaluate(() => {
        window.__draws = 0;
        window.__requests = 0;
        const clear = CanvasRenderingContext2D.prototype.clearRect;
        CanvasRenderingContext2D.prototype.clearRect = function (...args) {
            window.__draws += 1;
            return clear.apply(this, args);
        };
        const request = window.requestAnimationFrame;
        window.requestAnimationFrame = (fn) => {
            window.__requests += 1;
            return request(fn);
        };
    });
    const counts = (p) => p.page.evaluate(() => ({ draws: window.__draws, requests: window.__requests }));
    const inked = (p) => p.page.evaluate(() => {
        const c = document.getElementById('orb');
        const pixels = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        return pixels.some((v, i) => i % 4 === 3 && v > 0);
    });

    test('with reduced motion every collapse draws the one still frame and asks for no frames', async () => {
        const p = await bar();
        try {
            await count(p);
            await state(p, 'processing');
            await p.tick(1000);
            assert.deepEqual(await counts(p), { draws: 1, requests: 0 });
            assert.equal(await inked(p), true);
            await state(p, 'idle');
            await state(p, 'processing');
            assert.deepEqual(await counts(p), { draws: 2, requests: 0 });
        } finally {
            await p.close();
        }
    });

    test('animated: frames while collapsed, one request at a time, none after the expansion', async () => {
        const p = await bar();
        try {
            await p.page.emulateMedia({ reducedMotion: 'no-preference' });
            await p.page.reload();
            await p.drain();
            await count(p);
            await state(p, 'processing');
            await state(p, 'processing');
            assert.equal((await counts(p)).requests, 1);
            await p.tick(500);
            const running = await counts(p);
            assert.ok(running.draws >= 20, JSON.stringify(running));
            assert.equal(running.requests, running.draws + 1);
            await p.screenshot('bar-transcribing');
            await state(p, 'pasted');
            await p.tick(500);
            assert.equal((await counts(p)).draws, running.draws);
        } finally {
            await p.close();
        }
    });

    test('the bitmap follows the device pixel ratio, capped at 2', async () => {
        const p = await bar();
        try {
            const cdp = await p.context.newCDPSession(p.page);
            for (const [ratio, side] of [[1, 20], [1.5, 30], [3, 40]]) {
                await cdp.send('Emulation.setDeviceMetricsOverride', { ...BAR, deviceScaleFactor: ratio, mobile: false });
                await p.page.reload();
                await p.drain();
                const size = await p.page.evaluate(() => {
                    const c = document.getElementById('orb');
                    return [c.width, c.height];
                });
                assert.deepEqual(size, [side, side], `ratio ${ratio}`);
            }
        } finally {
            await p.close();
        }
    });
});

describe('the window\'s shape', () => {
    // The parts the page shows, as it lays them out, grown to whole pixels: what each report must hold.
    const shown = (p) => p.page.evaluate(() => ['preview', 'bar', 'template-menu']
        .map((id) => document.getElementById(id))
        .filter((el) => !el.hidden)
        .map((el) => {
            const r = el.getBoundingClientRect();
            const left = Math.max(0, Math.floor(r.left));
            const top = Math.max(0, Math.floor(r.top));
            return [left, top, Math.min(innerWidth, Math.ceil(r.right)) - left,
                Math.min(innerHeight, Math.ceil(r.bottom)) - top];
        }));
    const lastShape = async (p) => (await p.calls('set_bar_shape')).at(-1)?.args.parts;
    // The page reports at the rendering step after a change of layout: wait for the report of what shows.
    const reported = async (p) => {
        const deadline = Date.now() + 10000;
        for (;;) {
            await p.drain();
            const parts = await lastShape(p);
            const want = await shown(p);
            if (parts && JSON.stringify(parts.map((part) => part.slice(0, 4))) === JSON.stringify(want)) {
                return parts;
            }
            if (Date.now() > deadline) {
                assert.deepEqual(parts?.map((part) => part.slice(0, 4)), want, 'the last report is not what shows');
            }
            await new Promise((resolve) => setTimeout(resolve, 50));
        }
    };

    test('reported at load, with the bubble, with the menu and after it; not again when nothing moved', async () => {
        const p = await bar();
        try {
            const [pill] = await reported(p);
            assert.equal(pill[4], pill[3] / 2, 'the pill\'s ends are half circles');

            await state(p, 'listening');
            await p.emit('dictation://interim', { text: 'Patient reports', interim: 'knee' });
            const withBubble = await reported(p);
            assert.equal(withBubble.length, 2);
            assert.equal(withBubble[0][4], 14);

            await openMenu(p);
            assert.equal((await reported(p)).length, 3);
            await p.page.keyboard.press('Escape');
            await p.drain();
            assert.equal((await reported(p)).length, 2);

            // Nothing changed, nothing sent.
            const count = (await p.calls('set_bar_shape')).length;
            await p.emit('dictation://level', 0.2);
            await p.drain();
            assert.equal((await p.calls('set_bar_shape')).length, count);
        } finally {
            await p.close();
        }
    });

    test('a refused report is sent again at the next change', async () => {
        const p = await bar({ answers: { set_bar_shape: reject('invalid args') } });
        try {
            await p.drain();
            const first = (await p.calls('set_bar_shape')).length;
            assert.ok(first >= 1);
            await p.answer('set_bar_shape', value(null));
            // Nothing on the bar changes, yet the refused shape goes out again.
            await p.page.evaluate(() => window.dispatchEvent(new Event('resize')));
            await p.drain();
            const sent = await p.calls('set_bar_shape');
            assert.equal(sent.length, first + 1, 'the refused shape was not sent again');
            assert.deepEqual(sent.at(-1).args, sent.at(-2).args);
            await state(p, 'listening');
            await p.emit('dictation://interim', { text: 'Patient', interim: '' });
            await reported(p);
            assert.ok((await p.calls('set_bar_shape')).length > first);
        } finally {
            await p.close();
        }
    });
});
