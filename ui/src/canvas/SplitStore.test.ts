import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { STORAGE_KEYS } from '../lib/storage';
import { defaultCanvasWidth, SplitStore } from './SplitStore';

const stored = () => localStorage.getItem(STORAGE_KEYS.canvasSplit);

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

describe('the split store', () => {
  it.each([
    ['NaN', Number.NaN, 1200, 280],
    ['too narrow', 100, 1200, 280],
    ['rounded', 500.6, 1200, 501],
    ['above the maximum', 5000, 1200, 1076],
    ['on a small window', 5000, 300, 280],
  ])('sets a width %s', (_case, width, total, kept) => {
    const split = new SplitStore();
    split.set(width, total);
    expect(split.width).toBe(kept);
  });

  it('gives the canvas half of what the rail leaves by default, within the limits', () => {
    expect([defaultCanvasWidth(1244), defaultCanvasWidth(1245), defaultCanvasWidth(400)]).toEqual([600, 601, 280]);
  });

  it('stores the width 300 ms after the last change, and a swap at once', () => {
    const split = new SplitStore();
    split.set(400, 1200);
    vi.advanceTimersByTime(299);
    split.set(450, 1200);
    vi.advanceTimersByTime(299);
    expect(stored()).toBeNull();
    vi.advanceTimersByTime(1);
    expect(stored()).toBe('450');

    split.swap();
    expect(localStorage.getItem(STORAGE_KEYS.canvasOnLeft)).toBe('true');
    split.swap();
    expect(localStorage.getItem(STORAGE_KEYS.canvasOnLeft)).toBe('false');

    // Clearing cancels a pending store and forgets the stored width.
    split.set(600, 1200);
    split.clear();
    vi.advanceTimersByTime(1000);
    expect(stored()).toBeNull();
    expect(split.width).toBeNull();
  });

  it('restores once per run, and again after a reset', () => {
    localStorage.setItem(STORAGE_KEYS.canvasSplit, '100');
    localStorage.setItem(STORAGE_KEYS.canvasOnLeft, 'true');
    const split = new SplitStore();
    split.restore();
    expect(split.state).toEqual({ width: 280, canvasOnLeft: true });

    localStorage.setItem(STORAGE_KEYS.canvasSplit, '640');
    split.restore();
    expect(split.width).toBe(280);
    split.set(500, 1200);
    split.reset();
    expect(split.state).toEqual({ width: null, canvasOnLeft: false });
    vi.advanceTimersByTime(1000);
    expect(stored()).toBe('640');
    split.restore();
    expect(split.state).toEqual({ width: 640, canvasOnLeft: true });
  });
});
