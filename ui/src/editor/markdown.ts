// Markdown for `.md` documents: the front matter is kept as it stands, the body is read
// with markdown-it and written with prosemirror-markdown's serialiser, and callout
// blockquotes ("> [!NOTE]") become cards and back.
import MarkdownIt from 'markdown-it';
import type Token from 'markdown-it/lib/token.mjs';
import { Fragment, type Node as PMNode } from 'prosemirror-model';
import { defaultMarkdownSerializer, MarkdownParser, MarkdownSerializer, MarkdownSerializerState } from 'prosemirror-markdown';
import { CARD_KINDS, cellAlignFrom } from './rules';
import { schema } from './schema';

// ---- Front matter ----

export interface SplitText {
  // The text kept verbatim before the body (a byte-order mark and the front-matter block
  // through its closing line), or null when there is none.
  frontMatter: string | null;
  body: string;
}

// The block opens with a `---` line at the very start and closes with the first later
// line that is exactly `---`; a carriage return before either line feed and a byte-order
// mark before the opener are part of the kept text. Without a closing line there is no
// front matter.
export function splitFrontMatter(text: string): SplitText {
  const bom = text.startsWith('\uFEFF') ? '\uFEFF' : '';
  const rest = text.slice(bom.length);
  const opener = /^---\r?\n/.exec(rest);
  if (opener) {
    let offset = opener[0].length;
    while (offset < rest.length) {
      const feed = rest.indexOf('\n', offset);
      const lineEnd = feed === -1 ? rest.length : feed + 1;
      const line = rest.slice(offset, feed === -1 ? rest.length : feed);
      if (line === '---' || line === '---\r') {
        return { frontMatter: bom + rest.slice(0, lineEnd), body: rest.slice(lineEnd) };
      }
      offset = lineEnd;
    }
  }
  return { frontMatter: bom || null, body: rest };
}

// ---- Reading ----

// CommonMark with raw HTML blocks and GFM tables; inline tags stay text.
export const markdownTokenizer = MarkdownIt('commonmark', { html: true }).disable('html_inline').enable('table');

// What markdown-it keeps while reading: the link reference definitions it found. A reader
// that tokenised the text already hands its tokens over with it.
export interface MarkdownEnv {
  references?: Record<string, unknown>;
  tokens?: Token[];
}

const reusingTokenizer = {
  parse: (text: string, env: MarkdownEnv) => env.tokens ?? markdownTokenizer.parse(text, env),
} as unknown as MarkdownIt;

// A list is tight when the first token after its opening that does not open an item is
// hidden (the paragraphs of a tight list are).
function listIsTight(tokens: Token[], i: number): boolean {
  while (++i < tokens.length) {
    if (tokens[i]!.type !== 'list_item_open') return tokens[i]!.hidden;
  }
  return false;
}

function cellAttrs(token: Token) {
  return { align: cellAlignFrom(token.attrGet('style'), null) };
}

export const markdownParser = new MarkdownParser(schema, reusingTokenizer, {
  blockquote: { block: 'blockquote' },
  paragraph: { block: 'paragraph' },
  list_item: { block: 'list_item' },
  bullet_list: { block: 'bullet_list', getAttrs: (_token, tokens, i) => ({ tight: listIsTight(tokens, i) }) },
  ordered_list: {
    block: 'ordered_list',
    getAttrs: (token, tokens, i) => ({ order: Number(token.attrGet('start')) || 1, tight: listIsTight(tokens, i) }),
  },
  heading: { block: 'heading', getAttrs: (token) => ({ level: Math.min(4, Number(token.tag.slice(1))) }) },
  code_block: { block: 'code_block', noCloseToken: true },
  fence: { block: 'code_block', getAttrs: (token) => ({ params: token.info || '' }), noCloseToken: true },
  hr: { node: 'horizontal_rule' },
  image: {
    node: 'image',
    getAttrs: (token) => ({
      src: token.attrGet('src') ?? '',
      title: token.attrGet('title') || null,
      alt: markdownTokenizer.renderer.renderInlineAsText(token.children ?? [], markdownTokenizer.options, {}),
    }),
  },
  hardbreak: { node: 'hard_break' },
  html_block: { node: 'html_block', getAttrs: (token) => ({ html: token.content.replace(/\n+$/, '') }) },
  em: { mark: 'em' },
  strong: { mark: 'strong' },
  link: { mark: 'link', getAttrs: (token) => ({ href: token.attrGet('href'), title: token.attrGet('title') || null }) },
  code_inline: { mark: 'code', noCloseToken: true },
  table: { block: 'table' },
  thead: { ignore: true },
  tbody: { ignore: true },
  tr: { block: 'table_row' },
  th: { block: 'table_header', getAttrs: cellAttrs },
  td: { block: 'table_cell', getAttrs: cellAttrs },
});

const CARD_MARKER = new RegExp(`^\\[!(${CARD_KINDS.join('|')})\\]\\s*`, 'i');

// A blockquote whose first paragraph starts with a card marker, as a card; else null.
function cardOf(quote: PMNode): PMNode | null {
  const first = quote.firstChild;
  if (!first || first.type !== schema.nodes.paragraph) return null;
  const lead = first.firstChild;
  if (!lead || !lead.isText) return null;
  const marker = CARD_MARKER.exec(lead.text!.replace(/^\s+/, ''));
  if (!marker) return null;
  const rest = lead.text!.replace(/^\s+/, '').slice(marker[0].length);
  const inline: PMNode[] = [];
  if (rest) inline.push(schema.text(rest, lead.marks));
  first.forEach((child, _offset, index) => {
    if (index === 0) return;
    if (index === 1 && !rest && child.type === schema.nodes.hard_break) return;
    inline.push(child);
  });
  const content: PMNode[] = [];
  if (inline.length) content.push(schema.nodes.paragraph.create(first.attrs, inline));
  quote.forEach((child, _offset, index) => {
    if (index > 0) content.push(child);
  });
  if (!content.length) content.push(schema.nodes.paragraph.create());
  return schema.nodes.card.create({ kind: marker[1]!.toLowerCase() }, content);
}

// Turns callout blockquotes into cards, innermost first.
export function withCards(node: PMNode): PMNode {
  if (node.isTextblock || node.isLeaf) return node;
  const children: PMNode[] = [];
  let changed = false;
  node.forEach((child) => {
    const converted = withCards(child);
    if (converted !== child) changed = true;
    children.push(converted);
  });
  const current = changed ? node.copy(Fragment.from(children)) : node;
  return (current.type === schema.nodes.blockquote && cardOf(current)) || current;
}

export function parseMarkdownBody(body: string, env: MarkdownEnv = {}): PMNode {
  return withCards(markdownParser.parse(body, env));
}

// ---- Writing ----

// prosemirror-markdown keeps these on its state object without declaring them.
interface StateInternals {
  out: string;
  atBlockStart: boolean;
  inAutolink: boolean | undefined;
}

function internals(state: MarkdownSerializerState): StateInternals {
  return state as unknown as StateInternals;
}

export type SerializerParts = [
  nodes: MarkdownSerializer['nodes'],
  marks: MarkdownSerializer['marks'],
  options: MarkdownSerializer['options'],
];

// The library builds its states itself and does not declare their constructor.
const StateBase = MarkdownSerializerState as unknown as new (...parts: SerializerParts) => MarkdownSerializerState;

// Output beyond this many characters is moved out of the state's string.
const PIECE_LENGTH = 4096;

// The library's state appends to one string and reads its last characters before almost
// every write. In the web view's script engine a string that was appended to is a rope,
// and reading a character of it copies it whole, so writing a long text took time in the
// square of its length (minutes for a 1 MB note). This state moves what it wrote into a
// list of pieces every few kilobytes and keeps the last two characters, which is as far
// back as the library and the writers here ever look.
export class PiecewiseState extends StateBase {
  readonly #pieces: string[] = [];
  #moved = 0;

  override write(content?: string): void {
    const inner = internals(this);
    if (inner.out.length > PIECE_LENGTH) {
      const kept = inner.out.length - 2;
      this.#pieces.push(inner.out.slice(0, kept));
      this.#moved += kept;
      inner.out = inner.out.slice(kept);
    }
    super.write(content);
  }

  // How many characters were written so far.
  get length(): number {
    return this.#moved + internals(this).out.length;
  }

  // Everything written.
  get output(): string {
    return this.#pieces.join('') + internals(this).out;
  }
}

class PiecewiseSerializer extends MarkdownSerializer {
  override serialize(content: PMNode, options: { tightLists?: boolean } = {}): string {
    const state = new PiecewiseState(this.nodes, this.marks, { ...this.options, ...options });
    state.renderContent(content);
    return state.output;
  }
}

// Text written at the start of a line (the block's first line, or after a hard break,
// where a block can begin inside a paragraph) has everything that would start another
// block escaped: the library's own line-start escapes, plus `<` (raw HTML), `=` (a
// heading underline) and `1)` (an ordered list).
function lineStartEscaped(state: MarkdownSerializerState, text: string): string {
  return text
    .split('\n')
    .map((line) =>
      state
        .esc(line, true)
        .replace(/^(\s*)([<=])/, '$1\\$2')
        .replace(/^(\s*\d+)\)(\s|$)/, '$1\\)$2'),
    )
    .join('\n');
}

const base = defaultMarkdownSerializer;

// The markers a writer chose, which changed text is written with again: the bullet and
// the ordered-list delimiter of each list depth (the last one holds for deeper lists),
// the emphasis and strong markers, the code fence and the thematic break.
export interface MarkdownStyle {
  bullets: readonly string[];
  delimiters: readonly string[];
  em: string;
  strong: string;
  fence: string;
  rule: string;
}

export const DEFAULT_STYLE: MarkdownStyle = {
  bullets: ['*'],
  delimiters: ['.'],
  em: '*',
  strong: '**',
  fence: '`',
  rule: '---',
};

function atDepth(list: readonly string[], depth: number, fallback: string): string {
  return list[Math.min(depth, list.length - 1)] ?? fallback;
}

// Two lists of one kind side by side read back as one list unless their markers differ.
export function otherBullet(bullet: string): string {
  return bullet === '-' ? '*' : '-';
}

export function otherDelimiter(delimiter: string): string {
  return delimiter === '.' ? ')' : '.';
}

// How many lists of the node's kind directly precede it among its siblings. Empty
// paragraphs between them are written as nothing, so they keep no lists apart.
function sameKindBefore(node: PMNode, parent: PMNode | undefined, index: number | undefined): number {
  let count = 0;
  if (!parent || index === undefined) return count;
  for (let i = index - 1; i >= 0; i--) {
    const sibling = parent.child(i);
    if (sibling.type === node.type) count++;
    else if (sibling.type !== schema.nodes.paragraph || sibling.content.size) break;
  }
  return count;
}

const ALIGN_RULE: Record<string, string> = { left: ':---', right: '---:', center: ':---:' };

function serializerNodes(style: MarkdownStyle, cell: () => MarkdownSerializer): MarkdownSerializer['nodes'] {
  // Lists being written, so that nested lists take their depth's markers.
  let depth = 0;
  const inList = (write: () => void) => {
    depth++;
    try {
      write();
    } finally {
      depth--;
    }
  };
  const tableCellText = (node: PMNode): string => {
    // Written as a paragraph of a document of its own: the serialiser renders a node's
    // children as blocks, so the paragraph itself (not its inline content) goes in.
    const paragraph = schema.nodes.paragraph.create(null, node.content);
    const text = cell().serialize(schema.nodes.doc.create(null, paragraph)).trim();
    return text
      .replace(/\\?\|/g, '\\|')
      .replace(/\\\n/g, ' ')
      .replace(/\n+/g, ' ')
      .trim();
  };
  return {
    ...base.nodes,
    text(state, node) {
      const text = node.text!;
      const inner = internals(state);
      if (inner.inAutolink) state.text(text, false);
      else if (inner.atBlockStart || inner.out.endsWith('\\\n')) state.text(lineStartEscaped(state, text), false);
      else state.text(text, true);
    },
    bullet_list(state, node, parent, index) {
      let bullet = atDepth(style.bullets, depth, '*');
      if (sameKindBefore(node, parent, index) % 2) bullet = otherBullet(bullet);
      inList(() => state.renderList(node, '  ', () => bullet + ' '));
    },
    ordered_list(state, node, parent, index) {
      let delimiter = atDepth(style.delimiters, depth, '.');
      if (sameKindBefore(node, parent, index) % 2) delimiter = otherDelimiter(delimiter);
      const start = (node.attrs.order as number | null) ?? 1;
      const width = String(start + node.childCount - 1).length;
      inList(() =>
        state.renderList(node, state.repeat(' ', width + 2), (i) => {
          const number = String(start + i);
          return state.repeat(' ', width - number.length) + number + delimiter + ' ';
        }),
      );
    },
    code_block(state, node) {
      // The fence is longer than any run of its character inside the code.
      const runs = node.textContent.match(style.fence === '~' ? /~{3,}/g : /`{3,}/g) ?? [];
      const longest = Math.max(2, ...runs.map((run) => run.length));
      const fence = state.repeat(style.fence, longest + 1);
      state.write(fence + ((node.attrs.params as string) || '') + '\n');
      state.text(node.textContent, false);
      state.write('\n');
      state.write(fence);
      state.closeBlock(node);
    },
    horizontal_rule(state, node) {
      state.write(style.rule);
      state.closeBlock(node);
    },
    table(state, node) {
      const rows: string[][] = [];
      node.forEach((row) => {
        const cells: string[] = [];
        row.forEach((child) => cells.push(tableCellText(child)));
        rows.push(cells);
      });
      const aligns: (string | null)[] = [];
      node.firstChild!.forEach((child) => aligns.push(child.attrs.align as string | null));
      const columns = Math.max(aligns.length, ...rows.map((r) => r.length));
      const line = (cells: string[]) =>
        '| ' + Array.from({ length: columns }, (_, i) => cells[i] ?? '').join(' | ') + ' |';
      const separator = Array.from({ length: columns }, (_, i) => ALIGN_RULE[aligns[i] ?? ''] ?? '---');
      const lines = [line(rows[0]!), line(separator), ...rows.slice(1).map(line)];
      lines.forEach((text, i) => {
        if (i) state.ensureNewLine();
        state.write(text);
      });
      state.closeBlock(node);
    },
    card(state, node) {
      state.wrapBlock('> ', null, node, () => {
        state.write(`[!${String(node.attrs.kind).toUpperCase()}]`);
        // A paragraph goes straight on under the marker line; anything else after a
        // blank quoted line, so that it is not read as part of the marker's paragraph.
        if (node.firstChild?.type === schema.nodes.paragraph) state.ensureNewLine();
        else state.closeBlock(node);
        state.renderContent(node);
      });
    },
    html_block(state, node) {
      state.text(node.attrs.html as string, false);
      state.closeBlock(node);
    },
  };
}

function serializerMarks(style: MarkdownStyle): MarkdownSerializer['marks'] {
  return {
    ...base.marks,
    em: { ...base.marks.em, open: style.em, close: style.em },
    strong: { ...base.marks.strong, open: style.strong, close: style.strong },
  };
}

function buildSerializer(style: MarkdownStyle): MarkdownSerializer {
  // Inside a table cell a hard break is a space.
  const cell: MarkdownSerializer = new PiecewiseSerializer(
    {
      ...serializerNodes(style, () => cell),
      hard_break(state) {
        state.write(' ');
      },
    },
    serializerMarks(style),
  );
  return new PiecewiseSerializer(serializerNodes(style, () => cell), serializerMarks(style));
}

const serializers = new Map<string, MarkdownSerializer>();

// The serialiser that writes with a style's markers.
export function serializerFor(style: MarkdownStyle): MarkdownSerializer {
  const key = JSON.stringify(style);
  let serializer = serializers.get(key);
  if (!serializer) {
    serializer = buildSerializer(style);
    serializers.set(key, serializer);
  }
  return serializer;
}

export const markdownSerializer = serializerFor(DEFAULT_STYLE);

// Written Markdown ends in a line feed unless it is empty.
export function withFinalFeed(text: string): string {
  return text && !text.endsWith('\n') ? text + '\n' : text;
}

// The Markdown of a document's body, ending in a line feed unless it is empty.
export function markdownOf(doc: PMNode): string {
  return withFinalFeed(markdownSerializer.serialize(doc));
}
