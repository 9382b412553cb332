// The level wave: the last twelve levels, oldest first, drawn as bar heights.

export const WAVE_BARS = 12;
export const WAVE_FLOOR_PX = 2;

// 2 px for silence, 30 px from a level of 0.3125 up. A level that is not a number (NaN, or a payload
// that is no number at all) draws the floor.
export function waveHeight(level: number): number {
    if (typeof level !== 'number' || Number.isNaN(level)) {
        return WAVE_FLOOR_PX;
    }
    return WAVE_FLOOR_PX + 28 * Math.sqrt(Math.min(1, Math.max(0, level) * 3.2));
}

export function emptyWave(): number[] {
    return new Array<number>(WAVE_BARS).fill(0);
}

// Drops the oldest level and appends the newest in place; the newest is the rightmost bar.
export function pushWave(levels: number[], level: unknown): void {
    levels.shift();
    levels.push(typeof level === 'number' && !Number.isNaN(level) ? level : 0);
}
