// Cutting texts to a length in UTF-16 code units (the length the interface counts)
// without splitting a surrogate pair: a character that would be cut in two is left out
// whole. A lone surrogate would make the stored value unreadable to the back end.

// The text's first `max` code units, one fewer when the last would be the first half of
// a pair.
export function cutText(text: string, max: number): string {
  if (text.length <= max) return text;
  const end = Math.max(0, max);
  return isHighSurrogate(text.charCodeAt(end - 1)) && isLowSurrogate(text.charCodeAt(end))
    ? text.slice(0, end - 1)
    : text.slice(0, end);
}

// The text's last `max` code units, one fewer when the first would be the second half
// of a pair.
export function tailText(text: string, max: number): string {
  if (text.length <= max) return text;
  const start = text.length - Math.max(0, max);
  return isLowSurrogate(text.charCodeAt(start)) && isHighSurrogate(text.charCodeAt(start - 1))
    ? text.slice(start + 1)
    : text.slice(start);
}

function isHighSurrogate(unit: number): boolean {
  return unit >= 0xd800 && unit <= 0xdbff;
}

function isLowSurrogate(unit: number): boolean {
  return unit >= 0xdc00 && unit <= 0xdfff;
}

// Joins a text from elsewhere (a service's error) to a sentence of our own, closing the
// first with a full stop when it does not end a sentence already: "Authorization
// expired" and "Drafts remain." read "Authorization expired. Drafts remain.".
export function joinSentences(first: string, second: string): string {
  const head = first.trimEnd();
  if (head === '') return second;
  return `${/[.!?…]["”’)]?$/u.test(head) ? head : `${head}.`} ${second}`;
}
