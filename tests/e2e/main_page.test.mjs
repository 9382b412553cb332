// The main page in the real program against the fake service: sign-in through the page's own form,
// onboarding, settings with the account's values, and a setting that reaches the file and the account.
// Screenshots of each screen go to ORVANE_E2E_SCREENS.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { Program, Service, bootstrapRoute, screenshot, until } from './harness.mjs';

// The account's own preferences, which the settings view must show after the sign-in.
const PREFERENCES = { double_tap_ms: 450, sounds: false, hotkey_key: 'F9', hotkey_modifiers: ['ctrl'] };

const shown = (page) =>
    page.evaluate("[...document.querySelectorAll('main > section')].filter((s) => !s.hidden).map((s) => s.id).join()");
const text = (page, selector) => page.evaluate(`document.querySelector(${JSON.stringify(selector)}).textContent`);

describe('the main page, signed in through its form', () => {
    let service;
    let program;
    let main;

    before(async () => {
        service = await Service.start({
            script: {
                routes: [bootstrapRoute({
                    default_language: 'en', default_note_template_id: 1,
                    note_templates: [{ id: 1, name: 'SOAP note', folder_id: null }], note_template_folders: [],
                    stt: { websocket_url: '' }, desktop_preferences: PREFERENCES,
                })],
            },
        });
        program = await Program.launch({ settings: { base_url: service.url } });
        main = await program.page(/^orvane:\/\/localhost\/index\.html$/);
    });
    after(async () => {
        await program?.stop();
        await service?.stop();
    });

    test('signs in by password, typed into the form', async () => {
        await until('the account', () => main.evaluate("document.getElementById('double-tap-label').textContent !== ''"));
        assert.equal(await shown(main), 'view-sign-in');
        await screenshot(main, 'main-sign-in.png');
        await main.click('#sign-in-tabs [data-method="password"]');
        await main.type('#sign-in-email', 'clinician@example.com');
        await main.type('#sign-in-password', 'correct horse');
        await main.click('#sign-in-submit');

        await until('the onboarding view', async () => (await shown(main)) === 'view-onboarding');
        const login = service.requests().find((r) => r.method === 'POST' && r.target === '/api/v1/auth/login');
        assert.ok(login, 'the sign-in reached the service');
        const sent = JSON.parse(login.body);
        assert.deepEqual([sent.email, sent.password], ['clinician@example.com', 'correct horse'], 'the password as typed');
        assert.equal(await main.evaluate("document.getElementById('sign-in-password').value"), '');
        assert.equal(await main.evaluate('document.visibilityState'), 'hidden', 'the window hid for the web app');
        // The web app's window is not built yet: its rejection shows nowhere and holds nothing up.
        assert.equal(await main.evaluate("document.getElementById('sign-in-submit').disabled"), false);
        assert.equal(await main.evaluate("document.getElementById('sign-in-error').hidden"), true);
    });

    test('finishes onboarding once the microphone is allowed', async () => {
        // As the tray's permissions item does.
        assert.deepEqual(await main.call('show_main', { route: 'onboarding' }), { ok: true, value: null });
        await until('a visible window', async () => (await main.evaluate('document.visibilityState')) === 'visible');
        await until('the microphone allowed', async () => (await text(main, '#step-mic .pill')) === 'Allowed');
        assert.equal(await text(main, '#accessibility-text'), 'Linux does not need an extra permission for the shortcut or for pasting.');
        await until('the button enabled', () => main.evaluate("!document.getElementById('finish-onboarding').disabled"));
        await screenshot(main, 'main-onboarding.png');
        await main.click('#finish-onboarding');
        await until('the settings view', async () => (await shown(main)) === 'view-settings');
        const settings = JSON.parse(readFileSync(join(program.dirs.APPDATA, 'Orvane Desktop', 'settings.json'), 'utf8'));
        assert.equal(settings.onboarding_complete, true);
    });

    test('shows the account\'s values in settings', async () => {
        await until('the account line', async () => (await text(main, '#account-line')) === 'Test Clinician · clinician@example.com');
        assert.equal(await text(main, '#double-tap-label'), '450 ms between taps');
        assert.equal(await main.evaluate("document.getElementById('double-tap').value"), '450');
        assert.equal(await main.evaluate("document.getElementById('sounds').checked"), false);
        await until('the shortcut picker', () => main.evaluate("document.getElementById('hotkey-key').value === 'F9'"));
        assert.equal(await main.evaluate("document.getElementById('hotkey-pick').value"), 'ctrl-combo');
        assert.equal(await text(main, '#hotkey-current'), 'Ctrl + F9');
        assert.equal(await text(main, '#ready-pill'), 'Ready');
        await screenshot(main, 'main-settings-dark.png');
    });

    test('a step of the double-tap slider reaches the settings file and the account', async () => {
        const settingsFile = join(program.dirs.APPDATA, 'Orvane Desktop', 'settings.json');
        const before = service.requests().length;
        await main.evaluate("document.getElementById('double-tap').focus()");
        await main.press('ArrowRight', 'ArrowRight', 39);
        await until('the new value saved', () => JSON.parse(readFileSync(settingsFile, 'utf8')).hotkey.double_tap_ms === 500);
        assert.equal(await text(main, '#double-tap-label'), '500 ms between taps');
        const pushed = await until('the preferences request', () =>
            service.requests().slice(before).find((r) => r.method === 'PATCH' && r.target === '/api/v1/dictation/preferences'));
        assert.deepEqual(JSON.parse(pushed.body), { preferences: { double_tap_ms: 500 } });
    });

    test('turns light from its own theme setting', async () => {
        await main.evaluate(`(() => {
            const theme = document.getElementById('theme');
            theme.value = 'light';
            theme.dispatchEvent(new Event('change'));
        })()`);
        await until('the light theme', async () => (await main.evaluate('document.documentElement.dataset.theme')) === 'light');
        await screenshot(main, 'main-settings-light.png');
    });

    test('refuses a server address that would carry the password in clear text', async () => {
        const answer = await main.call('update_preferences', { patch: { base_url: 'http://notes.example.org' } });
        assert.deepEqual(answer, {
            ok: false,
            error: 'The server address must start with https:// (http:// only for this computer: 127.0.0.1, ::1 or localhost).',
        });
        assert.equal((await main.call('account')).value.base_url, service.url);
    });
});
