// The main page: views and routes, theme, polling, sign-in, onboarding and settings.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { deferred, openPage, reject, value } from './harness.mjs';

const RIGHT_CTRL = { key: 'ControlRight', modifiers: [], label: 'Right Ctrl', types_text: false, unavailable: false };

function accountView(over = {}) {
    return {
        signed_in: true, email: 'ada@clinic.example', full_name: 'Ada Byron', base_url: 'https://app.orvane.ai',
        onboarding_complete: true, ai_cleanup: true, sounds: true, theme: 'dark', save_dictations: true,
        start_at_login: false, hotkey: RIGHT_CTRL, double_tap_ms: 400, hold_ms: 350, ...over,
    };
}
const SIGNED_OUT = accountView({ signed_in: false, email: null, full_name: null, onboarding_complete: false });
const NOT_ONBOARDED = accountView({ onboarding_complete: false });
const READY = accountView();
const UP_TO_DATE = { available: false, version: '0.1.17', current_version: '0.1.17', notes: null, installing: false, error: null };

const report = (over = {}) => ({ microphone: 'granted', accessibility: 'not_required', platform: 'linux', needs_restart: false, ...over });
const MICS = { devices: [{ id: 'pulseaudio:desk', name: 'Desk mic', is_default: true }], selected: null, selected_name: null, missing: false };
const CHORDS = [{ id: 'ContextMenu', name: 'Menu' }, { id: 'F9', name: 'F9' }, { id: 'KeyA', name: 'A' }];

const ANSWERS = {
    account: value(READY), permissions: value(report()), microphones: value(MICS), chord_keys: value(CHORDS),
    templates: value({ templates: [], folders: [], note_template_id: null, loaded: true }),
    update_status: value(UP_TO_DATE),
    open_webapp: reject('the Orvane window is not built into this version yet'),
};

async function open(answers = {}, options = {}) {
    const p = await openPage('index.html', { ...options, answers: { ...ANSWERS, ...answers } });
    await p.until('the page to start', async () => (await p.listeners()).length === 4 && (await p.calls('account')).length > 0);
    await p.drain();
    return p;
}

const shown = (p) => p.page.evaluate(() => [...document.querySelectorAll('main > section')].filter((s) => !s.hidden).map((s) => s.id));
const text = (p, selector) => p.page.evaluate((s) => document.querySelector(s).textContent, selector);
const isHidden = (p, selector) => p.page.evaluate((s) => document.querySelector(s).closest('[hidden]') !== null, selector);
const theme = (p) => p.page.evaluate(() => document.documentElement.dataset.theme);
const count = async (p, command) => (await p.calls(command)).length;
// The calls of these commands alone, in order.
const only = async (p, ...names) => (await p.commands()).filter((c) => names.includes(c));
const SIGN_IN_ORDER = ['update_preferences', 'sign_in', 'verify_code', 'account', 'hide_main', 'open_webapp'];

async function withPage(answers, options, body) {
    const p = await open(answers, options);
    try {
        await body(p);
    } finally {
        await p.close();
    }
}

describe('main page shell', () => {
    test('lands each route by the account', async () => {
        const table = [
            [SIGNED_OUT, 'view-sign-in', { 'sign-in': 'view-sign-in', onboarding: 'view-sign-in', settings: 'view-sign-in', update: 'view-update' }],
            [NOT_ONBOARDED, 'view-onboarding', { 'sign-in': 'view-sign-in', onboarding: 'view-onboarding', settings: 'view-onboarding', update: 'view-update' }],
            [READY, 'view-settings', { 'sign-in': 'view-sign-in', onboarding: 'view-onboarding', settings: 'view-settings', update: 'view-update' }],
        ];
        for (const [account, first, routes] of table) {
            await withPage({ account: value(account) }, {}, async (p) => {
                assert.deepEqual(await shown(p), [first], `${account.signed_in}/${account.onboarding_complete} at load`);
                for (const [route, view] of Object.entries(routes)) {
                    await p.emit('app://navigate', route);
                    assert.deepEqual(await shown(p), [view], `${account.signed_in}/${account.onboarding_complete} ${route}`);
                }
            });
        }
    });

    test('registers its four listeners one after another, in order, and only then reads the account', async () => {
        const p = await openPage('index.html', { answers: ANSWERS, listenDelay: { 'dictation://bar': 'held' } });
        try {
            await p.until('the first registration', async () => (await count(p, 'event:listen')) > 0);
            await p.drain();
            assert.deepEqual((await p.calls('event:listen')).map((c) => c.args.event), ['dictation://bar']);
            assert.equal(await count(p, 'account'), 0);
            await p.releaseListen('dictation://bar');
            await p.until('the account', async () => (await count(p, 'account')) > 0);
            assert.deepEqual(await p.listeners(), ['dictation://bar', 'update://progress', 'update://failed', 'app://navigate']);
        } finally {
            await p.close();
        }
    });

    test('a rejected account during a route keeps the view', async () => {
        await withPage({}, {}, async (p) => {
            await p.answer('account', reject('gone'));
            await p.emit('app://navigate', 'sign-in');
            assert.deepEqual(await shown(p), ['view-settings']);
        });
    });

    test('themes by override, account and the colour scheme', async () => {
        // seed (script source), account theme, colour scheme, then the theme shown
        const table = [
            [null, 'dark', 'light', 'dark'],
            [null, 'light', 'dark', 'light'],
            [null, 'system', 'light', 'light'],
            [null, 'system', 'dark', 'dark'],
            ["'light'", 'dark', 'dark', 'light'],
            ["'dark'", 'light', 'light', 'dark'],
            ["'dark'", 'system', 'light', 'dark'],
            ['null', 'system', 'light', 'light'],
        ];
        for (const [seed, accountTheme, colorScheme, expected] of table) {
            await withPage({ account: value(accountView({ theme: accountTheme })) },
                { colorScheme, seed: seed === null ? undefined : { theme: seed } }, async (p) => {
                    assert.equal(await theme(p), expected, `seed ${seed}, account ${accountTheme}, ${colorScheme}`);
                });
        }
    });

    test('follows the colour scheme at once only without an override', async () => {
        await withPage({ account: value(accountView({ theme: 'system' })) }, { colorScheme: 'light', seed: { theme: "'light'" } }, async (p) => {
            await p.setColorScheme('dark');
            assert.equal(await theme(p), 'light', 'the site told light');
            await p.pageFunction('__orvaneTheme', null);
            assert.equal(await theme(p), 'dark', 'null hands the theme back to the account');
            await p.setColorScheme('light');
            assert.equal(await theme(p), 'light');
            await p.pageFunction('__orvaneTheme', 'dark');
            await p.setColorScheme('dark');
            await p.setColorScheme('light');
            assert.equal(await theme(p), 'dark');
            await p.pageFunction('__orvaneTheme', 'system');
            assert.equal(await theme(p), 'light', 'only dark and light override');
        });
    });

    test('polls permissions only while onboarding or settings shows and the window can be seen', async () => {
        await withPage({ account: value(NOT_ONBOARDED) }, {}, async (p) => {
            await p.clearCalls();
            await p.tick(4500);
            assert.equal(await count(p, 'permissions'), 3);
            assert.equal(await count(p, 'microphones'), 0, 'the microphones only while settings shows');
            await p.setVisible(false);
            await p.clearCalls();
            await p.tick(6000);
            assert.deepEqual(await p.commands(), [], 'a hidden window is not polled');
            await p.setVisible(true);
            await p.tick(1500);
            assert.equal(await count(p, 'permissions'), 1);

            await p.answer('account', value(READY));
            await p.emit('app://navigate', 'settings');
            await p.emit('app://navigate', 'settings');
            await p.clearCalls();
            await p.tick(1500);
            assert.deepEqual((await p.commands()).sort(), ['microphones', 'permissions'], 'one timer for two showings');

            await p.emit('app://navigate', 'sign-in');
            await p.clearCalls();
            await p.tick(6000);
            assert.deepEqual(await p.commands(), []);
        });
    });

    test('refreshes on window focus what the view shows', async () => {
        await withPage({}, {}, async (p) => {
            await p.clearCalls();
            await p.focusWindow();
            assert.deepEqual((await p.commands()).sort(), ['microphones', 'permissions']);
            await p.emit('app://navigate', 'sign-in');
            await p.clearCalls();
            await p.focusWindow();
            assert.deepEqual(await p.commands(), []);
        });
    });
});

describe('sign-in', () => {
    test('sends a code, then verifies it, then leaves for the web app without waiting for it', async () => {
        await withPage({ account: [value(SIGNED_OUT), value(NOT_ONBOARDED)], verify_code: value(NOT_ONBOARDED) }, {},
            async (p) => {
                assert.equal(await p.page.evaluate(() => document.activeElement?.id), 'sign-in-email');
                assert.equal(await text(p, '#sign-in-submit'), 'Send me a code');
                await p.page.fill('#sign-in-email', '  ada@clinic.example ');
                await p.page.click('#sign-in-submit');
                await p.drain();
                assert.deepEqual(await p.calls('request_code'), [{ command: 'request_code', args: { email: 'ada@clinic.example' } }]);
                assert.equal(await count(p, 'verify_code'), 0);
                assert.equal(await isHidden(p, '#sign-in-code'), false);
                assert.equal(await p.page.evaluate(() => document.activeElement?.id), 'sign-in-code');
                assert.equal(await text(p, '#sign-in-submit'), 'Sign in');

                await p.page.fill('#sign-in-code', ' 123456 ');
                await p.clearCalls();
                await p.page.click('#sign-in-submit');
                await p.drain();
                assert.deepEqual(await p.calls('verify_code'), [{ command: 'verify_code', args: { email: 'ada@clinic.example', code: '123456' } }]);
                assert.deepEqual(await only(p, ...SIGN_IN_ORDER), ['verify_code', 'account', 'hide_main', 'open_webapp']);
                assert.deepEqual((await p.calls('open_webapp'))[0].args, {});
                assert.deepEqual(await shown(p), ['view-onboarding']);
                assert.equal(await p.page.evaluate(() => document.getElementById('sign-in-submit').disabled), false,
                    'the rejected open_webapp leaves nothing waiting');
                assert.equal(await p.page.inputValue('#sign-in-code'), '', 'the code is forgotten once used');
                assert.equal(await isHidden(p, '#sign-in-error'), true);
            });
    });

    test('shows every rejection as given and enables the button again', async () => {
        await withPage({ account: value(SIGNED_OUT) }, {}, async (p) => {
            const cases = [
                ['code', 'request_code', 'Too many codes. Wait a minute, then <b>try</b> again.'],
                ['code', 'verify_code', 'That code is not right.'],
                ['password', 'sign_in', 'Invalid email or password'],
                ['password', 'update_preferences', 'could not save'],
            ];
            for (const [method, command, message] of cases) {
                await p.answer(command, reject(message));
                await p.page.click(`#sign-in-tabs [data-method="${method === 'code' ? 'password' : 'code'}"]`);
                await p.page.click(`#sign-in-tabs [data-method="${method}"]`);
                await p.page.fill('#sign-in-email', 'ada@clinic.example');
                if (method === 'password') {
                    await p.page.fill('#sign-in-password', ' secret ');
                }
                if (command === 'verify_code') {
                    await p.answer('request_code', value(null));
                    await p.page.click('#sign-in-submit');
                    await p.drain();
                    await p.page.fill('#sign-in-code', '654321');
                }
                if (command === 'update_preferences') {
                    await p.page.click('#sign-in-server-toggle');
                    await p.page.fill('#sign-in-server', 'https://eu.orvane.example');
                }
                await p.page.click('#sign-in-submit');
                await p.drain();
                assert.equal(await text(p, '#sign-in-error'), message, command);
                assert.equal(await isHidden(p, '#sign-in-error'), false, command);
                assert.equal(await p.page.evaluate(() => document.getElementById('sign-in-submit').disabled), false, command);
                assert.equal(await p.page.inputValue('#sign-in-email'), 'ada@clinic.example', command);
                if (command === 'verify_code') {
                    assert.equal(await p.page.inputValue('#sign-in-code'), '654321');
                    assert.equal(await isHidden(p, '#sign-in-code'), false);
                }
                if (command === 'update_preferences') {
                    assert.equal(await count(p, 'sign_in'), 1, 'no sign-in after a refused server change');
                    await p.page.fill('#sign-in-server', '');
                }
            }
            assert.deepEqual((await p.calls('sign_in'))[0].args, { email: 'ada@clinic.example', password: ' secret ' });
        });
    });

    test('sends a server change only over https, or http to this computer', async () => {
        await withPage({ account: value(SIGNED_OUT), update_preferences: value(SIGNED_OUT), sign_in: value(SIGNED_OUT) }, {}, async (p) => {
            await p.page.click('#sign-in-tabs [data-method="password"]');
            await p.page.click('#sign-in-server-toggle');
            assert.equal(await p.page.inputValue('#sign-in-server'), 'https://app.orvane.ai', 'opens with the current address');
            await p.page.fill('#sign-in-email', 'ada@clinic.example');
            const submitWith = async (server) => {
                await p.page.fill('#sign-in-password', 'pw');
                await p.page.fill('#sign-in-server', server);
                await p.clearCalls();
                await p.page.click('#sign-in-submit');
                await p.drain();
                return only(p, ...SIGN_IN_ORDER);
            };
            assert.deepEqual(await submitWith('http://orvane.example'), []);
            assert.match(await text(p, '#sign-in-error'), /^The server address must start with https:\/\//);
            assert.deepEqual(await submitWith(' https://app.orvane.ai '), ['sign_in', 'account', 'hide_main', 'open_webapp']);
            assert.equal(await p.page.inputValue('#sign-in-password'), '', 'the password is forgotten once used');
            assert.deepEqual(await submitWith('http://127.0.0.1:8080'), ['update_preferences', 'sign_in', 'account', 'hide_main', 'open_webapp']);
            assert.deepEqual((await p.calls('update_preferences'))[0].args, { patch: { base_url: 'http://127.0.0.1:8080' } });
            await p.page.fill('#sign-in-server', 'https://typed.example');
            await p.page.click('#sign-in-server-toggle');
            assert.equal(await isHidden(p, '#sign-in-server'), true);
            await p.page.click('#sign-in-server-toggle');
            assert.equal(await p.page.inputValue('#sign-in-server'), 'https://app.orvane.ai');
        });
    });

    test('a malformed server address left in the closed field opens it with the reason', async () => {
        await withPage({ account: value(SIGNED_OUT) }, {}, async (p) => {
            await p.page.click('#sign-in-tabs [data-method="password"]');
            await p.page.click('#sign-in-server-toggle');
            await p.page.fill('#sign-in-server', 'eu orvane example');
            await p.page.click('#sign-in-server-toggle');
            assert.equal(await isHidden(p, '#sign-in-server'), true);
            await p.page.fill('#sign-in-email', 'ada@clinic.example');
            await p.page.fill('#sign-in-password', 'pw');
            await p.clearCalls();
            await p.page.click('#sign-in-submit');
            await p.drain();
            assert.equal(await isHidden(p, '#sign-in-server'), false);
            assert.equal(await p.page.inputValue('#sign-in-server'), 'eu orvane example', 'what was typed stays');
            assert.equal(await p.page.evaluate(() => document.activeElement?.id), 'sign-in-server');
            assert.match(await text(p, '#sign-in-error'), /^The server address must start with https:\/\//);
            assert.equal(await isHidden(p, '#sign-in-error'), false);
            assert.deepEqual(await p.commands(), []);
        });
    });

    test('switching tabs forgets a requested code', async () => {
        await withPage({ account: value(SIGNED_OUT) }, {}, async (p) => {
            await p.page.fill('#sign-in-email', 'ada@clinic.example');
            await p.page.click('#sign-in-submit');
            await p.drain();
            await p.page.click('#sign-in-tabs [data-method="password"]');
            assert.equal(await isHidden(p, '#sign-in-password'), false);
            assert.equal(await isHidden(p, '#sign-in-code'), true);
            await p.page.click('#sign-in-tabs [data-method="code"]');
            assert.equal(await text(p, '#sign-in-submit'), 'Send me a code');
            assert.equal(await isHidden(p, '#sign-in-code'), true);
            assert.equal(await p.page.evaluate(() => document.querySelectorAll('#form-sign-in [name]').length), 0,
                'no input has a name to put into an address');
        });
    });

    test('a sign-out forgets the code requested for the sign-in before it', async () => {
        await withPage({ account: [value(SIGNED_OUT), value(READY)], verify_code: value(READY), sign_out: value(SIGNED_OUT) }, {},
            async (p) => {
                await p.page.fill('#sign-in-email', 'ada@clinic.example');
                await p.page.click('#sign-in-submit');
                await p.drain();
                await p.page.fill('#sign-in-code', '123456');
                await p.page.click('#sign-in-submit');
                await p.drain();
                assert.deepEqual(await shown(p), ['view-settings']);
                await p.answer('account', value(SIGNED_OUT));
                await p.page.click('#sign-out');
                await p.drain();
                assert.deepEqual(await shown(p), ['view-sign-in']);
                assert.equal(await text(p, '#sign-in-submit'), 'Send me a code');
                assert.equal(await isHidden(p, '#sign-in-code'), true);
                await p.clearCalls();
                await p.page.click('#sign-in-submit');
                await p.drain();
                assert.deepEqual(await only(p, 'request_code', 'verify_code'), ['request_code']);
            });
    });

    test('a sign-out leaves no password or code in the form', async () => {
        await withPage({ sign_out: value(SIGNED_OUT) }, {}, async (p) => {
            await p.page.evaluate(() => {
                document.getElementById('sign-in-password').value = 'old password';
                document.getElementById('sign-in-code').value = '111111';
            });
            await p.answer('account', value(SIGNED_OUT));
            await p.page.click('#sign-out');
            await p.drain();
            assert.deepEqual(await shown(p), ['view-sign-in']);
            assert.equal(await p.page.inputValue('#sign-in-password'), '');
            assert.equal(await p.page.inputValue('#sign-in-code'), '');
        });
    });
});

describe('onboarding', () => {
    test('draws each permission report', async () => {
        // report, microphone pill, accessibility pill, button disabled, restart row, ready pill, summary
        const table = [
            [report(), 'Allowed', 'Not needed here', false, false, ['ok', 'Ready'], 'Microphone and shortcut access are in place.'],
            [report({ microphone: 'denied' }), 'Not allowed', 'Not needed here', true, false, ['denied', 'Needs permissions'],
                'Something still needs allowing — dictation will not start until it is.'],
            [report({ platform: 'macos', accessibility: 'not_determined' }), 'Allowed', 'Not asked yet', true, false,
                ['denied', 'Needs permissions'], 'Something still needs allowing — dictation will not start until it is.'],
            [report({ platform: 'macos', accessibility: 'granted', needs_restart: true }), 'Allowed', 'Allowed', false, true,
                ['denied', 'Restart needed'], 'Accessibility is allowed — restart Orvane so the shortcut starts working.'],
        ];
        for (const [answer, mic, access, disabled, restart, [pillState, pillText], summary] of table) {
            await withPage({ account: value(NOT_ONBOARDED), permissions: value(answer) }, {}, async (p) => {
                const name = JSON.stringify(answer);
                assert.equal(await text(p, '#step-mic .pill'), mic, name);
                assert.equal(await text(p, '#step-accessibility .pill'), access, name);
                assert.equal(await p.page.evaluate(() => document.getElementById('finish-onboarding').disabled), disabled, name);
                assert.equal(await isHidden(p, '#blocked-hint'), !disabled, name);
                assert.equal(await isHidden(p, '#restart-app'), !restart, name);
                assert.equal(await p.page.evaluate(() => document.getElementById('ready-pill').dataset.state), pillState, name);
                assert.equal(await text(p, '#ready-pill'), pillText, name);
                assert.equal(await text(p, '#permissions-summary'), summary, name);
                const micActions = await p.page.locator('#allow-mic').isVisible();
                assert.equal(micActions, answer.microphone !== 'granted', `${name}: microphone actions`);
            });
        }
    });

    test('names the operating system of the report', async () => {
        for (const [platform, name] of [['linux', 'Linux'], ['windows', 'Windows']]) {
            await withPage({ account: value(NOT_ONBOARDED), permissions: value(report({ platform })) }, {}, async (p) => {
                assert.equal(await text(p, '#accessibility-text'),
                    `${name} does not need an extra permission for the shortcut or for pasting.`);
                assert.equal(await isHidden(p, '#accessibility-hint'), true);
                assert.equal(await text(p, '#shortcut-shapes'), 'Pick a single Shift, Ctrl, or Alt, or Ctrl plus a key of your choice.');
            });
        }
    });

    test('"I\'m ready to dictate" finishes onboarding and shows settings', async () => {
        await withPage({ account: [value(NOT_ONBOARDED), value(READY)], finish_onboarding: value(READY) }, {}, async (p) => {
            await p.clearCalls();
            await p.page.click('#finish-onboarding');
            await p.drain();
            assert.deepEqual((await p.commands()).slice(0, 2), ['finish_onboarding', 'account']);
            assert.deepEqual(await shown(p), ['view-settings']);
            await p.screenshot('main-settings-dark');
        });
    });

    test('an onboarding action asks again, unless it was refused', async () => {
        await withPage({ account: value(NOT_ONBOARDED), permissions: value(report({ microphone: 'denied' })), request_microphone: reject('no') },
            {}, async (p) => {
                await p.clearCalls();
                await p.page.click('#open-mic-settings');
                await p.drain();
                assert.deepEqual(await p.calls(), [
                    { command: 'open_privacy_settings', args: { which: 'microphone' } },
                    { command: 'permissions', args: {} },
                ]);
                await p.clearCalls();
                await p.page.click('#allow-mic');
                await p.drain();
                assert.deepEqual(await p.commands(), ['request_microphone']);
                await p.screenshot('main-onboarding-dark');
            });
    });
});

describe('settings', () => {
    test('the shortcut picker shows the stored shortcut', async () => {
        // stored shortcut, key list value, chord chooser shown, chord select value
        const table = [
            [RIGHT_CTRL, 'ControlRight', false, ''],
            [{ key: 'F9', modifiers: ['ctrl'], label: 'Ctrl + F9', types_text: false, unavailable: false }, 'ctrl-combo', true, 'F9'],
            [{ key: 'KeyA', modifiers: [], label: 'A', types_text: true, unavailable: false }, '', false, ''],
        ];
        for (const [hotkey, pick, chord, key] of table) {
            await withPage({ account: value(accountView({ hotkey })) }, {}, async (p) => {
                await p.until('the chord keys', () => p.page.evaluate(() => document.getElementById('hotkey-key').options.length > 1));
                assert.equal(await p.page.inputValue('#hotkey-pick'), pick, hotkey.key);
                assert.equal(await isHidden(p, '#hotkey-key'), !chord, hotkey.key);
                assert.equal(await p.page.inputValue('#hotkey-key'), key, hotkey.key);
                assert.equal(await isHidden(p, '#hotkey-change'), true);
                assert.equal(await text(p, '#hotkey-current'), hotkey.label);
            });
        }
    });

    test('choosing from the picker saves one shortcut per choice', async () => {
        await withPage({ update_preferences: value(accountView({ hotkey: { ...RIGHT_CTRL, key: 'AltLeft', label: 'Left Alt' } })) }, {},
            async (p) => {
                await p.until('the chord keys', () => p.page.evaluate(() => document.getElementById('hotkey-key').options.length > 1));
                await p.page.selectOption('#hotkey-pick', 'ctrl-combo');
                await p.drain();
                assert.equal(await isHidden(p, '#hotkey-key'), false);
                assert.equal(await p.page.evaluate(() => document.activeElement?.id), 'hotkey-key');
                await p.page.selectOption('#hotkey-key', '');
                await p.drain();
                assert.equal(await count(p, 'update_preferences'), 0);
                await p.page.selectOption('#hotkey-pick', 'AltLeft');
                await p.drain();
                assert.deepEqual((await p.calls('update_preferences')).map((c) => c.args),
                    [{ patch: { hotkey: { key: 'AltLeft', modifiers: [] } } }]);
                assert.equal(await isHidden(p, '#hotkey-key'), true);
                await p.page.selectOption('#hotkey-pick', 'ctrl-combo');
                await p.page.selectOption('#hotkey-key', 'F9');
                await p.drain();
                assert.deepEqual((await p.calls('update_preferences')).at(-1).args, { patch: { hotkey: { key: 'F9', modifiers: ['ctrl'] } } });
                await p.tick(6000);
                assert.equal(await count(p, 'chord_keys'), 1, 'the key list is fetched once');
            });
    });

    test('the double-tap slider saves once when released, over the stored range', async () => {
        await withPage({ account: value(accountView({ double_tap_ms: 1200 })), update_preferences: value(accountView({ double_tap_ms: 300 })) }, {},
            async (p) => {
                assert.equal(await p.page.inputValue('#double-tap'), '1200', 'a stored 1200 is shown as it is');
                assert.equal(await text(p, '#double-tap-label'), '1200 ms between taps');
                await p.page.evaluate(() => {
                    const slider = document.getElementById('double-tap');
                    for (const v of ['500', '400', '300']) {
                        slider.value = v;
                        slider.dispatchEvent(new Event('input', { bubbles: true }));
                    }
                });
                assert.equal(await text(p, '#double-tap-label'), '300 ms between taps');
                assert.equal(await count(p, 'update_preferences'), 0);
                await p.page.evaluate(() => document.getElementById('double-tap').dispatchEvent(new Event('change', { bubbles: true })));
                await p.drain();
                assert.deepEqual((await p.calls('update_preferences')).map((c) => c.args), [{ patch: { double_tap_ms: 300 } }]);
                assert.equal(await p.page.evaluate(() => [document.getElementById('double-tap').min, document.getElementById('double-tap').max].join()),
                    '150,1200');
            });
    });

    test('the double-tap slider shows a stored value off its range or steps as it is, and moves back onto them', async () => {
        const slider = (p) => p.page.evaluate(() => {
            const el = document.getElementById('double-tap');
            return [el.value, el.min, el.max, el.step].join();
        });
        // stored, then the slider; the key pressed, then the slider and the value saved
        const table = [
            [50, '50,50,1200,50', 'ArrowRight', '150,150,1200,50', 150],
            [375, '375,150,1200,any', 'ArrowRight', '400,150,1200,50', 400],
            [375, '375,150,1200,any', 'ArrowLeft', '350,150,1200,50', 350],
            [2000, '2000,150,2000,50', 'ArrowLeft', '1200,150,1200,50', 1200],
        ];
        for (const [stored, shows, key, moved, saved] of table) {
            await withPage({ account: value(accountView({ double_tap_ms: stored })), update_preferences: reject('not saved') }, {},
                async (p) => {
                    assert.equal(await slider(p), shows, `${stored}`);
                    assert.equal(await text(p, '#double-tap-label'), `${stored} ms between taps`);
                    await p.page.focus('#double-tap');
                    await p.page.keyboard.press(key);
                    await p.drain();
                    assert.equal(await slider(p), moved, `${stored} ${key}`);
                    assert.equal(await text(p, '#double-tap-label'), `${saved} ms between taps`);
                    assert.deepEqual((await p.calls('update_preferences')).map((c) => c.args), [{ patch: { double_tap_ms: saved } }]);
                });
        }
    });

    test('the microphone list is rebuilt only when it changes', async () => {
        const desk = { id: 'pulseaudio:desk', name: 'Desk <b>mic</b>', is_default: true };
        const headset = { id: 'pulseaudio:headset', name: 'Headset', is_default: false };
        const plugged = { devices: [desk, headset], selected: headset.id, selected_name: 'Headset', missing: false };
        const unplugged = { devices: [desk], selected: headset.id, selected_name: 'Headset', missing: true };
        await withPage({ microphones: value(plugged) }, {}, async (p) => {
            const options = () => p.page.evaluate(() => [...document.getElementById('microphone').options].map((o) => [o.value, o.text]));
            assert.deepEqual(await options(), [['', 'Whatever my computer is using (Desk <b>mic</b>)'], [desk.id, desk.name], [headset.id, 'Headset']]);
            assert.equal(await p.page.inputValue('#microphone'), headset.id);
            await p.page.evaluate(() => { document.getElementById('microphone').options[1].dataset.kept = 'yes'; });
            await p.tick(4500);
            assert.equal(await count(p, 'microphones') >= 4, true);
            assert.equal(await p.page.evaluate(() => document.getElementById('microphone').options[1].dataset.kept), 'yes', 'not rebuilt');

            await p.answer('microphones', value(unplugged));
            await p.tick(1500);
            assert.deepEqual(await options(), [['', 'Whatever my computer is using (Desk <b>mic</b>)'], [desk.id, desk.name],
                [headset.id, 'Headset (not connected)']]);
            assert.equal(await p.page.inputValue('#microphone'), headset.id);
            assert.equal(await text(p, '#microphone-hint'),
                "That microphone isn't connected — dictations are recorded from your computer's own until it is back.");

            await p.answer('microphones', value(plugged));
            await p.tick(1500);
            assert.deepEqual((await options()).map(([, t]) => t).filter((t) => t.includes('not connected')), []);
            await p.answer('microphones', value({ devices: [], selected: null, selected_name: null, missing: false }));
            await p.page.selectOption('#microphone', '');
            await p.drain();
            assert.deepEqual((await p.calls('set_microphone')).map((c) => c.args), [{ id: null }]);
            assert.equal(await text(p, '#microphone-hint'), 'No microphone is connected.');
        });
    });

    test('templates are listed under their folder paths, a loop cut short', async () => {
        const templates = {
            templates: [
                { id: 1, name: 'SOAP', folder_id: 2 },
                { id: 2, name: 'Orphaned', folder_id: 3 },
                { id: 3, name: 'Looped', folder_id: 4 },
                { id: 4, name: 'Loose <i>note</i>', folder_id: null },
            ],
            folders: [
                { id: 1, name: 'A', parent_id: null }, { id: 2, name: 'B', parent_id: 1 },
                { id: 3, name: 'Lost', parent_id: 77 }, { id: 4, name: 'X', parent_id: 5 }, { id: 5, name: 'Y', parent_id: 4 },
            ],
            note_template_id: 1,
            loaded: true,
        };
        await withPage({ templates: value(templates) }, {}, async (p) => {
            const options = await p.page.evaluate(() => [...document.getElementById('template').options].map((o) => o.text));
            assert.deepEqual(options, ['Plain dictation', 'A / B / SOAP', 'Lost / Orphaned', 'Y / X / Looped', 'Loose <i>note</i>']);
            assert.equal(await p.page.inputValue('#template'), '1');
            assert.equal(await text(p, '#template-hint'), 'Used when you double-tap. Held dictations are always pasted as plain text.');
            await p.page.evaluate(() => {
                const select = document.getElementById('template');
                select.value = '';
                select.dispatchEvent(new Event('change'));
            });
            await p.drain();
            assert.deepEqual((await p.calls('set_template')).map((c) => c.args), [{ noteTemplateId: null }]);
        });
        await withPage({ account: value(accountView({ ai_cleanup: false })), templates: value({ ...templates, loaded: false }) }, {}, async (p) => {
            assert.equal(await p.page.evaluate(() => document.getElementById('template').disabled), true);
            assert.equal(await text(p, '#template-hint'), 'Turn cleanup on to lay dictations out under a template.');
        });
    });

    test('leaving settings during a capture cancels it once', async () => {
        await withPage({ permissions: value(report({ platform: 'macos' })), record_hotkey: deferred() }, {}, async (p) => {
            await p.page.click('#hotkey-change');
            await p.drain();
            assert.equal(await text(p, '#hotkey-change'), 'Cancel');
            assert.equal(await isHidden(p, '#hotkey-prompt'), false);
            await p.page.click('#review-permissions');
            await p.drain();
            await p.emit('app://navigate', 'sign-in');
            await p.emit('app://navigate', 'onboarding');
            assert.equal(await count(p, 'cancel_hotkey_capture'), 1);
            assert.equal(await text(p, '#hotkey-change'), 'Change shortcut');
            await p.settle('record_hotkey', value(null));
            assert.equal(await text(p, '#hotkey-change'), 'Change shortcut');
        });
    });

    test('a capture of a typing key warns and can be put back; a refused one shows why', async () => {
        const letter = { key: 'KeyA', modifiers: [], label: 'A', types_text: true, unavailable: false };
        await withPage({ permissions: value(report({ platform: 'macos' })), record_hotkey: deferred(),
            update_preferences: value(READY) }, {}, async (p) => {
            await p.page.click('#hotkey-change');
            await p.drain();
            await p.answer('account', value(accountView({ hotkey: letter })));
            await p.settle('record_hotkey', value(letter));
            assert.equal(await text(p, '#hotkey-warning-text'),
                'A types a character. Orvane never swallows your shortcut, so you will start a dictation every time you press it while typing.');
            assert.equal(await text(p, '#hotkey-current'), 'A');
            await p.page.click('#hotkey-put-back');
            await p.drain();
            assert.deepEqual((await p.calls('update_preferences')).map((c) => c.args), [{ patch: { hotkey: { key: 'ControlRight', modifiers: [] } } }]);
            assert.equal(await isHidden(p, '#hotkey-warning'), true);

            await p.page.click('#hotkey-change');
            await p.drain();
            await p.settle('record_hotkey', reject("Orvane doesn't recognise that key, so it can't follow you to your other computers. Try another one."));
            assert.equal(await text(p, '#hotkey-warning-text'),
                "Orvane doesn't recognise that key, so it can't follow you to your other computers. Try another one.");
            assert.equal(await isHidden(p, '#hotkey-put-back'), true);
            assert.equal(await text(p, '#hotkey-change'), 'Change shortcut');
        });
    });

    test('a capture whose account refresh fails shows the new key and leaves nothing unhandled', async () => {
        const f9 = { key: 'F9', modifiers: [], label: 'F9', types_text: false, unavailable: false };
        await withPage({ permissions: value(report({ platform: 'macos' })), record_hotkey: deferred() }, {}, async (p) => {
            await p.page.click('#hotkey-change');
            await p.drain();
            await p.answer('account', reject('the settings could not be read'));
            await p.settle('record_hotkey', value(f9));
            await p.drain();
            assert.equal(await text(p, '#hotkey-current'), 'F9');
            assert.equal(await text(p, '#try-key'), 'F9');
            assert.equal(await text(p, '#hotkey-change'), 'Change shortcut');
            assert.equal(await isHidden(p, '#hotkey-warning'), true);
            assert.equal(await text(p, '#account-line'), 'Ada Byron · ada@clinic.example', 'the rest of the record stays');
        });
    });

    test('writes what the account says, as text', async () => {
        const name = '<img src=x onerror="window.__hit = 1">Ada';
        await withPage({ account: value(accountView({ full_name: name, hotkey: { ...RIGHT_CTRL, unavailable: true, key: 'Lang9' } })) }, {},
            async (p) => {
                assert.equal(await text(p, '#account-line'), `${name} · ada@clinic.example`);
                assert.equal(await p.page.evaluate(() => document.querySelectorAll('#account-line *').length), 0);
                assert.equal(await text(p, '#hotkey-unavailable'),
                    "Your shortcut is Lang9, which this keyboard doesn't have. Orvane is listening for Right Ctrl here until you record a new one.");
                assert.equal(await text(p, '#hold-hint'), 'Held longer than 0.35s starts a dictation for as long as you hold it.');
                assert.equal(await text(p, '#try-key'), 'Right Ctrl');
            });
    });

    test('check boxes save their one preference', async () => {
        await withPage({ update_preferences: value(READY) }, {}, async (p) => {
            await p.page.click('#start-at-login');
            await p.page.click('#save-dictations');
            await p.page.click('#sounds');
            await p.drain();
            assert.deepEqual((await p.calls('update_preferences')).map((c) => c.args),
                [{ patch: { start_at_login: true } }, { patch: { save_dictations: false } }, { patch: { sounds: false } }]);
            assert.equal(await count(p, 'preview_sound'), 1);
            assert.equal(await p.page.isChecked('#start-at-login'), false, 'redrawn from the answer');
            await p.clearCalls();
            await p.page.click('#see-dictations');
            await p.drain();
            assert.deepEqual(await p.calls(), [{ command: 'hide_main', args: {} }, { command: 'open_webapp', args: { path: '/dictations' } }]);
            await p.clearCalls();
            await p.page.click('#close-window');
            await p.drain();
            assert.deepEqual(await p.calls(), [{ command: 'hide_main', args: {} }], '"Close window" only hides it');
        });
    });

    test('the theme select saves the theme and re-themes the page', async () => {
        await withPage({ update_preferences: value(accountView({ theme: 'light' })) }, {}, async (p) => {
            assert.equal(await theme(p), 'dark');
            await p.page.evaluate(() => {
                const select = document.getElementById('theme');
                select.value = 'light';
                select.dispatchEvent(new Event('change'));
            });
            await p.drain();
            assert.deepEqual((await p.calls('update_preferences')).map((c) => c.args), [{ patch: { theme: 'light' } }]);
            assert.equal(await theme(p), 'light');
        });
    });

    test('"dictation://bar" reloads the note templates while settings shows, and only then', async () => {
        const one = { templates: [{ id: 7, name: 'SOAP', folder_id: null }], folders: [], note_template_id: 7, loaded: true };
        await withPage({}, {}, async (p) => {
            await p.answer('templates', value(one));
            await p.clearCalls();
            await p.emit('dictation://bar');
            await p.drain();
            assert.deepEqual(await p.commands(), ['templates']);
            assert.equal(await p.page.inputValue('#template'), '7');
            await p.emit('app://navigate', 'onboarding');
            await p.drain();
            await p.clearCalls();
            await p.emit('dictation://bar');
            await p.drain();
            assert.deepEqual(await p.commands(), []);
        });
    });

    test('light look', async () => {
        await withPage({ account: value(accountView({ theme: 'light' })) }, { colorScheme: 'light' }, async (p) => {
            assert.equal(await theme(p), 'light');
            await p.screenshot('main-settings-light');
        });
        for (const scheme of ['dark', 'light']) {
            await withPage({ account: value(accountView({ ...SIGNED_OUT, theme: 'system' })) }, { colorScheme: scheme }, async (p) => {
                await p.screenshot(`main-sign-in-${scheme}`);
            });
        }
    });
});

describe('update view', () => {
    const status = (over = {}) => ({ ...UP_TO_DATE, ...over });
    const OFFERED = status({ available: true, version: '0.1.18', notes: 'Faster start-up.\n  - fixes the tray' });
    // What the view shows, element by element: its text, or false when hidden; `notes` is the notes' text
    // while their card shows.
    const VIEW_IDS = ['update-title', 'update-lede', 'update-error', 'update-progress', 'update-progress-label', 'update-now',
        'update-check', 'update-later', 'version-summary'];
    const drawn = (p) => p.page.evaluate((ids) => {
        const seen = Object.fromEntries(ids.map((id) => {
            const el = document.getElementById(id);
            return [id, el.hidden ? false : el.textContent.trim()];
        }));
        seen.notes = document.getElementById('update-notes-card').hidden ? false : document.getElementById('update-notes').textContent;
        return seen;
    }, VIEW_IDS);
    const barWidth = (p) => p.page.evaluate(() => document.getElementById('update-progress-bar').style.width);
    const LEDE_OFFERED = "You're on 0.1.17. Updating takes a few seconds and restarts Orvane — your shortcut and settings are kept.";
    const HINT = "Downloading. Orvane will restart on its own when it's ready.";

    async function showUpdate(p, answer) {
        await p.answer('update_status', value(answer));
        await p.emit('app://navigate', 'update');
        await p.drain();
    }

    test('renders each status', async () => {
        const table = [
            ['up to date', status(), {
                'update-title': 'Orvane is up to date', 'update-lede': "You're running 0.1.17, the latest version.",
                'update-check': 'Check again', 'version-summary': 'Version 0.1.17 — up to date.',
            }],
            ['offline', status({ error: 'could not resolve the release host' }), {
                'update-title': "Couldn't check for updates", 'update-lede': 'This computer is running 0.1.17. It may just be offline.',
                'update-error': "Couldn't check for updates. could not resolve the release host", 'update-check': 'Check again',
                'version-summary': "Version 0.1.17. Couldn't check for updates.",
            }],
            ['offline while installing', status({ error: 'down', installing: true }), {
                'update-title': "Couldn't check for updates", 'update-lede': 'This computer is running 0.1.17. It may just be offline.',
                'update-error': "Couldn't check for updates. down", 'update-progress': '', 'update-progress-label': HINT,
                'update-check': 'Check again', 'version-summary': "Version 0.1.17. Couldn't check for updates.",
            }],
            ['offered with notes', OFFERED, {
                'update-title': 'Orvane 0.1.18 is available', 'update-lede': LEDE_OFFERED,
                notes: 'Faster start-up.\n  - fixes the tray',
                'update-now': 'Update now', 'version-summary': 'Version 0.1.17 — 0.1.18 is available.',
            }],
            ['offered without notes', status({ available: true, version: '0.1.18' }), {
                'update-title': 'Orvane 0.1.18 is available', 'update-lede': LEDE_OFFERED,
                'update-now': 'Update now', 'version-summary': 'Version 0.1.17 — 0.1.18 is available.',
            }],
            ['offered with empty notes, an old error hidden', status({ available: true, version: '0.1.18', notes: '', error: 'old' }), {
                'update-title': 'Orvane 0.1.18 is available', 'update-lede': LEDE_OFFERED,
                'update-now': 'Update now', 'version-summary': 'Version 0.1.17 — 0.1.18 is available.',
            }],
            ['offered and installing', { ...OFFERED, installing: true }, {
                'update-title': 'Orvane 0.1.18 is available', 'update-lede': 'Downloading the update.',
                notes: 'Faster start-up.\n  - fixes the tray',
                'update-progress': '', 'update-progress-label': HINT, 'version-summary': 'Version 0.1.17 — 0.1.18 is available.',
            }],
        ];
        await withPage({}, {}, async (p) => {
            // Each row drawn over the one before: what a render hides or shows does not depend on the last.
            for (const [what, answer, expected] of [...table, ...table.slice().reverse()]) {
                await showUpdate(p, answer);
                const want = Object.fromEntries([...VIEW_IDS, 'notes'].map((id) => [id, expected[id] ?? false]));
                want['update-later'] = 'Not now';
                assert.deepEqual(await drawn(p), want, what);
            }
            await showUpdate(p, OFFERED);
            await p.screenshot('update-available');
            await showUpdate(p, status({ error: 'could not resolve the release host' }));
            await p.screenshot('update-offline');
        });
    });

    test('writes the notes and the error as text, keeping line breaks and spaces', async () => {
        const notes = '<img src=x onerror="window.__hit = 1">New:\n    two  spaces';
        await withPage({}, {}, async (p) => {
            await showUpdate(p, { ...OFFERED, notes });
            assert.equal(await text(p, '#update-notes'), notes);
            await showUpdate(p, status({ error: '<b>bold</b>' }));
            assert.equal(await text(p, '#update-error'), "Couldn't check for updates. <b>bold</b>");
            assert.equal(await p.page.evaluate(() => document.querySelectorAll('#view-update img:not(.brand img), #view-update b').length), 0);
            assert.equal(await p.page.evaluate(() => getComputedStyle(document.getElementById('update-notes')).whiteSpace), 'pre-wrap');
            assert.equal(await p.page.evaluate(() => window.__hit), undefined);
        });
    });

    test('the bar follows the progress events', async () => {
        const table = [
            [[5, null], '33%'], [[0, 100], '0%'], [[5, 10], '50%'], [[2, 3], '67%'], [[1, 3], '33%'], [[5, 0], '33%'],
            [[15, 10], '100%'], [[10, 10], '100%'], [[1, 200], '1%'], [[1, 201], '0%'],
        ];
        await withPage({}, {}, async (p) => {
            await showUpdate(p, OFFERED);
            assert.equal(await barWidth(p), '', 'no width before the first event');
            // The install on launch: the view shows "Update now" when the first piece arrives.
            await p.emit('update://progress', [0, 1000]);
            const view = await drawn(p);
            assert.equal(view['update-now'], false);
            assert.equal(view['update-progress'], '');
            assert.equal(view['update-progress-label'], HINT);
            assert.equal(view['update-lede'], 'Downloading the update.');
            for (const [progress, width] of table) {
                await p.emit('update://progress', progress);
                assert.equal(await barWidth(p), width, JSON.stringify(progress));
            }
            await p.emit('update://progress', [660, 1000]);
            await p.screenshot('update-progress');
            // A render keeps the bar's width; one that is not installing hides the track.
            await showUpdate(p, OFFERED);
            assert.equal(await barWidth(p), '66%');
            assert.equal(await isHidden(p, '#update-progress'), true);
            assert.equal(await text(p, '#update-now'), 'Update now');
        });
    });

    test('"Update now" installs, and a refusal is shown as given with the button back', async () => {
        await withPage({ install_update: deferred() }, {}, async (p) => {
            await showUpdate(p, OFFERED);
            await p.page.click('#update-now');
            await p.drain();
            let view = await drawn(p);
            assert.equal(view['update-now'], false);
            assert.equal(view['update-progress'], '');
            assert.equal(view['update-progress-label'], HINT);
            assert.deepEqual(await p.calls('install_update'), [{ command: 'install_update', args: {} }]);
            await p.settle('install_update', reject('The update could not be installed. the update package does not match its signature'));
            await p.drain();
            view = await drawn(p);
            assert.equal(view['update-error'], 'The update could not be installed. the update package does not match its signature');
            assert.equal(view['update-progress'], false);
            assert.equal(view['update-progress-label'], false);
            assert.equal(view['update-now'], 'Update now');
            await p.screenshot('update-error');
        });
    });

    // The install the native side starts after a launch has no command of the page's to reject: its
    // failure comes as an event and is shown as a refusal is, over a status that no longer installs.
    test('a failed install under way is shown as a refusal, the lead no longer downloading', async () => {
        const FAILED = "The update could not be installed. the update's signature is not for version 0.1.18 on linux-x86_64";
        await withPage({}, {}, async (p) => {
            await showUpdate(p, { ...OFFERED, installing: true });
            await p.emit('update://progress', [300, 1000]);
            await p.answer('update_status', value(OFFERED));
            assert.equal(await p.emit('update://failed', FAILED), 1);
            await p.drain();
            const view = await drawn(p);
            assert.equal(view['update-error'], FAILED);
            assert.equal(view['update-progress'], false);
            assert.equal(view['update-progress-label'], false);
            assert.equal(view['update-now'], 'Update now');
            assert.equal(view['update-lede'], LEDE_OFFERED);
            assert.equal(view['update-title'], 'Orvane 0.1.18 is available');

            // A failure heard after another install began leaves that one's progress alone.
            await p.answer('update_status', value({ ...OFFERED, installing: true }));
            await showUpdate(p, { ...OFFERED, installing: true });
            await p.emit('update://failed', FAILED);
            await p.drain();
            assert.equal((await drawn(p))['update-progress'], '');
            assert.equal((await drawn(p))['update-now'], false);
        });
    });

    test('"Check again" asks for the route and waits for it', async () => {
        await withPage({ show_main: deferred() }, {}, async (p) => {
            await showUpdate(p, status({ error: 'down' }));
            await p.page.click('#update-check');
            await p.drain();
            assert.equal(await text(p, '#update-title'), 'Checking for updates…');
            assert.equal(await text(p, '#update-lede'), '');
            assert.equal(await p.page.isDisabled('#update-check'), true);
            assert.deepEqual(await p.calls('show_main'), [{ command: 'show_main', args: { route: 'update' } }]);
            await p.settle('show_main', value(null));
            await p.drain();
            assert.equal(await p.page.isDisabled('#update-check'), false);
            // The native side's route after its check draws what it found.
            await showUpdate(p, status());
            assert.equal(await text(p, '#update-title'), 'Orvane is up to date');
        });
    });

    test('"Not now" dismisses, then returns to settings or hides the window', async () => {
        await withPage({ update_status: value(OFFERED) }, {}, async (p) => {
            await p.page.click('#check-updates');
            await p.drain();
            assert.deepEqual(await shown(p), ['view-update']);
            assert.equal(await text(p, '#update-title'), 'Orvane 0.1.18 is available');
            await p.clearCalls();
            await p.page.click('#update-later');
            await p.drain();
            assert.deepEqual(await only(p, 'dismiss_update', 'hide_main'), ['dismiss_update']);
            assert.deepEqual(await shown(p), ['view-settings']);
            // From the tray's route no view is remembered; the return view is forgotten once used.
            await p.emit('app://navigate', 'update');
            await p.drain();
            await p.clearCalls();
            await p.page.click('#update-later');
            await p.drain();
            assert.deepEqual(await only(p, 'dismiss_update', 'hide_main'), ['dismiss_update', 'hide_main']);
        });
    });

    test('a route "update" while the view shows keeps the return view: "Not now" still returns to settings', async () => {
        await withPage({}, {}, async (p) => {
            await p.page.click('#check-updates');
            await p.page.click('#update-check');
            await p.emit('app://navigate', 'update'); // what the native side sends after "Check again"
            await p.drain();
            assert.deepEqual(await shown(p), ['view-update']);
            await p.clearCalls();
            await p.page.click('#update-later');
            await p.drain();
            assert.deepEqual(await only(p, 'dismiss_update', 'hide_main'), ['dismiss_update']);
            assert.deepEqual(await shown(p), ['view-settings']);
        });
    });

    test('a route "update" while the view is hidden forgets the return view', async () => {
        await withPage({ update_status: value(OFFERED) }, {}, async (p) => {
            await p.page.click('#check-updates');
            await p.emit('app://navigate', 'settings');
            await p.emit('app://navigate', 'update');
            await p.drain();
            await p.page.click('#update-later');
            await p.drain();
            assert.deepEqual(await only(p, 'dismiss_update', 'hide_main'), ['dismiss_update', 'hide_main']);
        });
    });

    test('an install under way at load shows the update view', async () => {
        for (const [installing, view] of [[true, 'view-update'], [false, 'view-settings']]) {
            await withPage({ update_status: value({ ...OFFERED, installing }) }, {}, async (p) => {
                await p.until('the status read', async () => (await count(p, 'update_status')) > 0);
                await p.drain();
                assert.deepEqual(await shown(p), [view], `installing ${installing}`);
                if (installing) {
                    assert.equal(await text(p, '#update-lede'), 'Downloading the update.');
                    assert.equal(await isHidden(p, '#update-now'), true);
                }
            });
        }
    });

    test('a rejected status leaves the view as it was', async () => {
        await withPage({}, {}, async (p) => {
            await showUpdate(p, OFFERED);
            await p.answer('update_status', reject('gone'));
            await p.emit('app://navigate', 'update');
            await p.drain();
            assert.equal(await text(p, '#update-title'), 'Orvane 0.1.18 is available');
        });
    });
});
