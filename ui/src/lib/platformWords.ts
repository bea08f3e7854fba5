// Visible texts that name the Mac's own facilities ("Mac" for the user's computer,
// "Keychain", "Finder", the ⌘ and ⌥ key signs) shown with this platform's words. Texts
// that a program compares stay as they are and never pass through here.
import { HOST_PLATFORM, type HostPlatform } from './platform';

// Longer phrases first, so that "your Mac" becomes "this computer" rather than "your
// this computer".
const LINUX_WORDS: readonly [RegExp, string][] = [
  [/\bQuillo Mac app\b/g, 'Quillo desktop app'],
  [/\b(?:your|this|the|my) Mac\b/g, 'this computer'],
  [/\bMac\b/g, 'this computer'],
  [/\b(?:the |your |macOS )?Keychain\b/g, 'the keyring'],
  [/\b(?:the )?Finder\b/g, 'the file manager'],
  [/⌘\s?/g, 'Ctrl+'],
  [/⌥\s?/g, 'Alt+'],
];

export function platformText(text: string, platform: HostPlatform = HOST_PLATFORM): string {
  if (platform === 'mac') return text;
  return LINUX_WORDS.reduce((out, [pattern, words]) => out.replace(pattern, words), text);
}
