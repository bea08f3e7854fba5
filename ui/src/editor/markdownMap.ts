// Where a piece of a document's Markdown text sits in the editor document. The agent
// phrases its edits against the saved Markdown, so the document is written out again
// with a serialiser that notes which output each text node produced; characters of the
// output that came from document text are paired with their positions, and markup
// (emphasis markers, escaping backslashes, list bullets) is left out of the map.
import type { Node as PMNode } from 'prosemirror-model';
import { markdownOf, markdownSerializer, PiecewiseState, withFinalFeed, type SerializerParts } from './markdown';
import { writtenText } from './markdownSource';
import { schema } from './schema';

// A stretch of output copied one to one from document text: `length` characters from
// output offset `out` are the characters from document position `pos`.
export interface MapRun {
  out: number;
  pos: number;
  length: number;
}

export interface MarkdownMap {
  // The Markdown of the body, with its final line feed.
  text: string;
  // Sorted by output offset, never overlapping.
  runs: MapRun[];
}

export interface LocatedRange {
  from: number;
  to: number;
}

// One text node as written: its text, where that text starts in the document and the
// output it produced (markup and block separators included).
interface Written {
  text: string;
  pos: number;
  start: number;
  end: number;
}

// The textblocks the serialiser writes through its own inline rendering, in document
// order: paragraphs and headings anywhere except inside code blocks (which hold no
// inline content of that kind) and tables (whose cells are written apart and pasted in).
function inlineBlocks(doc: PMNode): Map<PMNode, number[]> {
  const blocks = new Map<PMNode, number[]>();
  doc.descendants((node, pos) => {
    if (node.type.name === 'table' || node.type.spec.code) return false;
    if (!node.isTextblock) return true;
    const seen = blocks.get(node);
    if (seen) seen.push(pos);
    else blocks.set(node, [pos]);
    return false;
  });
  return blocks;
}

// A serialiser state that records, for each text node it renders inside a known
// textblock, the output that node produced.
class RecordingState extends PiecewiseState {
  readonly written: Written[] = [];
  readonly #blocks: Map<PMNode, number[]>;
  // The block being rendered and where each of its children starts, while its inline
  // content is written.
  #block: { node: PMNode; starts: number[] } | null = null;

  constructor(blocks: Map<PMNode, number[]>, ...parts: SerializerParts) {
    super(...parts);
    this.#blocks = blocks;
  }

  override renderInline(parent: PMNode, fromBlockStart?: boolean): void {
    const positions = this.#blocks.get(parent);
    const pos = positions?.shift();
    const outer = this.#block;
    const starts: number[] = [];
    if (pos !== undefined) parent.forEach((_child, offset) => starts.push(pos + 1 + offset));
    this.#block = pos === undefined ? null : { node: parent, starts };
    try {
      super.renderInline(parent, fromBlockStart);
    } finally {
      this.#block = outer;
    }
  }

  override render(node: PMNode, parent: PMNode, index: number): void {
    const block = this.#block;
    if (!node.isText || !block || parent !== block.node) {
      super.render(node, parent, index);
      return;
    }
    const start = this.length;
    super.render(node, parent, index);
    // The serialiser may have written a trimmed copy of the child (white space moved
    // outside emphasis markers); it starts where its text starts within the child.
    const within = parent.child(index).text!.indexOf(node.text!);
    if (within < 0) return;
    this.written.push({ text: node.text!, pos: block.starts[index]! + within, start, end: this.length });
  }
}

// Pairs a node's text with its output backwards; null when some character of the text
// found no partner. Returns the pairs (output offset, document position) in order.
function pairs(text: string, pos: number, output: string, start: number, end: number): [number, number][] | null {
  const found: [number, number][] = [];
  let i = text.length - 1;
  let j = end - 1;
  while (i >= 0 && j >= start) {
    if (text[i] === output[j]) {
      found.push([j, pos + i]);
      i--;
    }
    j--;
  }
  return i < 0 ? found.reverse() : null;
}

function runsOf(doc: PMNode, output: string, written: Written[]): MapRun[] {
  const runs: MapRun[] = [];
  for (const node of written) {
    const paired = pairs(node.text, node.pos, output, node.start, node.end);
    if (!paired) continue;
    let run: MapRun | null = null;
    for (const [out, pos] of paired) {
      if (run && out === run.out + run.length && pos === run.pos + run.length) {
        run.length++;
      } else {
        run = { out, pos, length: 1 };
        runs.push(run);
      }
    }
  }
  return runs
    .filter((run) => {
      const end = run.pos + run.length;
      return end <= doc.content.size && output.slice(run.out, run.out + run.length) === doc.textBetween(run.pos, end);
    })
    .sort((a, b) => a.out - b.out);
}

// Pairs a block's text nodes (outside code) with the text the block was written as, in
// order: each character with the next equal one (white space with the next white space,
// as a wrapped line's break reads as a space), looking no further than a short way ahead
// so that one unpaired character does not pull the rest out of place.
const LOOK_AHEAD = 64;

function sourceRuns(block: PMNode, pos: number, text: string): MapRun[] {
  const runs: MapRun[] = [];
  if (block.type.spec.code) return runs;
  let next = 0;
  block.descendants((node, offset) => {
    if (node.type.spec.code || (node.isText && node.marks.some((mark) => mark.type === schema.marks.code))) {
      // Code is not mapped; what follows pairs after it.
      const at = text.indexOf(node.textContent, next);
      if (at >= 0 && at - next <= LOOK_AHEAD) next = at + node.textContent.length;
      return false;
    }
    if (!node.isText) return true;
    const content = node.text!;
    const start = pos + 1 + offset;
    for (let i = 0; i < content.length; i++) {
      const character = content[i]!;
      const space = /\s/.test(character);
      let at = next;
      while (at < text.length && at - next <= LOOK_AHEAD && (space ? !/\s/.test(text[at]!) : text[at] !== character)) at++;
      if (at >= text.length || at - next > LOOK_AHEAD) continue;
      next = at + 1;
      if (text[at] !== character) continue;
      const last = runs[runs.length - 1];
      if (last && last.out + last.length === at && last.pos + last.length === start + i) last.length++;
      else runs.push({ out: at, pos: start + i, length: 1 });
    }
    return false;
  });
  return runs;
}

// The map of a document whose top-level blocks were read or written with text of their
// own: that text for each such block, the serialiser's for the others, blocks apart by a
// blank line. Null when no block has text of its own.
function sourceMap(doc: PMNode): MarkdownMap | null {
  let known = false;
  doc.forEach((block) => {
    known ||= writtenText(block) !== undefined;
  });
  if (!known) return null;
  const pieces: string[] = [];
  const runs: MapRun[] = [];
  let out = 0;
  doc.forEach((block, pos, index) => {
    let text = writtenText(block);
    let blockRuns: MapRun[];
    if (text === undefined) {
      const alone = buildMap(schema.nodes.doc.create(null, block), false);
      text = alone.text.replace(/\n+$/, '');
      blockRuns = alone.runs.map((run) => ({ ...run, pos: run.pos + pos }));
    } else {
      blockRuns = sourceRuns(block, pos, text);
    }
    if (index) {
      pieces.push('\n\n');
      out += 2;
    }
    for (const run of blockRuns) runs.push({ ...run, out: run.out + out });
    pieces.push(text);
    out += text.length;
  });
  return { text: withFinalFeed(pieces.join('')), runs };
}

function buildMap(doc: PMNode, fromSource = true): MarkdownMap {
  const written = fromSource ? sourceMap(doc) : null;
  if (written) return written;
  try {
    const state = new RecordingState(inlineBlocks(doc), markdownSerializer.nodes, markdownSerializer.marks, {
      ...markdownSerializer.options,
    });
    state.renderContent(doc);
    const text = withFinalFeed(state.output);
    return { text, runs: runsOf(doc, text, state.written) };
  } catch {
    try {
      return { text: markdownOf(doc), runs: [] };
    } catch {
      return { text: '', runs: [] };
    }
  }
}

// A document value is mapped once.
const maps = new WeakMap<PMNode, MarkdownMap>();

export function markdownMap(doc: PMNode): MarkdownMap {
  let map = maps.get(doc);
  if (!map) {
    map = buildMap(doc);
    maps.set(doc, map);
  }
  return map;
}

// The document position of the output character at `offset`, or null when no run holds it.
export function positionOf(runs: readonly MapRun[], offset: number): number | null {
  let low = 0;
  let high = runs.length - 1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    const run = runs[middle]!;
    if (offset < run.out) high = middle - 1;
    else if (offset >= run.out + run.length) low = middle + 1;
    else return run.pos + (offset - run.out);
  }
  return null;
}

// The document range of the first occurrence of `markdown` in the document's Markdown,
// narrowed to the characters that came from document text; null when it does not occur
// or none of it maps.
export function locateMarkdown(doc: PMNode, markdown: string): LocatedRange | null {
  if (!markdown) return null;
  const { text, runs } = markdownMap(doc);
  const at = text.indexOf(markdown);
  if (at < 0) return null;
  let first: number | null = null;
  for (let offset = at; offset < at + markdown.length && first === null; offset++) first = positionOf(runs, offset);
  let last: number | null = null;
  for (let offset = at + markdown.length - 1; offset >= at && last === null; offset--) last = positionOf(runs, offset);
  if (first === null || last === null || last < first) return null;
  return { from: first, to: last + 1 };
}
