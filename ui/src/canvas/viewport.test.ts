import { describe, expect, it } from 'vitest';
import { withoutHeading } from './preview';
import { arrange, fit, HOME, reveal, spawnOrigin, wheel, zoomAbout, type Viewport } from './viewport';

const SCREEN = { width: 1000, height: 800 };
const frame = (x: number, y: number, w = 420, h = 320) => ({ x, y, w, h });
const pinch = (view: Viewport, dy: number) => wheel(view, { dx: 0, dy, lines: false, ctrl: true, px: 300, py: 200 });

describe('the viewport', () => {
  it.each([
    ['Ctrl+wheel in at the largest zoom', { x: 10, y: 20, zoom: 2 }, -200, 2],
    ['a pinch out at the smallest zoom', { x: 10, y: 20, zoom: 0.2 }, 400, 0.2],
    ['a pinch in from an arrangement below the smallest zoom', { x: 10, y: 20, zoom: 0.1 }, -200, 0.1 * Math.exp(0.3)],
    ['a pinch out from below the smallest zoom', { x: 10, y: 20, zoom: 0.1 }, 200, 0.1],
  ])('zooms within its limits: %s', (_case, view, dy, zoom) => {
    const next = pinch(view, dy);
    expect(next.zoom).toBeCloseTo(zoom, 10);
    // The point under the pointer stays where it is.
    const under = (v: Viewport) => [(300 - v.x) / v.zoom, (200 - v.y) / v.zoom];
    expect(under(next)[0]).toBeCloseTo(under(view)[0]!, 9);
    expect(under(next)[1]).toBeCloseTo(under(view)[1]!, 9);
  });

  it('pans by the wheel, counting lines as 16 pixels', () => {
    expect(wheel(HOME, { dx: 3, dy: -2, lines: true, ctrl: false, px: 0, py: 0 })).toEqual({ x: -48, y: 32, zoom: 1 });
    expect(wheel(HOME, { dx: 5, dy: 7, lines: false, ctrl: false, px: 0, py: 0 })).toEqual({ x: -5, y: -7, zoom: 1 });
    expect(zoomAbout(HOME, 500, 400, 1.2)).toEqual({ x: -100, y: -80, zoom: 1.2 });
  });

  it('fits frames centred on the screen, and none to the home view', () => {
    expect(fit([], SCREEN, 64)).toEqual(HOME);
    // Two frames side by side, 888 wide: (1000 − 128) / 888 is the narrower side.
    const view = fit([frame(0, 0), frame(468, 0)], SCREEN, 64);
    expect(view.zoom).toBeCloseTo(872 / 888, 10);
    expect(view.x + 444 * view.zoom).toBeCloseTo(500, 10);
    expect(view.y + 160 * view.zoom).toBeCloseTo(400, 10);
    // A tiny frame is not enlarged beyond 2, a huge one not shrunk below 0.2.
    expect(fit([frame(0, 0, 10, 10)], SCREEN, 64).zoom).toBe(2);
    expect(fit([frame(0, 0, 100_000, 100_000)], SCREEN, 64).zoom).toBe(0.2);
  });

  it('reveals a frame large below the actions row', () => {
    const view = reveal(frame(100, 100), SCREEN);
    // (800 − 180 − 48) / 320 is the shorter side; centred in the height less 180, then 50 down.
    expect(view.zoom).toBeCloseTo(572 / 320, 10);
    expect(view.y + 260 * view.zoom).toBeCloseTo(310 + 50, 10);
    expect(view.x + 310 * view.zoom).toBeCloseTo(500, 10);
  });

  it('arranges four equal frames in the column count that shows them largest, never above full size', () => {
    const boxes = [frame(0, 0), frame(900, 40), frame(-300, 700), frame(50, 50)];
    const wide = arrange(boxes, { width: 2400, height: 900 });
    // 2352 × 692 is free: one column needs 1424 high, two columns (888 × 688) already fit at
    // full size, and on a tie the fewer columns win.
    expect(wide.view.zoom).toBe(1);
    expect(wide.columns).toBe(2);
    expect(wide.places).toEqual([
      { x: 0, y: 0 },
      { x: 468, y: 0 },
      { x: 0, y: 368 },
      { x: 468, y: 368 },
    ]);
    expect(wide.view).toEqual({ x: (2400 - 888) / 2, y: (900 - 160 - 688) / 2 + 60, zoom: 1 });

    const short = arrange(boxes, { width: 2400, height: 600 });
    // Rows of two would need 688 of the 392 free; one row of four fits 1824 in 2352 and 320 in 392.
    expect(short.columns).toBe(4);
    expect(short.view.zoom).toBe(1);
    const small = arrange(boxes, { width: 1000, height: 600 });
    expect(small.view.zoom).toBeLessThan(1);
    expect(small.columns).toBe(2);
  });

  it('spawns the first frame centred in the visible area', () => {
    const view = { x: 40, y: -60, zoom: 0.5 };
    const at = spawnOrigin(view, SCREEN);
    expect(view.x + (at.x + 210) * view.zoom).toBeCloseTo(500, 10);
    expect(view.y + (at.y + 160) * view.zoom).toBeCloseTo(400, 10);
  });
});

describe('the preview heading rule', () => {
  it.each([
    ['# Frame 3\n\nBody text.\n', 3, 'Body text.\n'],
    ['# Frame 3\n\nBody text.\n', 4, '# Frame 3\n\nBody text.\n'],
    ['# Frame 3\r\n\r\nBody text.\r\n', 3, 'Body text.\r\n'],
    ['# Frame 3\r\n\r\nBody text.\r\n', 4, '# Frame 3\r\n\r\nBody text.\r\n'],
    ['# Frame 3\n', 3, ''],
    ['# Frame 3\nNo blank line.\n', 3, 'No blank line.\n'],
    ['# Frame 30\n\nBody.\n', 3, '# Frame 30\n\nBody.\n'],
    ['Intro\n\n# Frame 3\n', 3, 'Intro\n\n# Frame 3\n'],
  ])('%j for frame %i shows %j', (text, n, shown) => {
    expect(withoutHeading(text, n)).toBe(shown);
  });
});
