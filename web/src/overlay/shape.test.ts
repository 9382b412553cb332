import { describe, expect, test } from 'vitest';

import { type PartBox, shapeParts } from './shape';

const box = (left: number, top: number, right: number, bottom: number, radius = 0): PartBox => ({
    left,
    top,
    right,
    bottom,
    radius,
});

describe('shapeParts', () => {
    test.each([
        ['a pill with its radius kept to half its height', [box(200, 62, 630, 118, 999)], [[200, 62, 430, 56, 28]]],
        ['fractions grown outwards to whole pixels', [box(10.4, 5.6, 20.2, 9.1, 2)], [[10, 5, 11, 5, 2]]],
        ['cut to the viewport', [box(-20, 100, 900, 200, 14)], [[0, 100, 830, 32, 14]]],
        ['a hidden element (no box) left out', [box(0, 0, 0, 0, 14), box(5, 5, 6, 6)], [[5, 5, 1, 1, 0]]],
        ['a box wholly outside left out', [box(0, -300, 300, -10, 14)], []],
        ['a radius that is no number taken as none', [box(1, 1, 11, 11, Number.NaN)], [[1, 1, 10, 10, 0]]],
    ])('%s', (_what, boxes, parts) => {
        expect(shapeParts(boxes, 830, 132)).toEqual(parts);
    });
});
