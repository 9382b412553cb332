import { describe, expect, test } from 'vitest';

import { Stopwatch, timerText } from './timer';

describe('timerText', () => {
    test.each([
        [0, '0:00'],
        [7000, '0:07'],
        [59900, '0:59'],
        [60000, '1:00'],
        [725000, '12:05'],
        [3600000, '60:00'],
        [4500000, '75:00'],
        [-5000, '0:00'],
    ])('%d ms shows %s', (ms, text) => {
        expect(timerText(ms)).toBe(text);
    });
});

describe('Stopwatch', () => {
    function clocked() {
        let now = 1_000_000;
        const watch = new Stopwatch(() => now);
        return { watch, advance: (ms: number) => (now += ms) };
    }

    test('counts the listening periods only', () => {
        const { watch, advance } = clocked();
        watch.start();
        advance(10000);
        watch.stop();
        advance(5000);
        watch.start();
        advance(3000);
        expect(timerText(watch.elapsed())).toBe('0:13');
    });

    test('a second start does not restart the count, a second stop adds nothing', () => {
        const { watch, advance } = clocked();
        expect(watch.start()).toBe(true);
        advance(2000);
        expect(watch.start()).toBe(false);
        advance(2000);
        expect(watch.stop()).toBe(true);
        advance(2000);
        expect(watch.stop()).toBe(false);
        expect(watch.elapsed()).toBe(4000);
    });

    test('reset stops and sets the count to zero', () => {
        const { watch, advance } = clocked();
        watch.start();
        advance(9000);
        watch.reset();
        advance(9000);
        expect(watch.running).toBe(false);
        expect(watch.elapsed()).toBe(0);
    });
});
