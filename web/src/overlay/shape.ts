// The parts of the bar's page that show, for the native side to shape the window to: the clicks beside
// them go to the application below, and a desktop that cannot draw transparency draws only them.

// [x, y, width, height, radius] in CSS pixels from the window's top-left corner.
export type ShapePart = [number, number, number, number, number];

export interface PartBox {
    left: number;
    top: number;
    right: number;
    bottom: number;
    radius: number;
}

// Each box grown to whole pixels and cut to the viewport; empty ones are left out, and a radius is at
// most half the shorter side.
export function shapeParts(boxes: PartBox[], width: number, height: number): ShapePart[] {
    const clamp = (value: number, limit: number) => Math.min(Math.max(value, 0), limit);
    const parts: ShapePart[] = [];
    for (const box of boxes) {
        const left = clamp(Math.floor(box.left), width);
        const top = clamp(Math.floor(box.top), height);
        const w = clamp(Math.ceil(box.right), width) - left;
        const h = clamp(Math.ceil(box.bottom), height) - top;
        if (!(w > 0 && h > 0)) {
            continue;
        }
        const radius = Number.isFinite(box.radius) ? Math.max(0, box.radius) : 0;
        parts.push([left, top, w, h, Math.min(radius, w / 2, h / 2)]);
    }
    return parts;
}
