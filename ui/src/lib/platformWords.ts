// Visible texts are written once, in the words of the desktop they were designed for;
// this turns the names of that desktop's facilities into this platform's ("Mac" for the
// user's computer, macOS asking for access, the Keychain, the Finder, the ⌘ and ⌥ key
// signs), as the back end's platform_words does. Texts that a program matches on must not pass through here.
import { HOST_PLATFORM, type HostPlatform } from './platform';

// Longest first, so "login keychain" wins over "keychain".
const LINUX_WORDS: readonly (readonly [string, string])[] = [
  ['macOS could not open', 'The keyring could not open'],
  ['if macOS asks', 'if the keyring asks'],
  ['Quillo Mac app', 'Quillo desktop app'],
  ['your Mac', 'this computer'],
  ['this Mac', 'this computer'],
  ['login keychain', 'login keyring'],
  ['the Keychain', 'the keyring'],
  ['the keychain', 'the keyring'],
  ['Keychain', 'keyring'],
  ['keychain', 'keyring'],
  ['Finder', 'the file manager'],
  ['⌘', 'Ctrl+'],
  ['⌥', 'Alt+'],
];

export function platformText(text: string, platform: HostPlatform = HOST_PLATFORM): string {
  if (platform === 'mac') return text;
  let out = '';
  for (let i = 0; i < text.length; ) {
    const word = LINUX_WORDS.find(([from]) => text.startsWith(from, i));
    if (word) {
      out += word[1];
      i += word[0].length;
    } else {
      out += text[i];
      i += 1;
    }
  }
  return out;
}
