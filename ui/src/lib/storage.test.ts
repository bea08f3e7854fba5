import { afterEach, describe, expect, it, vi } from 'vitest';
import { readLocal, readLocalJson, removeLocal, writeLocal, writeLocalJson } from './storage';

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  localStorage.clear();
});

describe('local storage', () => {
  it('reads back what was written, and null once removed', () => {
    writeLocal('quillo.lastDoc', 'notes/a.md');
    expect(readLocal('quillo.lastDoc')).toBe('notes/a.md');
    removeLocal('quillo.lastDoc');
    expect(readLocal('quillo.lastDoc')).toBeNull();
  });

  it('reads JSON, and undefined for text that is not JSON or a missing key', () => {
    writeLocalJson('quillo.prefs', { typewriter: true, focusDim: false });
    expect(readLocalJson('quillo.prefs')).toEqual({ typewriter: true, focusDim: false });
    writeLocal('quillo.prefs', '{not json');
    expect(readLocalJson('quillo.prefs')).toBeUndefined();
    expect(readLocalJson('quillo.canvasSplit')).toBeUndefined();
  });

  it('ignores a full or refusing storage', () => {
    const refuse = () => {
      throw new DOMException('refused', 'SecurityError');
    };
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(refuse);
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(refuse);
    vi.spyOn(Storage.prototype, 'removeItem').mockImplementation(refuse);
    expect(() => writeLocal('quillo.lastVault', '/home/a/Quillo')).not.toThrow();
    expect(() => removeLocal('quillo.lastVault')).not.toThrow();
    expect(readLocal('quillo.lastVault')).toBeNull();
    expect(readLocalJson('quillo.prefs')).toBeUndefined();
  });

  it('ignores a page where touching localStorage throws, or where it is missing', () => {
    const window = globalThis as { localStorage?: Storage };
    const original = Object.getOwnPropertyDescriptor(window, 'localStorage');
    try {
      Object.defineProperty(window, 'localStorage', {
        configurable: true,
        get() {
          throw new DOMException('denied', 'SecurityError');
        },
      });
      writeLocal('quillo.lastVault', 'x');
      expect(readLocal('quillo.lastVault')).toBeNull();
      Object.defineProperty(window, 'localStorage', { configurable: true, value: undefined });
      writeLocal('quillo.lastVault', 'x');
      expect(readLocal('quillo.lastVault')).toBeNull();
    } finally {
      if (original) Object.defineProperty(window, 'localStorage', original);
    }
  });

  it('does not write a value JSON cannot hold', () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    writeLocal('quillo.prefs', 'kept');
    writeLocalJson('quillo.prefs', cyclic);
    writeLocalJson('quillo.prefs', undefined);
    expect(readLocal('quillo.prefs')).toBe('kept');
  });
});
