// How wide the canvas pane of the augmented layout is, and on which side it sits. Both are
// kept in local storage: the side at once on every swap, the width once it has stopped
// changing for a moment (a drag sets it many times a second).
import { removeLocal, STORAGE_KEYS, writeLocal } from '../lib/storage';
import { Store } from '../lib/store';
import { MIN_CANVAS_WIDTH, restoreCanvasSplit, type CanvasSplit } from '../frame/preferences';

export { MIN_CANVAS_WIDTH };
// The transfer rail between the document and the canvas.
export const RAIL_WIDTH = 44;
// The document keeps at least this much beside the rail.
const DOCUMENT_ROOM = 80;
export const STORE_DELAY_MS = 300;

export function maxCanvasWidth(total: number): number {
  return Math.max(MIN_CANVAS_WIDTH, Math.floor(total - RAIL_WIDTH - DOCUMENT_ROOM));
}

export function clampCanvasWidth(width: number, total: number): number {
  if (Number.isNaN(width)) return MIN_CANVAS_WIDTH;
  return Math.min(maxCanvasWidth(total), Math.max(MIN_CANVAS_WIDTH, Math.round(width)));
}

// Half of what the rail leaves, when no width is chosen.
export function defaultCanvasWidth(total: number): number {
  return clampCanvasWidth((total - RAIL_WIDTH) / 2, total);
}

export class SplitStore extends Store<CanvasSplit> {
  #restored = false;
  #timer: ReturnType<typeof setTimeout> | null = null;

  constructor() {
    super({ width: null, canvasOnLeft: false });
  }

  get width(): number | null {
    return this.state.width;
  }

  get canvasOnLeft(): boolean {
    return this.state.canvasOnLeft;
  }

  // Takes the stored layout, once per run.
  restore(): void {
    if (this.#restored) return;
    this.#restored = true;
    this.setState(restoreCanvasSplit());
  }

  // The width chosen within the total width of the layout; stored once it rests.
  set(width: number, total: number): void {
    const next = clampCanvasWidth(width, total);
    if (next === this.state.width) return;
    this.patch({ width: next });
    this.#cancel();
    this.#timer = setTimeout(() => {
      this.#timer = null;
      writeLocal(STORAGE_KEYS.canvasSplit, String(next));
    }, STORE_DELAY_MS);
  }

  // Back to the default width, forgetting the stored one.
  clear(): void {
    this.#cancel();
    this.patch({ width: null });
    removeLocal(STORAGE_KEYS.canvasSplit);
  }

  // Forgets this run's layout: the next restore reads the stored one again.
  reset(): void {
    this.#cancel();
    this.#restored = false;
    this.patch({ width: null, canvasOnLeft: false });
  }

  swap(): void {
    const canvasOnLeft = !this.state.canvasOnLeft;
    this.patch({ canvasOnLeft });
    writeLocal(STORAGE_KEYS.canvasOnLeft, canvasOnLeft ? 'true' : 'false');
  }

  #cancel(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }
}

