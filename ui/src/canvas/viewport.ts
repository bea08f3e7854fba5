// The canvas viewport: where the canvas origin sits on screen and how far it is zoomed.
// A canvas point p is drawn at (x + p.x × zoom, y + p.y × zoom). Everything here is a pure
// function of the frames' boxes and the screen's size.
import type { Point } from './layoutStore';
import { DEFAULT_HEIGHT, DEFAULT_WIDTH } from './records';

export interface Viewport {
  x: number;
  y: number;
  zoom: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

export const MIN_ZOOM = 0.2;
export const MAX_ZOOM = 2;
export const ZOOM_STEP = 1.2;
// The wheel zooms by e^(−Δy × this).
export const WHEEL_ZOOM = 0.0015;
// Pixels per line of a wheel delta given in lines.
export const WHEEL_LINE = 16;
export const FIT_PADDING = 64;
// The screen's size until it is measured.
export const UNMEASURED: Size = { width: 960, height: 640 };
// Reveal fits the frame into the height less the first value, then moves it down by the
// second (room for the actions row above and the prompt bar below).
const REVEAL_PADDING = 24;
const REVEAL_SPACE = 180;
const REVEAL_SHIFT = 50;
// Arrange: the margin on each side, the gap between frames and rows, and the height kept
// free for the prompt bar, the arrangement moved down by the last value.
const ARRANGE_MARGIN = 24;
export const ARRANGE_GAP = 48;
const ARRANGE_SPACE = 160;
const ARRANGE_SHIFT = 60;

export const HOME: Viewport = { x: 0, y: 0, zoom: 1 };

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

// Zooms by the factor about a screen point, which stays where it is. A zoom already below
// the minimum (after fitting a large arrangement) is not forced up.
export function zoomAbout(view: Viewport, px: number, py: number, factor: number): Viewport {
  const zoom = Math.min(MAX_ZOOM, Math.max(Math.min(MIN_ZOOM, view.zoom), view.zoom * factor));
  const scale = zoom / view.zoom;
  return { x: px - (px - view.x) * scale, y: py - (py - view.y) * scale, zoom };
}

// Fits the boxes into a screen of the size with the padding: their bounding box's centre
// at the screen's centre. No boxes: the home view.
export function fit(boxes: readonly Box[], size: Size, padding: number): Viewport {
  if (boxes.length === 0) return HOME;
  const left = Math.min(...boxes.map((box) => box.x));
  const top = Math.min(...boxes.map((box) => box.y));
  const right = Math.max(...boxes.map((box) => box.x + box.w));
  const bottom = Math.max(...boxes.map((box) => box.y + box.h));
  const width = Math.max(1, right - left);
  const height = Math.max(1, bottom - top);
  const free = Math.min(Math.max(1, size.width - 2 * padding) / width, Math.max(1, size.height - 2 * padding) / height);
  const zoom = Math.min(MAX_ZOOM, clamp(free, MIN_ZOOM, MAX_ZOOM));
  return {
    x: size.width / 2 - ((left + right) / 2) * zoom,
    y: size.height / 2 - ((top + bottom) / 2) * zoom,
    zoom,
  };
}

// The view that shows one frame large, below the actions row.
export function reveal(box: Box, size: Size): Viewport {
  const view = fit([box], { width: size.width, height: size.height - REVEAL_SPACE }, REVEAL_PADDING);
  return { ...view, y: view.y + REVEAL_SHIFT };
}

// A wheel event over the canvas: Ctrl (how pinching arrives) zooms about the pointer,
// anything else pans. `lines` tells that the deltas count lines.
export function wheel(
  view: Viewport,
  event: { dx: number; dy: number; lines: boolean; ctrl: boolean; px: number; py: number },
): Viewport {
  const unit = event.lines ? WHEEL_LINE : 1;
  const dx = event.dx * unit;
  const dy = event.dy * unit;
  if (event.ctrl) return zoomAbout(view, event.px, event.py, Math.exp(-dy * WHEEL_ZOOM));
  return { ...view, x: view.x - dx, y: view.y - dy };
}

export interface Arrangement {
  // Where each frame goes, in the order given.
  places: Point[];
  columns: number;
  view: Viewport;
}

// Lays the boxes out in rows of c, trying every c, and keeps the one that shows them
// largest (at most at full size; the fewer columns on a tie), centred on screen.
export function arrange(boxes: readonly Box[], size: Size): Arrangement {
  const usableWidth = size.width - 2 * ARRANGE_MARGIN;
  const usableHeight = Math.max(1, size.height - ARRANGE_SPACE) - 2 * ARRANGE_MARGIN;
  let best: { places: Point[]; columns: number; width: number; height: number; zoom: number } | null = null;
  for (let columns = 1; columns <= boxes.length; columns++) {
    const places: Point[] = [];
    let width = 0;
    let top = 0;
    for (let start = 0; start < boxes.length; start += columns) {
      const row = boxes.slice(start, start + columns);
      let left = 0;
      for (const box of row) {
        places.push({ x: left, y: top });
        left += box.w + ARRANGE_GAP;
      }
      width = Math.max(width, left - ARRANGE_GAP);
      top += Math.max(...row.map((box) => box.h)) + ARRANGE_GAP;
    }
    const height = top - ARRANGE_GAP;
    const zoom = Math.min(1, usableWidth / width, usableHeight / height);
    if (best === null || zoom > best.zoom) best = { places, columns, width, height, zoom };
  }
  if (best === null) return { places: [], columns: 0, view: HOME };
  const { places, columns, width, height, zoom } = best;
  return {
    places,
    columns,
    view: {
      x: (size.width - width * zoom) / 2,
      y: (size.height - ARRANGE_SPACE - height * zoom) / 2 + ARRANGE_SHIFT,
      zoom,
    },
  };
}

// Where the first frame of an empty canvas goes: centred on the screen.
export function spawnOrigin(view: Viewport, size: Size): Point {
  return {
    x: (size.width / 2 - view.x) / view.zoom - DEFAULT_WIDTH / 2,
    y: (size.height / 2 - view.y) / view.zoom - DEFAULT_HEIGHT / 2,
  };
}

// The canvas transform of the surface for the view.
export const transformOf = (view: Viewport) => `translate(${view.x}px, ${view.y}px) scale(${view.zoom})`;
