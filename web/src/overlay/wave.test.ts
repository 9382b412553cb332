import { describe, expect, test } from 'vitest';

import { WAVE_BARS, emptyWave, pushWave, waveHeight } from './wave';

describe('waveHeight', () => {
    test.each([
        [-1, 2],
        [0, 2],
        [0.1, 2 + 28 * Math.sqrt(0.32)],
        [0.3125, 30],
        [5, 30],
        [Number.NaN, 2],
        [Number.POSITIVE_INFINITY, 30],
    ])('level %d draws %d px', (level, px) => {
        expect(waveHeight(level)).toBeCloseTo(px, 10);
        expect(`${waveHeight(level)}px`).not.toContain('NaN');
    });

    test('0.1 is about 17.8 px', () => {
        expect(waveHeight(0.1)).toBeCloseTo(17.8, 1);
    });
});

describe('pushWave', () => {
    test('keeps twelve levels, the newest on the right', () => {
        const levels = emptyWave();
        for (let i = 1; i <= 14; i++) {
            pushWave(levels, i / 100);
        }
        expect(levels).toHaveLength(WAVE_BARS);
        expect(levels[0]).toBe(0.03);
        expect(levels[11]).toBe(0.14);
    });

    test('a payload that is no number counts as silence', () => {
        const levels = emptyWave();
        for (const bad of [null, 'loud', Number.NaN, undefined]) {
            pushWave(levels, bad);
            expect(levels[11]).toBe(0);
        }
    });
});
