import { describe, expect, it } from 'vitest';
import type { HostPlatform } from '../lib/platform';
import { SETTINGS_SHORTCUTS } from '../settings/feature';
import { bindingsOf, FRAME_SHORTCUTS, ShortcutTable, shortcutOf, type KeyPress, type ShortcutAction } from './shortcuts';

// The frame's rows, and the settings' row the application adds.
type Action = ShortcutAction | 'open-settings';
const ROWS = [...FRAME_SHORTCUTS, ...SETTINGS_SHORTCUTS];

type Held = 'ctrl' | 'meta' | 'alt' | 'shift';

function press(key: string, held: Held[] = [], extra: Partial<KeyPress> = {}): KeyPress {
  return {
    key,
    ctrlKey: held.includes('ctrl'),
    metaKey: held.includes('meta'),
    altKey: held.includes('alt'),
    shiftKey: held.includes('shift'),
    ...extra,
  };
}

// [what, platform, inside the desktop shell, the press, the action or null]
const cases: [string, HostPlatform, boolean, KeyPress, Action | null][] = [
  ['Ctrl+K on Linux', 'linux', true, press('k', ['ctrl']), 'toggle-palette'],
  ['Cmd+K on a Mac', 'mac', true, press('k', ['meta']), 'toggle-palette'],
  ['the other modifier is no primary one (Linux)', 'linux', true, press('k', ['meta']), null],
  ['the other modifier is no primary one (Mac)', 'mac', true, press('k', ['ctrl']), null],
  ['both modifiers', 'linux', true, press('k', ['ctrl', 'meta']), null],
  ['with Shift', 'linux', true, press('k', ['ctrl', 'shift']), null],
  ['with Alt', 'mac', true, press('k', ['meta', 'alt']), null],
  ['while composing', 'linux', true, press('k', ['ctrl'], { isComposing: true }), null],
  ['Caps Lock on', 'linux', true, press('K', ['ctrl']), 'toggle-palette'],
  ['no modifier', 'linux', true, press('k'), null],
  ['write mode', 'linux', true, press('1', ['ctrl']), 'mode-write'],
  ['augmented mode', 'mac', true, press('2', ['meta']), 'mode-augmented'],
  ['no third mode', 'linux', true, press('3', ['ctrl']), null],
    ['settings', 'linux', true, press(',', ['ctrl']), 'open-settings'],
  ['save', 'linux', true, press('s', ['ctrl']), 'save'],
  ['New outside the shell', 'linux', false, press('n', ['ctrl']), 'new-document'],
  ['New inside the shell is the File menu’s', 'linux', true, press('n', ['ctrl']), null],
  ['Open outside the shell', 'mac', false, press('o', ['meta']), 'open-document'],
  ['Open inside the shell is the File menu’s', 'mac', true, press('o', ['meta']), null],
  ['undo is the editor’s own key', 'linux', true, press('z', ['ctrl']), null],
  ['bold is the editor’s own key', 'linux', true, press('b', ['ctrl']), null],
  ['Escape', 'linux', true, press('Escape'), 'close-palette'],
  ['Escape already handled by a layer or the editor', 'linux', true, press('Escape', [], { defaultPrevented: true }), null],
  ['Escape with the primary modifier', 'linux', true, press('Escape', ['ctrl']), null],
  ['Escape with the other modifier', 'linux', true, press('Escape', ['meta']), null],
  ['Escape with Shift', 'mac', true, press('Escape', ['shift']), null],
];

describe('the frame’s shortcut table', () => {
  it.each(cases)('%s', (_what, platform, insideShell, keys, action) => {
    expect(shortcutOf(keys, ROWS, { insideShell, platform })?.action ?? null).toBe(action);
  });

  it('takes a press it runs, ignores the busy ones during a file action, and leaves what an action declines', () => {
    const ran: string[] = [];
    const actions = Object.fromEntries(
      ROWS.map(({ action }) => [action, () => (ran.push(action), action !== 'close-palette')]),
    ) as Record<string, () => boolean> as Record<Action, () => boolean>;
    const table = new ShortcutTable();
    table.bind(bindingsOf<Action>(ROWS, actions));
    const run = (event: KeyboardEvent, fileActionRunning = false) => {
      table.handle(event, { insideShell: true, platform: 'linux', fileActionRunning });
      return event.defaultPrevented;
    };
    const key = (init: KeyboardEventInit) => new KeyboardEvent('keydown', { cancelable: true, ...init });

    expect(run(key({ key: 'k', ctrlKey: true }))).toBe(true);
    expect(run(key({ key: 'k', ctrlKey: true }), true)).toBe(true);
    expect(run(key({ key: 's', ctrlKey: true }), true)).toBe(true);
    expect(run(key({ key: ',', ctrlKey: true }), true)).toBe(true);
    expect(run(key({ key: '2', ctrlKey: true }), true)).toBe(true);
    // Escape with nothing to close stays the page's.
    expect(run(key({ key: 'Escape' }))).toBe(false);
    expect(run(key({ key: 'n', ctrlKey: true }))).toBe(false);
    expect(ran).toEqual(['toggle-palette', 'mode-augmented', 'close-palette']);

    // A screen's own rows count while bound; the frame's rows win a key both bind.
    const unbind = table.bind([
      { key: 'e', primary: true, action: 'screen-e', run: () => void ran.push('screen-e') },
      { key: 'k', primary: true, action: 'screen-k', run: () => void ran.push('screen-k') },
    ]);
    expect(run(key({ key: 'e', ctrlKey: true }))).toBe(true);
    run(key({ key: 'k', ctrlKey: true }));
    unbind();
    expect(run(key({ key: 'e', ctrlKey: true }))).toBe(false);
    expect(ran.slice(3)).toEqual(['screen-e', 'toggle-palette']);
  });
});
