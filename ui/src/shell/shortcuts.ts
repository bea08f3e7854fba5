// The frame's keyboard shortcuts, read from a key press. "Cmd" is the platform's primary
// modifier (lib/platform). The editor's own keys are handled in the editor.
import { primaryModifierHeld, type ModifierKeys } from '../lib/platform';

export type Shortcut =
  | 'close-palette'
  | 'mode-write'
  | 'mode-augmented'
  | 'new-document'
  | 'open-document'
  | 'toggle-palette'
  | 'open-settings'
  | 'save';

export interface KeyPress extends ModifierKeys {
  key: string;
  isComposing?: boolean;
}

// The shortcut of a key press, or null. Presses with Alt or Shift held are none of the
// frame's; New and Open are the File menu's inside the desktop shell.
export function shortcutOf(press: KeyPress, insideShell: boolean): Shortcut | null {
  if (press.altKey || press.shiftKey || press.isComposing) return null;
  if (press.key === 'Escape') {
    return press.ctrlKey || press.metaKey ? null : 'close-palette';
  }
  if (!primaryModifierHeld(press)) return null;
  switch (press.key.toLowerCase()) {
    case '1':
      return 'mode-write';
    case '2':
      return 'mode-augmented';
    case 'n':
      return insideShell ? null : 'new-document';
    case 'o':
      return insideShell ? null : 'open-document';
    case 'k':
      return 'toggle-palette';
    case ',':
      return 'open-settings';
    case 's':
      return 'save';
    default:
      return null;
  }
}
