// The orb drawn while a dictation is transcribed: a sphere of 30 dots whose slabs turn by quarter turns
// (14 moves scramble it, the same 14 undo it, then it rests) while the sphere spins and nods. Every frame
// is a pure function of the scaled time.

export const ORB_SIZE = 20;
export const ORB_TIME_SCALE = 1.95;
export const ORB_STILL_TIME = 0.6;

export type Axis = 0 | 1 | 2; // x, y, z

export interface Move {
    axis: Axis;
    lower: number; // included
    upper: number; // excluded
    turn: number; // radians
}

export function hash(a: number, b: number): number {
    const x = Math.sin(12.9898 * a + 78.233 * b) * 43758.5453;
    return x - Math.floor(x);
}

// The rule the moves come from. The result hangs on the engine's sine to the last bits, so the page
// draws from the table below, not from this.
export function deriveMove(k: number): Move {
    const axis = Math.min(2, Math.floor(3 * hash(k, 2.3))) as Axis;
    const lower = -1 + 0.5 * Math.min(3, Math.floor(4 * hash(k, 5.9)));
    return { axis, lower, upper: lower + 0.5, turn: hash(k, 7.7) < 0.5 ? Math.PI / 2 : -Math.PI / 2 };
}

const Q = Math.PI / 2;
const m = (axis: Axis, lower: number, turn: number): Move => ({ axis, lower, upper: lower + 0.5, turn });
export const MOVES: readonly Move[] = Object.freeze([
    m(0, 0.5, -Q),
    m(2, -0.5, Q),
    m(2, -1, -Q),
    m(2, -0.5, Q),
    m(1, -1, Q),
    m(1, -0.5, Q),
    m(2, 0.5, Q),
    m(1, 0, -Q),
    m(0, -1, -Q),
    m(1, 0.5, Q),
    m(0, 0, Q),
    m(0, 0.5, Q),
    m(1, -1, -Q),
    m(2, 0, Q),
]);

const MOVE_TIME = 0.42;
const REST_TIME = 1.2;
const CYCLE = 2 * MOVES.length * MOVE_TIME + REST_TIME;

export interface Schedule {
    amounts: number[];
    active: number; // -1 while resting
}

export function schedule(t: number): Schedule {
    const n = MOVES.length;
    const tau = ((t % CYCLE) + CYCLE) % CYCLE;
    const amounts = new Array<number>(n).fill(0);
    if (tau >= 2 * n * MOVE_TIME) {
        return { amounts, active: -1 };
    }
    const j = Math.floor(tau / MOVE_TIME);
    const p = (tau - j * MOVE_TIME) / MOVE_TIME;
    const e = 1 - Math.pow(1 - Math.min(1, p / 0.7), 3);
    const move = j < n ? j : 2 * n - 1 - j;
    for (let k = 0; k < move; k++) {
        amounts[k] = 1;
    }
    amounts[move] = j < n ? e : 1 - e;
    return { amounts, active: move };
}

// The mode's base options, scaled once for the 20 px orb.
const RING_SCALE = Math.sqrt(0.088);
const RADIUS_SCALE = 1.9;
export const ORB_OPTIONS = Object.freeze({
    rings: Math.max(2, Math.round(15 * RING_SCALE)),
    equator: Math.max(2, Math.round(40 * RING_SCALE)),
    baseRadius: 0.6 * RADIUS_SCALE,
    nearRadius: 1.7 * RADIUS_SCALE,
    activeRadius: 0.3 * RADIUS_SCALE,
    farWhite: 0.62,
    whiteSpan: 0.54,
    radiusPower: 0.6,
    leastRadius: 0.3,
});

export type Point = [number, number, number];

export function spherePoints(): Point[] {
    const points: Point[] = [];
    const { rings, equator } = ORB_OPTIONS;
    for (let i = 0; i <= rings; i++) {
        const phi = -Math.PI / 2 + (i * Math.PI) / rings;
        const c = Math.max(1, Math.round(Math.abs(Math.cos(phi)) * equator));
        for (let j = 0; j < c; j++) {
            const theta = (2 * Math.PI * j) / c;
            points.push([Math.cos(phi) * Math.cos(theta), Math.sin(phi), Math.cos(phi) * Math.sin(theta)]);
        }
    }
    return points;
}

// The point after the moves, and whether the active move turned it.
export function turnPoint(point: Point, plan: Schedule): { point: Point; active: boolean } {
    let [x, y, z] = point;
    let active = false;
    MOVES.forEach((move, k) => {
        const amount = plan.amounts[k];
        if (amount <= 0) {
            return;
        }
        const c = move.axis === 0 ? x : move.axis === 1 ? y : z;
        if (c < move.lower || c >= move.upper) {
            return;
        }
        if (k === plan.active) {
            active = true;
        }
        const a = move.turn * amount;
        const cos = Math.cos(a);
        const sin = Math.sin(a);
        if (move.axis === 0) {
            [y, z] = [y * cos - z * sin, y * sin + z * cos];
        } else if (move.axis === 1) {
            [x, z] = [x * cos + z * sin, -x * sin + z * cos];
        } else {
            [x, y] = [x * cos - y * sin, x * sin + y * cos];
        }
    });
    return { point: [x, y, z], active };
}

export interface Dot {
    x: number;
    y: number;
    depth: number;
    radius: number;
    grey: number;
    active: boolean;
}

const CENTRE = ORB_SIZE / 2;
const RADIUS = (ORB_SIZE / 2) * 0.82;
const SIZE_FACTOR = Math.pow(ORB_SIZE / 300, ORB_OPTIONS.radiusPower);
const POINTS = spherePoints();

// The dots of one frame, farthest first.
export function orbDots(t: number): Dot[] {
    const plan = schedule(t);
    const yaw = 0.55 * t;
    const pitch = 0.35 + 0.1 * Math.sin(0.9 * t);
    const o = ORB_OPTIONS;
    const dots = POINTS.map((start) => {
        const { point, active } = turnPoint(start, plan);
        const [x, y, z] = point;
        const u = x * Math.cos(yaw) + z * Math.sin(yaw);
        const w = -x * Math.sin(yaw) + z * Math.cos(yaw);
        const v = y * Math.cos(pitch) - w * Math.sin(pitch);
        const depth = y * Math.sin(pitch) + w * Math.cos(pitch);
        const b = (depth + 1) / 2;
        const radius = Math.max(
            o.leastRadius,
            (o.baseRadius + o.nearRadius * b + (active ? o.activeRadius : 0)) * SIZE_FACTOR,
        );
        const white = Math.min(1, Math.max(0, o.farWhite - o.whiteSpan * b - (active ? 0.14 : 0)));
        return {
            x: CENTRE + RADIUS * u,
            y: CENTRE - RADIUS * v,
            depth,
            radius,
            grey: Math.round((1 - white) * 255),
            active,
        };
    });
    // Array sort is stable, so equal depths keep their order.
    return dots.sort((a, b) => a.depth - b.depth);
}

// The canvas bitmap's side for a device pixel ratio (capped at 2; 1 when unknown).
export function pixelRatio(devicePixelRatio: number | undefined): number {
    const r = typeof devicePixelRatio === 'number' && devicePixelRatio > 0 ? devicePixelRatio : 1;
    return Math.min(2, r);
}

export function bitmapSize(devicePixelRatio: number | undefined): number {
    return Math.round(ORB_SIZE * pixelRatio(devicePixelRatio));
}

export interface OrbCanvas {
    getContext(kind: '2d'): CanvasRenderingContext2D | null;
}

export function drawOrb(canvas: OrbCanvas, ratio: number, t: number): void {
    const context = canvas.getContext('2d');
    if (!context) {
        return;
    }
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.clearRect(0, 0, ORB_SIZE, ORB_SIZE);
    for (const dot of orbDots(t)) {
        context.fillStyle = `rgba(${dot.grey}, ${dot.grey}, ${dot.grey}, 1)`;
        context.beginPath();
        context.arc(dot.x, dot.y, dot.radius, 0, 2 * Math.PI);
        context.fill();
    }
}

// Start and stop on animation frames; with reduced motion a start draws the one still frame.
export class OrbAnimation {
    private frame: number | undefined;

    constructor(
        private readonly draw: (t: number) => void,
        private readonly reducedMotion: boolean,
        private readonly frames: {
            request(fn: () => void): number;
            cancel(handle: number): void;
            now(): number;
        },
    ) {}

    get running(): boolean {
        return this.frame !== undefined;
    }

    start(): void {
        if (this.reducedMotion) {
            this.draw(ORB_STILL_TIME);
            return;
        }
        if (this.frame !== undefined) {
            return;
        }
        const tick = () => {
            this.draw((this.frames.now() / 1000) * ORB_TIME_SCALE);
            this.frame = this.frames.request(tick);
        };
        this.frame = this.frames.request(tick);
    }

    stop(): void {
        if (this.frame !== undefined) {
            this.frames.cancel(this.frame);
            this.frame = undefined;
        }
    }
}
