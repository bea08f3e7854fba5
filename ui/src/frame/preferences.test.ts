import { afterEach, describe, expect, it } from 'vitest';
import { STORAGE_KEYS } from '../lib/storage';
import { ModeStore } from './modes';
import { parsePreferences, PreferencesStore, restoreCanvasSplit } from './preferences';

afterEach(() => localStorage.clear());

describe('preferences', () => {
  it.each([
    [null, { typewriter: false, focusDim: false }],
    ['{"typewriter":true,"focusDim":true}', { typewriter: true, focusDim: true }],
    ['{"typewriter":true}', { typewriter: true, focusDim: false }],
    ['{"typewriter":"yes","focusDim":true}', { typewriter: false, focusDim: true }],
    ['{"typewriter":1,"focusDim":null}', { typewriter: false, focusDim: false }],
    ['not json', { typewriter: false, focusDim: false }],
    ['true', { typewriter: false, focusDim: false }],
    ['[true,true]', { typewriter: false, focusDim: false }],
    ['null', { typewriter: false, focusDim: false }],
  ])('read %s leniently', (text, prefs) => {
    expect(parsePreferences(text)).toEqual(prefs);
  });

  it('writes both values back on every change and loads them again', () => {
    localStorage.setItem(STORAGE_KEYS.prefs, '{"typewriter":"x","focusDim":true,"other":1}');
    const prefs = new PreferencesStore();
    expect(prefs.state).toEqual({ typewriter: false, focusDim: true });
    prefs.toggle('typewriter');
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.prefs)!)).toEqual({ typewriter: true, focusDim: true });
    expect(new PreferencesStore().state).toEqual({ typewriter: true, focusDim: true });
  });

  it.each([
    [null, null, { width: null, canvasOnLeft: false }],
    ['512.4', 'true', { width: 512, canvasOnLeft: true }],
    ['100', 'false', { width: 280, canvasOnLeft: false }],
    ['-3', 'yes', { width: null, canvasOnLeft: false }],
    ['wide', null, { width: null, canvasOnLeft: false }],
    ['Infinity', null, { width: null, canvasOnLeft: false }],
  ])('restores the canvas split %s / %s', (width, left, split) => {
    if (width !== null) localStorage.setItem(STORAGE_KEYS.canvasSplit, width);
    if (left !== null) localStorage.setItem(STORAGE_KEYS.canvasOnLeft, left);
    expect(restoreCanvasSplit()).toEqual(split);
  });
});

describe('the mode store', () => {
  it('starts in the write mode and takes "canvas" as the augmented mode', () => {
    const modes = new ModeStore();
    expect(modes.state).toEqual({ current: 'write', review: false });
    modes.set('canvas');
    expect(modes.current).toBe('augmented');
    modes.setReview(true);
    modes.set('write');
    expect(modes.state).toEqual({ current: 'write', review: true });
  });
});
