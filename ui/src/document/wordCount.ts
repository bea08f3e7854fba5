// Word count and reading time of a document's text, for the status footer.
import type { DefaultTreeAdapterTypes as P5 } from 'parse5';
import { formatOfId, isElement, parsePage } from '../editor';
import { countOf } from '../lib/format';

// A front matter as the footer skips it: `---` and a line end at the very start, then the
// shortest run up to a line holding `---` and only spaces or tabs after it.
const FRONT_MATTER = /^---\r?\n(?:[\s\S]*?\n)??---[ \t]*(?:\r?\n|$)/;
const HAS_WORD_CHARACTER = /[\p{L}\p{N}]/u;
const READING_WORDS_PER_MINUTE = 220;

function bodyText(node: P5.ParentNode, pieces: string[]): void {
  for (const child of node.childNodes) {
    if (child.nodeName === '#text') pieces.push((child as P5.TextNode).value);
    else if (isElement(child) && child.tagName !== 'script' && child.tagName !== 'style') bodyText(child, pieces);
  }
}

// The text of an HTML page's body; when the page cannot be parsed, the text with its
// markup blanked out.
function htmlText(text: string): string {
  try {
    const pieces: string[] = [];
    bodyText(parsePage(text).body, pieces);
    return pieces.join(' ');
  } catch {
    return text
      .replace(/<!--[\s\S]*?-->/g, ' ')
      .replace(/<head[\s\S]*?<\/head>/gi, ' ')
      .replace(/<script[\s\S]*?<\/script>/gi, ' ')
      .replace(/<style[\s\S]*?<\/style>/gi, ' ')
      .replace(/<[^>]*>/g, ' ')
      .replace(/&nbsp;/gi, ' ')
      .replace(/&[#a-z0-9]+;/gi, '');
  }
}

// The words of a document's text: the pieces between white space that hold at least one
// letter or digit of any script. Markdown front matter and HTML markup do not count.
export function countWords(id: string, text: string): number {
  const prose = formatOfId(id) === 'html' ? htmlText(text) : text.replace(FRONT_MATTER, '');
  return wordsIn(prose);
}

function wordsIn(prose: string): number {
  let count = 0;
  for (const piece of prose.split(/\s+/)) if (HAS_WORD_CHARACTER.test(piece)) count++;
  return count;
}

function isSpace(character: string | undefined): boolean {
  return character !== undefined && /\s/.test(character);
}

function frontMatterLength(text: string): number {
  return FRONT_MATTER.exec(text)?.[0].length ?? 0;
}

// The words of a text that differs from an earlier one already counted: only the stretch
// that changed (widened to white space on both sides) is counted again. A Markdown edit
// at or before the end of a front matter, and any HTML edit, count the whole text.
export function recountWords(id: string, before: { text: string; words: number } | null, text: string): number {
  if (!before || formatOfId(id) === 'html') return countWords(id, text);
  const old = before.text;
  const limit = Math.min(old.length, text.length);
  let start = 0;
  while (start < limit && old.charCodeAt(start) === text.charCodeAt(start)) start++;
  if (start === old.length && start === text.length) return before.words;
  let end = 0;
  while (end < limit - start && old.charCodeAt(old.length - 1 - end) === text.charCodeAt(text.length - 1 - end)) end++;
  if (start <= Math.max(frontMatterLength(old), frontMatterLength(text))) return countWords(id, text);
  let from = start;
  while (from > 0 && !isSpace(old[from - 1])) from--;
  let oldTo = old.length - end;
  while (oldTo < old.length && !isSpace(old[oldTo])) oldTo++;
  const newTo = oldTo + text.length - old.length;
  return before.words - wordsIn(old.slice(from, oldTo)) + wordsIn(text.slice(from, newTo));
}

// Minutes of reading, rounded up; none for no words.
export function readingMinutes(words: number): number {
  return Math.ceil(words / READING_WORDS_PER_MINUTE);
}

// "1,234 words · 6 min".
export function footerText(words: number): string {
  return `${countOf(words, 'word', 'words')} · ${readingMinutes(words)} min`;
}
