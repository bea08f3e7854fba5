// The frame's keyboard shortcuts as one table: the key, whether the platform's primary
// modifier ("Cmd": the Command key on a Mac, Ctrl elsewhere; lib/platform) is held, the
// action, and where the row applies. The frame listens on the window, so its shortcuts
// work wherever focus is, in the editor too; the editor's own keys (undo, redo, the
// format keys) are bound in the editor and no row takes them. A new screen binds its rows
// to the table in force (ShortcutTable) while it is shown.
import { HOST_PLATFORM, primaryModifierHeld, type HostPlatform, type ModifierKeys } from '../lib/platform';

export type ShortcutAction =
  | 'close-palette'
  | 'mode-write'
  | 'mode-augmented'
  | 'new-document'
  | 'open-document'
  | 'toggle-palette'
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
export function shortcutOf<R extends ShortcutRow<string>>(press: KeyPress, rows: readonly R[], where: Where): R | null {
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

export interface ShortcutBinding extends ShortcutRow<string> {
  run: () => boolean | void;
}

// The rows of a table with their actions.
export function bindingsOf<A extends string>(rows: readonly ShortcutRow<A>[], actions: ShortcutActions<A>): ShortcutBinding[] {
  return rows.map((row) => ({ ...row, run: actions[row.action] }));
}

// The shortcuts in force: the frame binds its table, and a screen binds its own rows
// while it is shown. Earlier bindings win a key pressed in both.
export class ShortcutTable {
  #bindings: readonly ShortcutBinding[] = [];

  get bindings(): readonly ShortcutBinding[] {
    return this.#bindings;
  }

  // Adds the rows; the returned function takes them away again.
  bind(bindings: readonly ShortcutBinding[]): () => void {
    const added = [...bindings];
    this.#bindings = [...this.#bindings, ...added];
    return () => {
      this.#bindings = this.#bindings.filter((binding) => !added.includes(binding));
    };
  }

  // Carries out the action of a key press; a taken press has its default prevented.
  handle(event: KeyboardEvent, where: Where & { fileActionRunning: boolean }): void {
    const binding = shortcutOf(event, this.#bindings, where);
    if (binding === null) return;
    if (binding.idleOnly && where.fileActionRunning) {
      event.preventDefault();
      return;
    }
    if (binding.run() !== false) event.preventDefault();
  }
}
