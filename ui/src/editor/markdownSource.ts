// Markdown written the way its writer wrote it. Reading keeps each top-level block's own
// lines beside the node they became, with the text between blocks (blank lines, link
// reference definitions). Writing gives every block that is still the node that was read
// its own lines back byte for byte; a changed block is written by the serialiser with the
// markers of the block it replaces, and only the lines (and, within a line, the words)
// that changed take the serialiser's text. Whatever is newly written is read back with its
// neighbours before it is kept: a piece that does not read back as the document says is
// written plainly, with more of its neighbours each time. What no writing can give back
// (a paragraph ending in a space typed last) stays written plainly in its stretch: the
// whole body written plainly would lose it just the same, and rewrite every other block.
import type Token from 'markdown-it/lib/token.mjs';
import type { Node as PMNode } from 'prosemirror-model';
import {
  DEFAULT_STYLE,
  markdownSerializer,
  markdownTokenizer,
  otherBullet,
  otherDelimiter,
  parseMarkdownBody,
  serializerFor,
  type MarkdownEnv,
  type MarkdownStyle,
} from './markdown';
import { schema } from './schema';
import { recordCount } from '../lib/timings';

// One top-level block as written: the node it reads as, its lines (without the line end
// after the last one) and the markers it uses.
export interface SourceBlock {
  readonly node: PMNode;
  readonly text: string;
  readonly style: MarkdownStyle;
}

// The text a document was read from (or last written as), block by block: block i of the
// body is body[starts[i], ends[i]) and reads as nodes[i]; what lies between blocks is the
// text around them. The nodes are the document's own top-level nodes, so that the next
// write finds the blocks it keeps by identity.
export interface MarkdownSource {
  readonly body: string;
  readonly nodes: readonly PMNode[];
  readonly styles: readonly MarkdownStyle[];
  readonly starts: readonly number[];
  readonly ends: readonly number[];
  // The link reference definitions of the whole text, which changed blocks read against.
  readonly references: Record<string, unknown>;
  // The markers most of the text uses, for blocks that replace none.
  readonly style: MarkdownStyle;
  readonly newline: string;
  // Whether the body ends in a line end (kept here: asking a long text that was just
  // pieced together for its last character would copy it whole).
  readonly lineEnded: boolean;
}

// A stretch of a source being written again: its blocks with their texts and the text
// around them (gaps[i] before blocks[i]; the last one after the last block).
interface Layout {
  readonly blocks: readonly SourceBlock[];
  readonly gaps: readonly string[];
  readonly references: Record<string, unknown>;
  readonly style: MarkdownStyle;
  readonly newline: string;
  readonly indexOf: ReadonlyMap<PMNode, number>;
}

export interface ReadMarkdown {
  doc: PMNode;
  source: MarkdownSource | null;
}

// The text each top-level block was last read from or written as: the saved Markdown that
// proposals are phrased against holds it.
const blockTexts = new WeakMap<PMNode, string>();

export function writtenText(block: PMNode): string | undefined {
  return blockTexts.get(block);
}

const LINE_END = /\r\n?|\n/g;

function lineStarts(text: string): number[] {
  const starts = [0];
  for (const match of text.matchAll(LINE_END)) starts.push(match.index + match[0].length);
  return starts;
}

function endsLine(text: string): boolean {
  const last = text.charCodeAt(text.length - 1);
  return last === 10 || last === 13;
}

function isBlank(line: string): boolean {
  return /^[ \t]*$/.test(line);
}

// The markers used from token `from` up to (not including) `to`.
function styleOf(tokens: readonly Token[], from: number, to: number, fallback: MarkdownStyle): MarkdownStyle {
  const bullets: string[] = [];
  const delimiters: string[] = [];
  let em: string | undefined;
  let strong: string | undefined;
  let fence: string | undefined;
  let rule: string | undefined;
  let depth = 0;
  for (let i = from; i < to; i++) {
    const token = tokens[i]!;
    if (token.type === 'bullet_list_open') bullets[depth] ??= token.markup;
    if (token.type === 'ordered_list_open') delimiters[depth] ??= token.markup;
    if (token.type.endsWith('_list_open')) depth++;
    if (token.type.endsWith('_list_close')) depth--;
    if (token.type === 'fence') fence ??= token.markup[0];
    if (token.type === 'hr') rule ??= token.markup;
    for (const child of token.children ?? []) {
      if (child.type === 'em_open') em ??= child.markup;
      if (child.type === 'strong_open') strong ??= child.markup;
    }
  }
  const filled = (list: string[], base: readonly string[]) => {
    const out = [...list];
    for (let i = 0; i < out.length; i++) out[i] ??= out[i - 1] ?? base[0]!;
    return out.length ? out : base;
  };
  return {
    bullets: filled(bullets, fallback.bullets),
    delimiters: filled(delimiters, fallback.delimiters),
    em: em ?? fallback.em,
    strong: strong ?? fallback.strong,
    fence: fence ?? fallback.fence,
    rule: rule ?? fallback.rule,
  };
}

function indexBlocks(blocks: readonly SourceBlock[]): Map<PMNode, number> {
  const index = new Map<PMNode, number>();
  blocks.forEach((block, i) => {
    if (!index.has(block.node)) index.set(block.node, i);
  });
  return index;
}

// Reads a Markdown body, keeping where each top-level block came from. The source is null
// when the blocks cannot be paired with the text (an empty body).
export function readMarkdown(body: string): ReadMarkdown {
  const env: MarkdownEnv = {};
  const tokens = markdownTokenizer.parse(body, env);
  env.tokens = tokens;
  const doc = parseMarkdownBody(body, env);
  const tops: number[] = [];
  tokens.forEach((token, i) => {
    if (token.level === 0 && token.nesting >= 0 && token.map) tops.push(i);
  });
  if (tops.length !== doc.childCount || !tops.length) return { doc, source: null };
  const starts = lineStarts(body);
  const lineEnd = (line: number) => {
    const next = starts[line + 1];
    if (next === undefined) return body.length;
    const text = body.slice(starts[line]!, next);
    return next - (text.endsWith('\r\n') ? 2 : 1);
  };
  const line = (n: number) => body.slice(starts[n]!, lineEnd(n));
  const docStyle = styleOf(tokens, 0, tokens.length, DEFAULT_STYLE);
  const nodes: PMNode[] = [];
  const styles: MarkdownStyle[] = [];
  const blockStarts: number[] = [];
  const blockEnds: number[] = [];
  tops.forEach((tokenIndex, i) => {
    const [first, after] = tokens[tokenIndex]!.map!;
    let last = after - 1;
    while (last > first && isBlank(line(last))) last--;
    nodes.push(doc.child(i));
    blockTexts.set(doc.child(i), body.slice(starts[first]!, lineEnd(last)));
    styles.push(styleOf(tokens, tokenIndex, tops[i + 1] ?? tokens.length, docStyle));
    blockStarts.push(starts[first]!);
    blockEnds.push(lineEnd(last));
  });
  const newline = /\r\n?|\n/.exec(body)?.[0] ?? '\n';
  const references = (env.references as Record<string, unknown> | undefined) ?? {};
  return {
    doc,
    source: {
      body,
      nodes,
      styles,
      starts: blockStarts,
      ends: blockEnds,
      references,
      style: docStyle,
      newline,
      lineEnded: endsLine(body),
    },
  };
}

// ---- Writing ----

interface Unit {
  node: PMNode;
  // Null until written.
  text: string | null;
  style: MarkdownStyle;
  // The source block this unit stands in place of, for the text around it.
  slot: number | null;
  // Not the source's own text in the source's own place: read back before it is kept.
  fresh: boolean;
  // The source block a changed unit was, whose lines it keeps where they did not change.
  old: SourceBlock | null;
}

// Serialisations of nodes already written, by style: the node a changed block was is
// written again for every later change to it.
const written = new WeakMap<MarkdownStyle, WeakMap<PMNode, string>>();

function serialize(node: PMNode, style: MarkdownStyle): string {
  let byNode = written.get(style);
  if (!byNode) written.set(style, (byNode = new WeakMap()));
  let text = byNode.get(node);
  if (text === undefined) {
    text = serializerFor(style).serialize(schema.nodes.doc.create(null, node)).replace(/\n+$/, '');
    byNode.set(node, text);
  }
  return text;
}

function isEmptyBlock(node: PMNode): boolean {
  return node.type === schema.nodes.paragraph && node.content.size === 0;
}

// Reads a piece of Markdown and answers whether it gives exactly these blocks (blocks
// written as nothing, such as empty paragraphs, left out).
function readsAs(text: string, nodes: readonly PMNode[], references: Record<string, unknown>): boolean {
  const expected = nodes.filter((node) => !isEmptyBlock(node));
  const doc = parseMarkdownBody(text, { references: { ...references } });
  if (!expected.length) return doc.childCount === 1 && isEmptyBlock(doc.firstChild!);
  return doc.childCount === expected.length && expected.every((node, i) => node.eq(doc.child(i)));
}

const WORD = /[^\s|]+/g;

function words(line: string): { start: number; end: number; text: string }[] {
  return [...line.matchAll(WORD)].map((m) => ({ start: m.index, end: m.index + m[0].length, text: m[0] }));
}

function commonEnds<T>(a: readonly T[], b: readonly T[], same: (x: T, y: T) => boolean): [number, number] {
  let prefix = 0;
  while (prefix < a.length && prefix < b.length && same(a[prefix]!, b[prefix]!)) prefix++;
  let suffix = 0;
  while (
    suffix < a.length - prefix &&
    suffix < b.length - prefix &&
    same(a[a.length - 1 - suffix]!, b[b.length - 1 - suffix]!)
  ) {
    suffix++;
  }
  return [prefix, suffix];
}

// The characters the old block's writer left unescaped where the serialiser escapes them:
// escapes of these are dropped from changed text (when it still reads back the same).
function bareCharacters(source: string, serialized: string): Set<string> {
  const bare = new Set<string>();
  for (const match of serialized.matchAll(/\\([!-/:-@[-`{-~])/g)) {
    const character = match[1]!;
    if (character === '\\' || bare.has(character)) continue;
    for (let at = source.indexOf(character); at >= 0; at = source.indexOf(character, at + 1)) {
      if (source[at - 1] !== '\\') {
        bare.add(character);
        break;
      }
    }
  }
  return bare;
}

function withoutEscapesOf(text: string, bare: Set<string>): string {
  return text.replace(/\\([!-/:-@[-`{-~])/g, (escaped, character: string) => (bare.has(character) ? character : escaped));
}

// The source text with the words that changed between the old and the new serialisation
// replaced by the new words; the source's own separators (line breaks, padding, table
// bars) stay. Null when the source's words do not pair one to one with the old ones.
function spliceWords(source: string, oldText: string, newText: string, clean: (text: string) => string): string | null {
  const sourceWords = words(source);
  const oldWords = words(oldText);
  const newWords = words(newText);
  if (sourceWords.length !== oldWords.length) return null;
  const [prefix, suffix] = commonEnds(oldWords, newWords, (a, b) => a.text === b.text);
  const removed = oldWords.length - prefix - suffix;
  const added = newWords.length - prefix - suffix;
  if (!removed && !added) return source;
  let from: number;
  let to: number;
  let text: string;
  if (removed && added) {
    from = sourceWords[prefix]!.start;
    to = sourceWords[prefix + removed - 1]!.end;
    text = newText.slice(newWords[prefix]!.start, newWords[prefix + added - 1]!.end);
  } else if (added) {
    // Inserted words go in with the separator before them (or after them at the start).
    from = to = prefix ? sourceWords[prefix - 1]!.end : (sourceWords[0]?.start ?? 0);
    text = prefix
      ? newText.slice(newWords[prefix - 1]!.end, newWords[prefix + added - 1]!.end)
      : newText.slice(newWords[0]!.start, suffix ? newWords[added]!.start : newWords[added - 1]!.end);
  } else {
    // Removed words go with the separator before them (or after them at the start).
    from = prefix ? sourceWords[prefix - 1]!.end : sourceWords[0]!.start;
    to = prefix ? sourceWords[prefix + removed - 1]!.end : (sourceWords[removed]?.start ?? source.length);
    text = '';
  }
  // A change that reaches either end of the block takes the new text's own white space
  // there (a space typed last is gone once the next word follows it).
  if (!prefix) {
    from = 0;
    text = newText.slice(0, newWords[0]?.start ?? newText.length) + text;
  }
  if (!suffix) {
    to = source.length;
    text += newText.slice(newWords.length ? newWords[newWords.length - 1]!.end : newText.length);
  }
  return source.slice(0, from) + clean(text) + source.slice(to);
}

// The old block's lines where the serialisations of the old and the new node agree, the
// new serialisation's lines where they differ; null when the old block's lines do not
// pair one to one with its serialisation.
function spliceLines(source: string, oldText: string, newText: string, newline: string, clean: (text: string) => string): string | null {
  const sourceLines = source.split(/\r\n?|\n/);
  const oldLines = oldText.split('\n');
  if (sourceLines.length !== oldLines.length) return null;
  const newLines = newText.split('\n');
  const [prefix, suffix] = commonEnds(oldLines, newLines, (a, b) => a === b);
  const middle = newLines.slice(prefix, newLines.length - suffix).map(clean);
  return [...sourceLines.slice(0, prefix), ...middle, ...sourceLines.slice(sourceLines.length - suffix)].join(newline);
}

// Ways to write a changed block from the block it was, most faithful first.
function merged(old: SourceBlock, fresh: string, newline: string): string[] {
  const oldText = serialize(old.node, old.style);
  const bare = bareCharacters(old.text, oldText);
  const unescaped = (text: string) => withoutEscapesOf(text, bare);
  const asIs = (text: string) => text;
  const found: string[] = [];
  for (const clean of [unescaped, asIs]) {
    const byWords = spliceWords(old.text, oldText, withNewline(fresh, newline), clean);
    const byLines = spliceLines(old.text, oldText, fresh, newline, clean);
    for (const text of [byWords, byLines]) if (text !== null && !found.includes(text)) found.push(text);
  }
  return found;
}

function withNewline(text: string, newline: string): string {
  return newline === '\n' ? text : text.replace(/\n/g, newline);
}

// The top-level list marker of a unit that is a list, for telling side-by-side lists apart.
function listMarker(unit: Unit): string | null {
  const type = unit.node.type;
  if (type === schema.nodes.bullet_list) return unit.style.bullets[0]!;
  if (type === schema.nodes.ordered_list) return unit.style.delimiters[0]!;
  return null;
}

// A style whose top-level list marker differs from the previous unit's when both are
// lists of one kind.
function apartFrom(previous: Unit | undefined, node: PMNode, style: MarkdownStyle): MarkdownStyle {
  if (!previous || previous.node.type !== node.type) return style;
  const marker = listMarker(previous);
  if (marker === null) return style;
  if (node.type === schema.nodes.bullet_list && style.bullets[0] === marker) {
    return { ...style, bullets: [otherBullet(marker), ...style.bullets.slice(1)] };
  }
  if (node.type === schema.nodes.ordered_list && style.delimiters[0] === marker) {
    return { ...style, delimiters: [otherDelimiter(marker), ...style.delimiters.slice(1)] };
  }
  return style;
}

// Writes a unit now: the merged lines of the block it replaces when they read back as the
// node, else the serialisation in the block's style. `plain` writes it in the default style.
function writeUnit(unit: Unit, previous: Unit | undefined, source: Layout, plain: boolean): void {
  const style = apartFrom(previous, unit.node, plain ? DEFAULT_STYLE : unit.style);
  const styled = serialize(unit.node, style);
  const candidates = unit.old && !plain && style === unit.old.style ? merged(unit.old, styled, source.newline) : [];
  unit.text =
    candidates.find((text) => readsAs(text, [unit.node], source.references)) ?? withNewline(styled, source.newline);
  unit.style = style;
}

// The link reference definitions (and anything else that is not a block) of a gap.
function gapContent(gap: string): string {
  return gap.replace(/^\s+/, '').replace(/\s+$/, '');
}

interface Assembly {
  text: string;
  // Where each unit's text lies in the text.
  starts: number[];
}

// Joins the units' texts with the text around them. A stretch that does not reach the
// start or the end of the body has no lead or end of its own: the text around it stays.
function assemble(units: readonly Unit[], source: Layout, atStart: boolean, atEnd: boolean): Assembly {
  const { gaps, newline } = source;
  const blank = newline + newline;
  const pieces: string[] = [];
  const starts: number[] = [];
  let length = 0;
  let consumed = 0;
  let written = !atStart;
  // The content of the gaps not written yet up to a slot's.
  const contentUpTo = (slot: number) => {
    const found: string[] = [];
    for (let g = consumed + 1; g <= slot; g++) {
      const content = gapContent(gaps[g]!);
      if (content) found.push(content);
    }
    consumed = Math.max(consumed, slot);
    return found;
  };
  const add = (piece: string) => {
    pieces.push(piece);
    length += piece.length;
  };
  units.forEach((unit, i) => {
    const text = unit.text!;
    const before = units[i - 1];
    if (!text) {
      // Written as nothing; the separator comes before the next block that has text.
    } else if (i === 0 || (!written && atStart)) {
      add(gaps[0]! + (unit.slot === null ? [] : contentUpTo(unit.slot)).map((c) => c + blank).join(''));
    } else if (
      before &&
      before.slot !== null &&
      unit.slot === before.slot + 1 &&
      unit.slot > consumed &&
      // A block that was written as nothing (an empty paragraph) has no line end before
      // it in the source; once it holds text it needs a separator of its own.
      /[\r\n]/.test(gaps[unit.slot]!)
    ) {
      add(gaps[unit.slot]!);
      consumed = unit.slot;
    } else {
      add(blank + (unit.slot === null ? [] : contentUpTo(unit.slot)).map((c) => c + blank).join(''));
    }
    starts.push(length);
    add(text);
    if (text) written = true;
  });
  const lastSlot = gaps.length - 2;
  const last = units[units.length - 1];
  if (last && last.slot === lastSlot && consumed === lastSlot) {
    add(gaps[lastSlot + 1]!);
  } else {
    const content = contentUpTo(lastSlot + 1);
    if (content.length) add((written ? blank : gaps[0]!) + content.join(blank) + (atEnd ? newline : ''));
    else if (atEnd) add(newline);
  }
  let text = pieces.join('');
  if (atStart && atEnd && !units.some((unit) => unit.text) && !/\S/.test(text)) text = '';
  else if (atEnd && text && !endsLine(text)) text += newline;
  return { text, starts };
}

// Whether the junction before units[i] is the source's own, between unchanged neighbours.
// A block written as nothing (an empty paragraph) stands between none: the junction is
// then the one before it as well.
function untouchedJunction(units: readonly Unit[], i: number): boolean {
  const a = units[i - 1]!;
  const b = units[i]!;
  if (a.fresh || b.fresh || a.slot === null || b.slot !== a.slot + 1) return false;
  return a.text !== '' || i === 1 || untouchedJunction(units, i - 1);
}

// The unit a junction before units[i] joins to: the one before, or before blocks written
// as nothing.
function writtenBefore(units: readonly Unit[], i: number): number {
  let j = i - 1;
  while (j > 0 && units[j]!.text === '') j--;
  return j;
}

// The runs of units whose new text or junctions must be read back together, as [first,
// last] unit indices: every fresh unit with its neighbours.
function windows(units: readonly Unit[]): [number, number][] {
  const found: [number, number][] = [];
  let start: number | null = null;
  for (let i = 0; i < units.length; i++) {
    if (i > 0 && !untouchedJunction(units, i)) start ??= writtenBefore(units, i);
    else if (units[i]!.fresh) start ??= i;
    const joinsNext = i + 1 < units.length && !untouchedJunction(units, i + 1);
    if (start !== null && !joinsNext) {
      found.push([start, i]);
      start = null;
    }
  }
  return found;
}

// Matches the document's blocks with the source's: the same node, or an equal one where
// the source's next block was expected. A changed block takes the place of the next
// replaced source block of its kind between the same unchanged neighbours.
function unitsOf(children: readonly PMNode[], source: Layout): Unit[] {
  const { blocks } = source;
  const units: Unit[] = [];
  let next = 0;
  children.forEach((node) => {
    let from = source.indexOf.get(node);
    if (from === undefined && next < blocks.length && blocks[next]!.node.eq(node)) from = next;
    const block = from === undefined ? null : blocks[from]!;
    if (block && from! >= next) {
      units.push({ node, text: block.text, style: block.style, slot: from!, fresh: false, old: null });
      next = from! + 1;
    } else {
      // A new block, or an unchanged one moved up (its lines still say what it is).
      units.push({ node, text: block?.text ?? null, style: block?.style ?? source.style, slot: null, fresh: true, old: null });
    }
  });
  let previousSlot = -1;
  units.forEach((unit, i) => {
    if (unit.slot !== null) {
      previousSlot = unit.slot;
      return;
    }
    if (unit.text !== null) return;
    let bound = blocks.length;
    for (let j = i + 1; j < units.length && bound === blocks.length; j++) bound = units[j]!.slot ?? bound;
    for (let candidate = previousSlot + 1; candidate < bound; candidate++) {
      const old = blocks[candidate]!;
      if (old.node.type !== unit.node.type) continue;
      Object.assign(unit, { slot: candidate, old, style: old.style });
      previousSlot = candidate;
      break;
    }
  });
  return units;
}

export interface WrittenMarkdown {
  text: string;
  source: MarkdownSource | null;
}

// The whole body written by the serialiser; its source comes from reading it again.
function plainly(doc: PMNode): WrittenMarkdown {
  recordCount('push: whole body written', doc.childCount);
  let text = markdownSerializer.serialize(doc);
  if (text && !text.endsWith('\n')) text += '\n';
  return { text, source: readMarkdown(text).source };
}

function previousWritten(units: readonly Unit[], i: number): Unit | undefined {
  for (let j = i - 1; j >= 0; j--) if (units[j]!.text) return units[j];
  return undefined;
}

// What a block reads back as once written: itself, or for a block no writing gives back
// as itself (a paragraph ending in a space), what its plain writing reads as. Such a
// block stays as it is written in its stretch, and its neighbours are not written again.
function readBack(node: PMNode, references: Record<string, unknown>): readonly PMNode[] {
  const text = serialize(node, DEFAULT_STYLE);
  if (readsAs(text, [node], references)) return [node];
  const doc = parseMarkdownBody(text, { references: { ...references } });
  const read: PMNode[] = [];
  doc.forEach((block) => read.push(block));
  return read;
}

// The units of a stretch of the document written again, and their text.
function writeStretch(children: readonly PMNode[], layout: Layout, atStart: boolean, atEnd: boolean): { units: Unit[]; assembly: Assembly } {
  const units = unitsOf(children, layout);
  units.forEach((unit, i) => {
    if (unit.text === null) writeUnit(unit, previousWritten(units, i), layout, false);
  });
  for (let round = 0; round < 4; round++) {
    const assembly = assemble(units, layout, atStart, atEnd);
    const failed = windows(units).filter(([first, last]) => {
      const end = assembly.starts[last]! + units[last]!.text!.length;
      const piece = assembly.text.slice(assembly.starts[first], end);
      const run = units.slice(first, last + 1);
      if (readsAs(piece, run.map((unit) => unit.node), layout.references)) return false;
      return !readsAs(piece, run.flatMap((unit) => readBack(unit.node, layout.references)), layout.references);
    });
    if (!failed.length) return { units, assembly };
    // Written plainly until it reads back: first what is new in a run and whatever follows
    // a junction that is not the source's own (a list now beside another takes the other
    // marker), then the whole run, then one more neighbour on each side each round.
    for (const [first, last] of failed) {
      const from = Math.max(0, first - Math.max(0, round - 1));
      const to = Math.min(units.length - 1, last + Math.max(0, round - 1));
      const rewritten = units.map(
        (unit, i) => i >= from && i <= to && (round > 0 || unit.fresh || (i > first && !untouchedJunction(units, i))),
      );
      rewritten.forEach((yes, i) => {
        if (!yes) return;
        Object.assign(units[i]!, { fresh: true, old: null });
        writeUnit(units[i]!, previousWritten(units, i), layout, true);
      });
    }
  }
  return { units, assembly: assemble(units, layout, atStart, atEnd) };
}

// Writes the document's blocks that stand in place of source blocks a to b (not
// including b) again.
function writeStretchOf(doc: PMNode, source: MarkdownSource, a: number, b: number): { units: Unit[]; assembly: Assembly; layout: Layout } {
  const { body, nodes, starts, ends } = source;
  const m = nodes.length;
  const n = doc.childCount;
  const atStart = a === 0;
  const atEnd = b === m;
  // A stretch inside the body has no lead or end of its own.
  const gaps: string[] = [atStart ? body.slice(0, m ? starts[0] : body.length) : ''];
  const blocks: SourceBlock[] = [];
  for (let i = a; i < b; i++) {
    if (i > a) gaps.push(body.slice(ends[i - 1], starts[i]));
    blocks.push({ node: nodes[i]!, text: body.slice(starts[i], ends[i]), style: source.styles[i]! });
  }
  gaps.push(atEnd ? body.slice(m ? ends[m - 1] : 0) : '');
  const layout: Layout = { ...source, blocks, gaps, indexOf: indexBlocks(blocks) };
  const children: PMNode[] = [];
  for (let i = a; i < n - (m - b); i++) children.push(doc.child(i));
  recordCount('push: blocks written again', children.length);
  return { ...writeStretch(children, layout, atStart, atEnd), layout };
}

// Writes a body, keeping the source's text wherever the document did not change it, and
// gives the source of the text written (for the next write). Only the stretch between
// the first and the last block that changed (with one unchanged block on each side, for
// the text around it) is written again; the rest of the text is taken as it stands.
export function writeMarkdown(doc: PMNode, source: MarkdownSource | null): WrittenMarkdown {
  if (!source) return plainly(doc);
  const { body, nodes, starts, ends } = source;
  const m = nodes.length;
  const n = doc.childCount;
  let prefix = 0;
  while (prefix < m && prefix < n && doc.child(prefix) === nodes[prefix]) prefix++;
  let suffix = 0;
  while (suffix < m - prefix && suffix < n - prefix && doc.child(n - 1 - suffix) === nodes[m - 1 - suffix]) suffix++;
  if (prefix === m && prefix === n && m > 0) {
    // Unchanged: the text as it was, ending in a line feed.
    if (source.lineEnded || !body) return { text: body, source };
    const text = body + source.newline;
    return { text, source: { ...source, body: text, lineEnded: true } };
  }
  // The unchanged neighbours on each side, passing over blocks written as nothing.
  let a = Math.max(0, prefix - 1);
  while (a > 0 && starts[a] === ends[a]) a--;
  let b = Math.min(m, m - suffix + 1);
  while (b < m && starts[b - 1] === ends[b - 1]) b++;
  let stretch = writeStretchOf(doc, source, a, b);
  for (;;) {
    // A neighbour that had to be written again (a list given the other marker) meets the
    // block beyond it with new text: that junction is read back too, in a wider stretch.
    const { units, layout } = stretch;
    const widenStart = a > 0 && units[0]!.text !== layout.blocks[0]!.text;
    const widenEnd = b < m && units[units.length - 1]!.text !== layout.blocks[layout.blocks.length - 1]!.text;
    if (!widenStart && !widenEnd) break;
    if (widenStart) {
      a--;
      while (a > 0 && starts[a] === ends[a]) a--;
    }
    if (widenEnd) {
      b++;
      while (b < m && starts[b - 1] === ends[b - 1]) b++;
    }
    stretch = writeStretchOf(doc, source, a, b);
  }
  const atStart = a === 0;
  const atEnd = b === m;
  const from = atStart ? 0 : starts[a]!;
  const to = atEnd ? body.length : ends[b - 1]!;
  const { units, assembly } = stretch;
  const shift = assembly.text.length - (to - from);
  let text = body.slice(0, from) + assembly.text + body.slice(to);
  const lineEnded = atEnd ? !assembly.text || endsLine(assembly.text) : source.lineEnded;
  if (text && !lineEnded) text += source.newline;
  const unitStarts = assembly.starts.map((start) => start + from);
  for (const unit of units) blockTexts.set(unit.node, unit.text!);
  return {
    text,
    source: {
      ...source,
      body: text,
      lineEnded: true,
      nodes: [...nodes.slice(0, a), ...units.map((unit) => unit.node), ...nodes.slice(b)],
      styles: [...source.styles.slice(0, a), ...units.map((unit) => unit.style), ...source.styles.slice(b)],
      starts: [...starts.slice(0, a), ...unitStarts, ...starts.slice(b).map((start) => start + shift)],
      ends: [
        ...ends.slice(0, a),
        ...unitStarts.map((start, i) => start + units[i]!.text!.length),
        ...ends.slice(b).map((end) => end + shift),
      ],
    },
  };
}
