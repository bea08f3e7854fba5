// The platform this front end is built for, decided in this one place: which key is the
// primary shortcut modifier and how visible texts name the computer's own facilities
// (see platformWords.ts). A port to another desktop changes HOST_PLATFORM.

export type HostPlatform = 'linux' | 'mac';

export const HOST_PLATFORM: HostPlatform = 'linux';

// The modifier state of a key press, as shortcuts read it.
export interface ModifierKeys {
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

// The primary modifier ("Cmd" in the shortcut tables) is the Command key on a Mac and
// Ctrl everywhere else; the other of the two must not be held with it.
export function primaryModifierHeld(keys: ModifierKeys, platform: HostPlatform = HOST_PLATFORM): boolean {
  return platform === 'mac' ? keys.metaKey && !keys.ctrlKey : keys.ctrlKey && !keys.metaKey;
}
