// Local storage for the front end's preferences. Every key begins "quillo."; a storage
// that is missing, refused or full is ignored: reads give null, writes do nothing.

export type StorageKey = `quillo.${string}`;

export const STORAGE_KEYS = {
  lastVault: 'quillo.lastVault',
  lastDoc: 'quillo.lastDoc',
  prefs: 'quillo.prefs',
  websiteEditorEnabled: 'quillo.websiteEditorEnabled',
  canvasSplit: 'quillo.canvasSplit',
  canvasOnLeft: 'quillo.canvasOnLeft',
} as const satisfies Record<string, StorageKey>;

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    // Reading the property itself throws where storage is refused.
    return null;
  }
}

export function readLocal(key: StorageKey): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeLocal(key: StorageKey, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // Full or refused: the preference is simply not kept.
  }
}

export function removeLocal(key: StorageKey): void {
  try {
    storage()?.removeItem(key);
  } catch {
    // Refused: nothing to do.
  }
}

// The stored value parsed as JSON; undefined when missing or not JSON.
export function readLocalJson(key: StorageKey): unknown {
  const text = readLocal(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

export function writeLocalJson(key: StorageKey, value: unknown): void {
  let text: string | undefined;
  try {
    text = JSON.stringify(value);
  } catch {
    return;
  }
  if (text !== undefined) writeLocal(key, text);
}
