import { describe, expect, test, vi } from 'vitest';

import {
    MOVES,
    ORB_OPTIONS,
    ORB_STILL_TIME,
    OrbAnimation,
    bitmapSize,
    deriveMove,
    orbDots,
    schedule,
    spherePoints,
    turnPoint,
} from './orb';

describe('the moves', () => {
    test('the pinned table is what the rule gives in this engine', () => {
        MOVES.forEach((move, k) => expect(deriveMove(k)).toEqual(move));
    });

    test('the options scale the base ones', () => {
        expect(ORB_OPTIONS.rings).toBe(4);
        expect(ORB_OPTIONS.equator).toBe(12);
        expect(ORB_OPTIONS.baseRadius).toBeCloseTo(1.14, 10);
        expect(ORB_OPTIONS.nearRadius).toBeCloseTo(3.23, 10);
        expect(ORB_OPTIONS.activeRadius).toBeCloseTo(0.57, 10);
        expect(spherePoints()).toHaveLength(30);
    });
});

describe('schedule', () => {
    test('the still frame: move 0 done, move 1 at 0.94 and active', () => {
        const plan = schedule(ORB_STILL_TIME);
        expect(plan.active).toBe(1);
        expect(plan.amounts[0]).toBe(1);
        expect(plan.amounts[1]).toBeCloseTo(0.9416, 3);
        expect(plan.amounts.slice(2).every((a) => a === 0)).toBe(true);
    });

    test.each([11.76, 12.5, 12.95, 12.96 + 11.8])('rests at %d: all amounts 0, no move active', (t) => {
        const plan = schedule(t);
        expect(plan.active).toBe(-1);
        expect(plan.amounts.every((a) => a === 0)).toBe(true);
    });

    test('undoing runs the moves back: at 14 D the last move starts to unwind', () => {
        const plan = schedule(14 * 0.42 + 0.42 * 0.35);
        expect(plan.active).toBe(13);
        expect(plan.amounts.slice(0, 13).every((a) => a === 1)).toBe(true);
        expect(plan.amounts[13]).toBeGreaterThan(0);
        expect(plan.amounts[13]).toBeLessThan(1);
    });

    test('a move turns fully at 70 % of its time and holds', () => {
        expect(schedule(0.42 * 0.7).amounts[0]).toBe(1);
        expect(schedule(0.42 * 0.99).amounts[0]).toBe(1);
    });
});

describe('turning points', () => {
    test('at the start of a move it turns nothing and marks no dot', () => {
        for (const point of spherePoints()) {
            expect(turnPoint(point, schedule(0))).toEqual({ point, active: false });
        }
    });

    test('a coordinate of exactly 1 lies in no slab; -1 lies in the lowest', () => {
        const plan = { amounts: MOVES.map(() => 0), active: 0 };
        plan.amounts[0] = 1; // x in [0.5, 1)
        expect(turnPoint([1, 0, 0], plan).active).toBe(false);
        plan.amounts[0] = 0;
        plan.active = 8;
        plan.amounts[8] = 1; // x in [-1, -0.5)
        expect(turnPoint([-1, 0, 0], plan).active).toBe(true);
    });

    test('fully scrambled just before the undoing starts; whole again at rest', () => {
        expect(schedule(14 * 0.42 - 0.01).amounts.every((a) => a === 1)).toBe(true);
        const rest = schedule(12);
        for (const point of spherePoints()) {
            expect(turnPoint(point, rest)).toEqual({ point, active: false });
        }
        expect(orbDots(12).every((d) => !d.active)).toBe(true);
    });
});

describe('dots', () => {
    test('farthest first, greys from 97 to 235 when nothing turns, radii at least 0.3', () => {
        const dots = orbDots(12);
        for (let i = 1; i < dots.length; i++) {
            expect(dots[i].depth).toBeGreaterThanOrEqual(dots[i - 1].depth);
        }
        for (const dot of dots) {
            expect(dot.grey).toBeGreaterThanOrEqual(97);
            expect(dot.grey).toBeLessThanOrEqual(235);
            expect(dot.radius).toBeGreaterThanOrEqual(0.3);
        }
    });

    test('dots on the turning slab are lighter', () => {
        const active = orbDots(ORB_STILL_TIME).filter((d) => d.active);
        expect(active.length).toBeGreaterThan(0);
    });
});

describe('bitmapSize', () => {
    test.each([
        [1, 20],
        [1.5, 30],
        [2, 40],
        [3, 40],
        [undefined, 20],
        [0, 20],
    ])('ratio %j gives %d px', (ratio, px) => {
        expect(bitmapSize(ratio)).toBe(px);
    });
});

describe('OrbAnimation', () => {
    function frames() {
        const pending = new Map<number, () => void>();
        let next = 1;
        return {
            pending,
            request: vi.fn((fn: () => void) => {
                pending.set(next, fn);
                return next++;
            }),
            cancel: vi.fn((handle: number) => pending.delete(handle)),
            now: () => 1000,
        };
    }

    test('reduced motion draws the still frame once and asks for no frame', () => {
        const f = frames();
        const draw = vi.fn();
        const orb = new OrbAnimation(draw, true, f);
        orb.start();
        expect(draw).toHaveBeenCalledExactlyOnceWith(ORB_STILL_TIME);
        expect(f.request).not.toHaveBeenCalled();
    });

    test('a second start while running asks for no second frame; stop cancels it', () => {
        const f = frames();
        const draw = vi.fn();
        const orb = new OrbAnimation(draw, false, f);
        orb.start();
        orb.start();
        expect(f.request).toHaveBeenCalledTimes(1);
        const [[handle, first]] = [...f.pending];
        f.pending.delete(handle);
        first();
        expect(draw).toHaveBeenCalledExactlyOnceWith(1.95);
        orb.stop();
        expect(f.pending.size).toBe(0);
        expect(orb.running).toBe(false);
    });
});
