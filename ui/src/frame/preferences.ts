// The writing preferences kept in local storage: typewriter scrolling and focus dimming
// under "quillo.prefs".
import { readLocal, STORAGE_KEYS, writeLocalJson } from '../lib/storage';
import { Store } from '../lib/store';

export interface Preferences {
  typewriter: boolean;
  focusDim: boolean;
}

export const DEFAULT_PREFERENCES: Preferences = { typewriter: false, focusDim: false };

// The stored text read leniently: text that is not a JSON object gives the defaults, and
// each member that is not a boolean keeps its default.
export function parsePreferences(text: string | null): Preferences {
  let value: unknown;
  try {
    value = text === null ? null : JSON.parse(text);
  } catch {
    value = null;
  }
  const prefs = { ...DEFAULT_PREFERENCES };
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return prefs;
  const stored = value as Record<string, unknown>;
  for (const key of ['typewriter', 'focusDim'] as const) {
    if (typeof stored[key] === 'boolean') prefs[key] = stored[key];
  }
  return prefs;
}

export class PreferencesStore extends Store<Preferences> {
  constructor() {
    super(parsePreferences(readLocal(STORAGE_KEYS.prefs)));
  }

  // Every change writes both values back.
  set(change: Partial<Preferences>): void {
    this.patch(change);
    writeLocalJson(STORAGE_KEYS.prefs, { typewriter: this.state.typewriter, focusDim: this.state.focusDim });
  }

  toggle(key: keyof Preferences): void {
    this.set({ [key]: !this.state[key] });
  }
}

export interface CanvasSplit {
  // The canvas column's width in pixels, or null for the default.
  width: number | null;
  canvasOnLeft: boolean;
}

// The smallest canvas column.
export const MIN_CANVAS_WIDTH = 280;

// The augmented layout as last stored: the canvas side, and a width that is a positive
// finite number (rounded, at least the minimum).
export function restoreCanvasSplit(): CanvasSplit {
  const stored = Number(readLocal(STORAGE_KEYS.canvasSplit) ?? Number.NaN);
  const width = Number.isFinite(stored) && stored > 0 ? Math.max(MIN_CANVAS_WIDTH, Math.round(stored)) : null;
  return { width, canvasOnLeft: readLocal(STORAGE_KEYS.canvasOnLeft) === 'true' };
}
