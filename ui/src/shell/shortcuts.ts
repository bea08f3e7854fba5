// The frame's keyboard shortcuts as one table: the key, whether the platform's primary
// modifier ("Cmd": the Command key on a Mac, Ctrl elsewhere; lib/platform) is held, the
// action, and where the row applies. The frame listens on the window, so its shortcuts
// work wherever focus is, in the editor too; the editor's own keys (undo, redo, the
// format keys) are bound in the editor and no row takes them. A new screen adds its rows
// here and its action to the frame's action table.
import { HOST_PLATFORM, primaryModifierHeld, type HostPlatform, type ModifierKeys } from '../lib/platform';

export type ShortcutAction =
  | 'close-palette'
  | 'mode-write'
  | 'mode-augmented'
  | 'new-document'
  | 'open-document'
  | 'toggle-palette'
  | 'open-settings'
  | 'save';

export interface ShortcutRow<A extends string = ShortcutAction> {
  // KeyboardEvent.key, in lower case for letters.
  key: string;
  // Held with the primary modifier; otherwise pressed with no modifier at all.
  primary: boolean;
  action: A;
  // Only outside the desktop shell (inside it the File menu sends the action).
  outsideShell?: boolean;
  // Taken but ignored while a file action runs.
  idleOnly?: boolean;
  // Left alone when something nearer the focus (a layer, a menu, the editor) already
  // handled the press.
  unlessHandled?: boolean;
}

export const FRAME_SHORTCUTS: readonly ShortcutRow[] = [
  { key: 'Escape', primary: false, action: 'close-palette', unlessHandled: true },
  { key: '1', primary: true, action: 'mode-write' },
  { key: '2', primary: true, action: 'mode-augmented' },
  { key: 'n', primary: true, action: 'new-document', outsideShell: true },
  { key: 'o', primary: true, action: 'open-document', outsideShell: true },
  { key: 'k', primary: true, action: 'toggle-palette', idleOnly: true },
  { key: ',', primary: true, action: 'open-settings', idleOnly: true },
  { key: 's', primary: true, action: 'save', idleOnly: true },
];

export interface KeyPress extends ModifierKeys {
  key: string;
  isComposing?: boolean;
  defaultPrevented?: boolean;
}

export interface Where {
  insideShell: boolean;
  platform?: HostPlatform;
}

// The row a key press matches, or null. Presses with Alt or Shift held, or made while
// composing text, match none.
export function shortcutOf<A extends string>(press: KeyPress, rows: readonly ShortcutRow<A>[], where: Where): ShortcutRow<A> | null {
  if (press.altKey || press.shiftKey || press.isComposing) return null;
  const primary = primaryModifierHeld(press, where.platform ?? HOST_PLATFORM);
  const bare = !press.ctrlKey && !press.metaKey;
  const key = press.key.length === 1 ? press.key.toLowerCase() : press.key;
  return (
    rows.find(
      (row) =>
        row.key === key &&
        (row.primary ? primary : bare) &&
        !(row.outsideShell && where.insideShell) &&
        !(row.unlessHandled && press.defaultPrevented),
    ) ?? null
  );
}

// What each action does. An action answers false when the press was not its business
// after all (Escape with no palette open), so the page keeps the key.
export type ShortcutActions<A extends string> = Record<A, () => boolean | void>;

// Carries out the action of a key press; a taken press has its default prevented.
export function runShortcut<A extends string>(
  event: KeyboardEvent,
  rows: readonly ShortcutRow<A>[],
  actions: ShortcutActions<A>,
  where: Where & { fileActionRunning: boolean },
): void {
  const row = shortcutOf(event, rows, where);
  if (row === null) return;
  if (row.idleOnly && where.fileActionRunning) {
    event.preventDefault();
    return;
  }
  if (actions[row.action]() !== false) event.preventDefault();
}
