// The harness itself: the program's policy is in force, the stand-in answers as the native side does,
// registrations can be held back, and time moves only when the test says so.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { deferred, never, openPage, reject, value } from './harness.mjs';

const invoke = (p, command, args) =>
    p.page.evaluate(([c, a]) => {
        window.__result = undefined;
        window.__ORVANE_INTERNALS__.invoke(c, a).then(
            (v) => { window.__result = { ok: true, v }; },
            (e) => { window.__result = { ok: false, e }; },
        );
    }, [command, args]);
const result = (p) => p.page.evaluate(() => window.__result);

describe('page harness', () => {
    test('serves the page under the program policy', async () => {
        const p = await openPage('index.html');
        try {
            const policy = await p.page.evaluate(() =>
                document.head.firstElementChild?.getAttribute('http-equiv') === 'Content-Security-Policy');
            assert.ok(policy, 'the policy is the first element of the head');
            await p.page.evaluate(() => {
                const script = document.createElement('script');
                script.textContent = 'window.__ran = true;';
                document.head.append(script);
            });
            await p.until('the refusal', async () => (await p.problems()).length > 0);
            assert.equal(await p.page.evaluate(() => window.__ran), undefined);
        } finally {
            await p.context.close();
        }
    });

    test('answers commands as scripted, through the real page interface', async () => {
        const p = await openPage('index.html', {
            answers: { bar: value({ a: 1 }), hide_overlay: reject('no bar'), copy_dictation: deferred(), restart_app: never(),
                templates: [value(1), value(2)] },
        });
        try {
            await invoke(p, 'bar', { x: undefined, y: 2 });
            await p.drain();
            assert.deepEqual(await result(p), { ok: true, v: { a: 1 } });
            assert.deepEqual((await p.calls('bar')).at(-1).args, { y: 2 }, 'arguments arrive as JSON, as the native side reads them');
            await invoke(p, 'hide_overlay');
            await p.drain();
            assert.deepEqual(await result(p), { ok: false, e: 'no bar' });
            await invoke(p, 'Bar');
            await p.drain();
            assert.deepEqual(await result(p), { ok: false, e: 'Command Bar not found' });
            await invoke(p, 'toggle_pause');
            await p.drain();
            assert.deepEqual(await result(p), { ok: true, v: null }, 'a command without an answer resolves null');
            const taken = [];
            for (let i = 0; i < 3; i++) {
                await invoke(p, 'templates');
                await p.drain();
                taken.push((await result(p)).v);
            }
            assert.deepEqual(taken, [1, 2, 2], 'a list of answers is taken in turn, the last one repeating');
            await invoke(p, 'copy_dictation');
            await p.drain();
            assert.equal(await result(p), undefined);
            assert.equal(await p.openDeferred('copy_dictation'), 1);
            await p.settle('copy_dictation', value(true));
            assert.deepEqual(await result(p), { ok: true, v: true });
            await invoke(p, 'restart_app');
            await p.drain();
            assert.equal(await result(p), undefined);
        } finally {
            await p.close();
        }
    });

    test('holds registrations back, loses events sent meanwhile, and moves time only on a tick', async () => {
        const signedOut = { signed_in: false, email: null, full_name: null, base_url: 'https://app.orvane.ai',
            onboarding_complete: false, ai_cleanup: true, sounds: true, theme: 'dark', save_dictations: true,
            start_at_login: false, double_tap_ms: 400, hold_ms: 350,
            hotkey: { key: 'ControlRight', modifiers: [], label: 'Right Ctrl', types_text: false, unavailable: false } };
        const p = await openPage('index.html', { listenDelay: { 'app://navigate': 'held' }, answers: { account: value(signedOut) } });
        try {
            await p.until('the held registration', async () => (await p.calls('event:listen')).length === 4);
            assert.deepEqual(await p.listeners(), ['dictation://bar', 'update://progress', 'update://failed']);
            assert.equal(await p.emit('app://navigate', 'settings'), 0);
            assert.equal(await p.releaseListen('app://navigate'), 1);
            await p.drain();
            assert.equal(await p.emit('app://navigate', 'sign-in'), 1);

            await p.page.evaluate(() => {
                window.__ticks = 0;
                setInterval(() => window.__ticks++, 1000);
            });
            await new Promise((ok) => setTimeout(ok, 50));
            assert.equal(await p.page.evaluate(() => window.__ticks), 0);
            await p.tick(3000);
            assert.equal(await p.page.evaluate(() => window.__ticks), 3);
        } finally {
            await p.close();
        }
    });
});
