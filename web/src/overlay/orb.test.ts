import { describe, expect, test, vi } from 'vitest';

import {
    MOVES,
    ORB_OPTIONS,
    ORB_STILL_TIME,
    OrbAnimation,
    bitmapSize,
    deriveMove,
    drawOrb,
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

    // Worked out apart from this code, from the rules: the turned points seen from the yaw and pitch of
    // time t, sized and greyed by nearness, larger and lighter on the turning slab. Each row: time, the
    // dot's place in the depth order, then x, y, radius, grey and whether it is on the turning slab.
    const pinned: Array<[number, number, number, number, number, number, boolean]> = [
        [12, 11, 10.0, 17.9412, 0.4633, 149, false], // at rest, the bottom pole
        [12, 18, 10.0, 2.0588, 0.6219, 183, false], // at rest, the top pole
        [3, 0, 9.5412, 13.1447, 0.3, 102, false], // the farthest, at the least radius
        [3, 1, 9.2973, 6.8732, 0.3621, 138, true],
        [3, 26, 8.5643, 13.0898, 0.9442, 255, true], // near and turning: white
        [3, 29, 10.5619, 8.9215, 0.8571, 234, false], // the nearest
        [ORB_STILL_TIME, 3, 13.7791, 12.0473, 0.384, 143, true],
        [ORB_STILL_TIME, 29, 8.4224, 13.144, 0.8299, 228, false],
    ];
    test.each(pinned)('at %d, dot %d of the depth order', (t, place, x, y, radius, grey, active) => {
        const dot = orbDots(t)[place];
        expect(dot.x).toBeCloseTo(x, 3);
        expect(dot.y).toBeCloseTo(y, 3);
        expect(dot.radius).toBeCloseTo(radius, 3);
        expect(dot.grey).toBe(grey);
        expect(dot.active).toBe(active);
    });

    test.each([
        [3, 10],
        [ORB_STILL_TIME, 5],
        [12, 0],
    ])('at %d, %d dots are on the turning slab', (t, count) => {
        expect(orbDots(t).filter((d) => d.active)).toHaveLength(count);
    });
});

describe('drawOrb', () => {
    test('scales by the ratio, clears the 20 px square and fills each dot, farthest first, in its grey', () => {
        const drawn: string[] = [];
        const context = {
            set fillStyle(value: string) {
                drawn.push(value);
            },
            setTransform: (...args: number[]) => drawn.push(`scale ${args.join(' ')}`),
            clearRect: (...args: number[]) => drawn.push(`clear ${args.join(' ')}`),
            beginPath: () => {},
            arc: (x: number, y: number, r: number, from: number, to: number) =>
                drawn.push(`arc ${x.toFixed(2)} ${y.toFixed(2)} ${r.toFixed(2)} ${from} ${to.toFixed(4)}`),
            fill: () => drawn.push('fill'),
        };
        drawOrb({ getContext: () => context as unknown as CanvasRenderingContext2D }, 2, 3);
        expect(drawn.slice(0, 2)).toEqual(['scale 2 0 0 2 0 0', 'clear 0 0 20 20']);
        expect(drawn).toHaveLength(2 + 30 * 3);
        expect(drawn.slice(-3)).toEqual(['rgba(234, 234, 234, 1)', 'arc 10.56 8.92 0.86 0 6.2832', 'fill']);
        expect(drawn.slice(2, 5)).toEqual(['rgba(102, 102, 102, 1)', 'arc 9.54 13.14 0.30 0 6.2832', 'fill']);
    });

    test('a canvas without a drawing context is left alone', () => {
        expect(() => drawOrb({ getContext: () => null }, 1, 0)).not.toThrow();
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
