// Checks and small helpers shared by the parts of the in-memory back end. Errors are
// thrown as plain texts, as the native commands reject with their texts.

export function fail(text: string): never {
  throw text;
}

// A copy of a plain record as it would cross the bridge, so that neither side's later
// changes reach the other.
export function copyJson<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

// An 8-digit lower-case hex digest of the text's UTF-16 code units: start at 5381, for
// each unit multiply by 33 and exclusive-or the unit, keeping 32 unsigned bits.
export function digest(text: string): string {
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) ^ text.charCodeAt(i)) >>> 0;
  return h.toString(16).padStart(8, '0');
}

// A document id: a relative path ending in ".md" or ".html" without empty, "." or ".."
// segments.
export function isDocId(id: string): boolean {
  if (id.length < 3 || id.startsWith('/')) return false;
  if (!id.endsWith('.md') && !(id.length >= 5 && id.endsWith('.html'))) return false;
  return id.split('/').every((s) => s !== '' && s !== '.' && s !== '..');
}

// A document inside a folder whose name begins with a dot (the private `.quillo` folder
// among them) can be read and written but is never listed.
export function isHiddenDoc(id: string): boolean {
  return id.split('/').slice(0, -1).some((s) => s.startsWith('.'));
}

const SEGMENT = /^[a-z0-9-]+$/;

// `/`-separated segments of lower-case letters, digits and hyphens.
export function isStateKey(key: string): boolean {
  return key.split('/').every((s) => SEGMENT.test(s));
}

// A state key of at most 160 characters in 1 to 4 segments of at most 64 characters.
export function isFrameKey(key: string): boolean {
  const segments = key.split('/');
  return key.length <= 160 && segments.length <= 4 && isStateKey(key) && segments.every((s) => s.length <= 64);
}

// Occurrences of a non-empty needle, counted at every position, so overlapping ones count
// separately.
export function countOccurrences(text: string, needle: string): number {
  let count = 0;
  for (let at = text.indexOf(needle); at !== -1; at = text.indexOf(needle, at + 1)) count++;
  return count;
}

// The rest of the first line beginning "# ", trimmed; else the id without ".md".
export function titleOf(id: string, raw: string): string {
  for (const line of raw.split('\n')) {
    const text = line.endsWith('\r') ? line.slice(0, -1) : line;
    if (text.startsWith('# ')) return text.slice(2).trim();
  }
  return id.endsWith('.md') ? id.slice(0, -3) : id;
}

// Runs the function after the current script task, as a native answer or event would
// arrive.
export function later(fn: () => void): void {
  setTimeout(fn, 0);
}
