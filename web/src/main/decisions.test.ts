import { describe, expect, test } from 'vitest';

import {
    defaultView,
    folderPath,
    holdHint,
    isDark,
    microphoneSignature,
    routeView,
    serverProblem,
    SERVER_REJECTED,
    tapLabel,
    tapSlider,
    tapStep,
    templateLabel,
    themeOverride,
} from './decisions';
import type { AccountView, Route, TemplateFolder } from './types';

function account(signed_in: boolean, onboarding_complete: boolean, theme: AccountView['theme'] = 'dark'): AccountView {
    return {
        signed_in,
        email: signed_in ? 'a@b.c' : null,
        full_name: null,
        base_url: 'https://app.orvane.ai',
        onboarding_complete,
        ai_cleanup: true,
        sounds: true,
        theme,
        save_dictations: true,
        start_at_login: false,
        hotkey: { key: 'ControlRight', modifiers: [], label: 'Right Ctrl', types_text: false, unavailable: false },
        double_tap_ms: 400,
        hold_ms: 350,
    };
}

describe('routes', () => {
    // signed in, onboarded, route → view
    const table: Array<[boolean, boolean, Route, Route]> = [
        [false, false, 'sign-in', 'sign-in'],
        [false, false, 'onboarding', 'sign-in'],
        [false, false, 'settings', 'sign-in'],
        [false, false, 'update', 'update'],
        [false, true, 'settings', 'sign-in'],
        [true, false, 'sign-in', 'sign-in'],
        [true, false, 'onboarding', 'onboarding'],
        [true, false, 'settings', 'onboarding'],
        [true, false, 'update', 'update'],
        [true, true, 'sign-in', 'sign-in'],
        [true, true, 'onboarding', 'onboarding'],
        [true, true, 'settings', 'settings'],
        [true, true, 'update', 'update'],
    ];
    test.each(table)('signed in %s, onboarded %s: %s shows %s', (signedIn, onboarded, route, view) => {
        expect(routeView(account(signedIn, onboarded), route)).toBe(view);
    });

    test('the default view follows the account', () => {
        expect(defaultView(null)).toBe('sign-in');
        expect(defaultView(account(false, true))).toBe('sign-in');
        expect(defaultView(account(true, false))).toBe('onboarding');
        expect(defaultView(account(true, true))).toBe('settings');
    });

    test('a route that names no view lands on the default view', () => {
        expect(routeView(account(true, true), 'elsewhere' as Route)).toBe('settings');
    });
});

describe('theme', () => {
    // override, account theme (or no record), system dark → dark
    const table: Array<[string | null, AccountView['theme'] | null, boolean, boolean]> = [
        [null, null, false, true],
        [null, 'dark', false, true],
        [null, 'light', true, false],
        [null, 'system', true, true],
        [null, 'system', false, false],
        ['dark', 'light', false, true],
        ['light', 'dark', true, false],
        ['light', 'system', true, false],
        ['dark', 'system', false, true],
    ];
    test.each(table)('override %s, account %s, system dark %s: dark %s', (override, theme, system, dark) => {
        expect(isDark(override, theme === null ? null : account(true, true, theme), system)).toBe(dark);
    });

    test('only dark and light override', () => {
        expect(themeOverride('dark')).toBe('dark');
        expect(themeOverride('light')).toBe('light');
        for (const other of [null, undefined, 'system', '', 'Dark', 1]) {
            expect(themeOverride(other)).toBeNull();
        }
    });
});

describe('microphone signature', () => {
    const device = (id: string, name: string, is_default = false) => ({ id, name, is_default });
    const list = (devices = [device('a', 'Desk'), device('b', 'Headset', true)], missing = false) => ({
        devices,
        selected: missing ? 'gone' : null,
        selected_name: missing ? 'Old mic' : null,
        missing,
    });

    test('is the same for the same list and differs for any change that shows', () => {
        const base = microphoneSignature(list());
        expect(microphoneSignature(list())).toBe(base);
        for (const changed of [
            list([device('a', 'Desk'), device('b', 'Headset')]),
            list([device('a', 'Desk 2'), device('b', 'Headset', true)]),
            list([device('b', 'Headset', true), device('a', 'Desk')]),
            list([device('a', 'Desk')]),
            list(undefined, true),
        ]) {
            expect(microphoneSignature(changed)).not.toBe(base);
        }
    });

});

describe('folder paths', () => {
    const folders: TemplateFolder[] = [
        { id: 1, name: 'A', parent_id: null },
        { id: 2, name: 'B', parent_id: 1 },
        { id: 3, name: 'Orphan', parent_id: 99 },
        { id: 4, name: 'Loop 1', parent_id: 5 },
        { id: 5, name: 'Loop 2', parent_id: 4 },
        { id: 6, name: 'Self', parent_id: 6 },
    ];
    const table: Array<[number | null, string]> = [
        [2, 'A / B / Note'],
        [1, 'A / Note'],
        [null, 'Note'],
        [42, 'Note'],
        [3, 'Orphan / Note'],
        [4, 'Loop 2 / Loop 1 / Note'],
        [6, 'Self / Note'],
    ];
    test.each(table)('folder %s gives %s', (folder_id, label) => {
        expect(templateLabel({ id: 7, name: 'Note', folder_id }, folders)).toBe(label);
    });

    test('a long chain is followed whole', () => {
        const chain = Array.from({ length: 50 }, (_, i) => ({ id: i + 1, name: `F${i + 1}`, parent_id: i === 0 ? null : i }));
        expect(folderPath({ id: 1, name: 'N', folder_id: 50 }, chain)).toHaveLength(50);
    });
});

describe('texts from numbers', () => {
    test.each([
        [350, 'Held longer than 0.35s starts a dictation for as long as you hold it.'],
        [1000, 'Held longer than 1.00s starts a dictation for as long as you hold it.'],
    ])('hold %s ms', (ms, text) => expect(holdHint(ms)).toBe(text));

    test('slider label', () => {
        expect(tapLabel(150)).toBe('150 ms between taps');
        expect(tapLabel(1200)).toBe('1200 ms between taps');
    });
});

describe('the double-tap slider', () => {
    // stored value, the slider's min, max and step
    test.each([
        [400, 150, 1200, 50],
        [150, 150, 1200, 50],
        [1200, 150, 1200, 50],
        [50, 50, 1200, 50],
        [2000, 150, 2000, 50],
        [375, 150, 1200, 'any'],
        [60, 60, 1200, 'any'],
        [1210, 150, 1210, 'any'],
    ])('a stored %d ms shows on a slider of %d to %d by %s', (ms, min, max, step) => {
        const range = tapSlider(ms);
        expect(range).toEqual({ min, max, step });
        // What a range input would make of the value: within the bounds and, with a step, on one.
        expect(ms >= range.min && ms <= range.max).toBe(true);
        if (range.step !== 'any') {
            expect((ms - range.min) % range.step).toBe(0);
        }
    });

    test.each([
        [385.5, 400],
        [364.5, 350],
        [424, 400],
        [425, 450],
        [60, 150],
        [1800, 1200],
        [700, 700],
    ])('moved to %d it lands on %d', (value, ms) => {
        expect(tapStep(value)).toBe(ms);
    });
});

describe('server addresses', () => {
    test.each([
        'https://app.orvane.ai',
        'https://eu.orvane.example:8443/base',
        'http://127.0.0.1:3000',
        'http://localhost:8080',
        'http://LOCALHOST',
        'http://[::1]:9000',
    ])('%s is accepted', (text) => expect(serverProblem(text)).toBeNull());

    test.each([
        'http://app.orvane.ai',
        'http://127.0.0.2',
        'http://localhost.evil.example',
        'http://10.0.0.1',
        'ftp://app.orvane.ai',
        'app.orvane.ai',
        'javascript:alert(1)',
    ])('%s is refused', (text) => expect(serverProblem(text)).toBe(SERVER_REJECTED));
});
