import { describe, expect, it } from 'vitest';
import { primaryModifierHeld } from './platform';
import { platformText } from './platformWords';

describe('platform words', () => {
  it.each([
    ['Press ⌘K to start your first document.', 'Press Ctrl+K to start your first document.'],
    ['New document (⌘N)', 'New document (Ctrl+N)'],
    ['Settings (⌘,)', 'Settings (Ctrl+,)'],
    ['Show in Finder (⌘⌥R)', 'Show in the file manager (Ctrl+Alt+R)'],
    ['File dialogs are available in the Quillo Mac app.', 'File dialogs are available in the Quillo desktop app.'],
    ['Saved in the Keychain on your Mac.', 'Saved in the keyring on this computer.'],
    ['unlock your login keychain and try again', 'unlock your login keyring and try again'],
    ['Machine and Macro stay', 'Machine and Macro stay'],
    [
      'macOS could not open your saved Orvane connection. Try again and allow Quillo to access it if macOS asks.',
      'The keyring could not open your saved Orvane connection. Try again and allow Quillo to access it if the keyring asks.',
    ],
  ])('%s', (mac, linux) => {
    expect(platformText(mac)).toBe(linux);
    expect(platformText(mac, 'mac')).toBe(mac);
  });
});

describe('the primary modifier', () => {
  const keys = (ctrlKey: boolean, metaKey: boolean) => ({ ctrlKey, metaKey, altKey: false, shiftKey: false });
  it('is Ctrl here and Command on a Mac, never both at once', () => {
    expect(primaryModifierHeld(keys(true, false))).toBe(true);
    expect(primaryModifierHeld(keys(false, true))).toBe(false);
    expect(primaryModifierHeld(keys(true, true))).toBe(false);
    expect(primaryModifierHeld(keys(false, true), 'mac')).toBe(true);
    expect(primaryModifierHeld(keys(true, false), 'mac')).toBe(false);
  });
});
