// Blocks far from the view drawn as empty placeholders. In a large document the engine's
// work at every move of the caret follows the size of the whole editing host (its text is
// rebuilt for the input method, its elements laid out and walked), so the top-level
// blocks that lie more than a screen and a half above or below the view, and that hold
// neither end of the selection, are drawn as an empty element of their height. The
// document itself is untouched: everything that reads it reads the ProseMirror document.
// A small document is drawn whole, as it always was.
import { DOMSerializer, type Attrs, type DOMOutputSpec, type Node as PMNode } from 'prosemirror-model';
import { Plugin, PluginKey, Selection, TextSelection, type EditorState, type Transaction } from 'prosemirror-state';
import { Decoration, DecorationSet, type EditorView, type NodeView, type NodeViewConstructor } from 'prosemirror-view';
import { scrollerOf } from './blockHandles';

// A document this large (in positions: about its characters) has its far blocks drawn as
// placeholders; once it has, it keeps doing so while the editor lives.
export const FAR_BLOCKS_MIN_SIZE = 150_000;
// Drawn before the view has measured anything: the blocks at the top.
export const FIRST_BLOCKS = 60;
// Blocks drawn on either side of each end of the selection.
export const AROUND_SELECTION = 3;
// How far above and below the view blocks are drawn, in heights of the view.
export const MARGIN_VIEWS = 1.5;

// Top-level block indices from `from` up to, not including, `to`.
export interface IndexRange {
  from: number;
  to: number;
}

export interface FarState {
  // Whether far blocks are placeholders in this document.
  active: boolean;
  // The blocks in or near the view, as last reported by the view.
  inView: IndexRange;
  // A block asked to be drawn (to be scrolled to) until the view reports again.
  shown: number | null;
  // The blocks drawn, in order, not overlapping.
  near: IndexRange[];
  // The start of each top-level block (empty while not active).
  starts: Float64Array;
  // Every block is drawn again (the document has just turned large).
  redraw: boolean;
  decorations: DecorationSet;
}

// What a transaction tells the plug-in.
interface FarMeta {
  inView?: IndexRange;
  show?: number;
}

export const farBlocksKey = new PluginKey<FarState>('farBlocks');

// What the decoration on every drawn block carries while far blocks are placeholders, and
// what the one that has every block drawn again once carries.
const NEAR = { farBlocks: 'near' };
const REDRAW = { farBlocks: 'redraw' };

function clampRange(range: IndexRange, count: number): IndexRange {
  const from = Math.max(0, Math.min(range.from, count));
  return { from, to: Math.max(from, Math.min(range.to, count)) };
}

// The blocks drawn: those in or near the view, those around each given block (the ends of
// the selection, a block to show), merged into ordered ranges within the document.
export function nearRanges(count: number, inView: IndexRange, around: readonly number[], margin: number): IndexRange[] {
  const ranges = [clampRange(inView, count), ...around.map((index) => clampRange({ from: index - margin, to: index + margin + 1 }, count))]
    .filter((range) => range.to > range.from)
    .sort((a, b) => a.from - b.from);
  const merged: IndexRange[] = [];
  for (const range of ranges) {
    const last = merged.at(-1);
    if (last && range.from <= last.to) last.to = Math.max(last.to, range.to);
    else merged.push({ ...range });
  }
  return merged;
}

function sameRanges(a: readonly IndexRange[], b: readonly IndexRange[]): boolean {
  return a.length === b.length && a.every((range, i) => range.from === b[i]!.from && range.to === b[i]!.to);
}

// The index of the block starting at `pos` (the first start at or after it when none).
export function indexOfStart(starts: ArrayLike<number>, pos: number): number {
  let low = 0;
  let high = starts.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (starts[mid]! < pos) low = mid + 1;
    else high = mid;
  }
  return low;
}

// The index of the top-level block holding (or starting at) `pos`.
function blockIndexAt(starts: ArrayLike<number>, pos: number): number {
  const index = indexOfStart(starts, pos);
  return starts[index] === pos ? index : Math.max(0, index - 1);
}

function startsOf(doc: PMNode): Float64Array {
  const starts = new Float64Array(doc.childCount);
  for (let i = 0, pos = 0; i < starts.length; i++) {
    starts[i] = pos;
    pos += doc.child(i).nodeSize;
  }
  return starts;
}

// The starts after a change of one step: those before the blocks it touched are kept,
// those of the blocks it touched counted again and the rest moved by the change in size,
// so that typing does not go through every block.
export function changedStarts(before: Float64Array, old: PMNode, tr: Transaction): Float64Array {
  const doc = tr.doc;
  if (tr.steps.length !== 1 || before.length !== old.childCount) return startsOf(doc);
  let low = Infinity;
  let high = -Infinity;
  tr.mapping.maps[0]!.forEach((oldStart, oldEnd) => {
    low = Math.min(low, oldStart);
    high = Math.max(high, oldEnd);
  });
  if (low > high) return before;
  const first = Math.max(0, Math.min(blockIndexAt(before, low), before.length - 1));
  const delta = doc.childCount - old.childCount;
  const lastNew = blockIndexAt(before, high) + delta;
  if (before.length === 0 || lastNew < first - 1) return startsOf(doc);
  const starts = new Float64Array(doc.childCount);
  starts.set(before.subarray(0, first));
  let pos = before[first]!;
  for (let i = first; i <= lastNew && i < starts.length; i++) {
    starts[i] = pos;
    pos += doc.child(i).nodeSize;
  }
  const moved = doc.content.size - old.content.size;
  for (let i = Math.max(first, lastNew + 1); i < starts.length; i++) starts[i] = before[i - delta]! + moved;
  return starts;
}

function isLarge(doc: PMNode): boolean {
  return doc.content.size >= FAR_BLOCKS_MIN_SIZE;
}

// Past this many blocks to add, a set is built afresh rather than changed (each addition
// goes through every top-level block).
const REBUILD_AT = 24;

// The decorations of the near blocks: the last set (mapped through the change) with those
// that left removed and those that came added, or a set built afresh.
function nearDecorations(doc: PMNode, starts: Float64Array, near: readonly IndexRange[], base: DecorationSet | null, redraw: boolean): DecorationSet {
  const wanted = new Map<number, number>();
  for (const range of near) for (let i = range.from; i < range.to; i++) wanted.set(starts[i]!, i);
  const decorate = (start: number, index: number) => Decoration.node(start, start + doc.child(index).nodeSize, {}, NEAR);
  if (base && !redraw) {
    const stale: Decoration[] = [];
    const have = new Set<number>();
    for (const deco of base.find()) {
      const index = wanted.get(deco.from);
      if (index !== undefined && deco.to === deco.from + doc.child(index).nodeSize && !have.has(deco.from)) have.add(deco.from);
      else stale.push(deco);
    }
    const missing = [...wanted].filter(([start]) => !have.has(start));
    if (missing.length <= REBUILD_AT) {
      const kept = stale.length > 0 ? base.remove(stale) : base;
      return missing.length > 0 ? kept.add(doc, missing.map(([start, index]) => decorate(start, index))) : kept;
    }
  }
  const decorations = [...wanted].map(([start, index]) => decorate(start, index));
  if (redraw) starts.forEach((start, i) => decorations.push(Decoration.node(start, start + doc.child(i).nodeSize, {}, REDRAW)));
  return DecorationSet.create(doc, decorations);
}

function build(state: EditorState, previous: FarState | null, meta: FarMeta | undefined, tr: Transaction | null, redraw = false): FarState {
  const { doc, selection } = state;
  const docChanged = tr?.docChanged ?? true;
  const starts = previous && !docChanged ? previous.starts : previous && tr ? changedStarts(previous.starts, tr.before, tr) : startsOf(doc);
  const count = starts.length;
  const inView = clampRange(meta?.inView ?? previous?.inView ?? { from: 0, to: FIRST_BLOCKS }, count);
  const shown = meta?.inView ? null : (meta?.show ?? previous?.shown ?? null);
  const around = [selection.$anchor.index(0), selection.$head.index(0)];
  if (shown !== null) around.push(shown);
  const near = nearRanges(count, inView, around, AROUND_SELECTION);
  if (previous && !previous.redraw && !docChanged && sameRanges(near, previous.near)) return { ...previous, inView, shown };
  const base = previous && !previous.redraw ? (docChanged && tr ? previous.decorations.map(tr.mapping, doc) : previous.decorations) : null;
  const decorations = nearDecorations(doc, starts, near, base, redraw);
  return { active: true, inView, shown, near, starts, redraw, decorations };
}

const INACTIVE: FarState = {
  active: false,
  inView: { from: 0, to: FIRST_BLOCKS },
  shown: null,
  near: [],
  starts: new Float64Array(0),
  redraw: false,
  decorations: DecorationSet.empty,
};

// Asks the editor to draw the top-level block holding `pos` (before scrolling to it).
export function showBlockAt(view: EditorView, pos: number): void {
  const state = farBlocksKey.getState(view.state);
  if (!state?.active) return;
  view.dispatch(view.state.tr.setMeta(farBlocksKey, { show: blockIndexAt(state.starts, pos) } satisfies FarMeta));
}

// ---- Heights ----

// What an estimate knows of the editor's text.
export interface TextMetrics {
  lineHeight: number;
  charsPerLine: number;
  // The space between two blocks.
  gap: number;
}

export const DEFAULT_METRICS: TextMetrics = { lineHeight: 25, charsPerLine: 90, gap: 15 };

// A block's height from its size alone: its lines of text and the space after it.
export function plainEstimate(size: number, metrics: TextMetrics): number {
  return metrics.gap + metrics.lineHeight * Math.max(1, Math.ceil(size / Math.max(1, metrics.charsPerLine)));
}

// Measured heights against the plain estimates of the same blocks, per node type: an
// estimate for a block not measured yet is its plain estimate scaled by that ratio.
export class HeightStats {
  readonly #measured = new Map<string, { height: number; plain: number }>();

  add(type: string, height: number, plain: number): void {
    const entry = this.#measured.get(type) ?? { height: 0, plain: 0 };
    entry.height += height;
    entry.plain += plain;
    this.#measured.set(type, entry);
  }

  estimate(type: string, size: number, metrics: TextMetrics): number {
    const plain = plainEstimate(size, metrics);
    const entry = this.#measured.get(type);
    return entry && entry.plain > 0 ? Math.max(1, Math.round((plain * entry.height) / entry.plain)) : plain;
  }
}

interface Measured {
  height: number;
  width: number;
}

// ---- Node views ----

// A top-level block's view, drawn or a placeholder.
interface BlockView extends NodeView {
  node: PMNode;
  readonly far: boolean;
  getPos: () => number | undefined;
}

// The node types that can be top-level blocks.
const BLOCK_TYPES = ['paragraph', 'blockquote', 'horizontal_rule', 'heading', 'code_block', 'ordered_list', 'bullet_list', 'html_block', 'table', 'card'];

class Heights {
  readonly measured = new WeakMap<PMNode, Measured>();
  readonly stats = new HeightStats();
  metrics: TextMetrics = DEFAULT_METRICS;
  width = 0;

  known(node: PMNode): boolean {
    return this.measured.get(node)?.width === this.width;
  }

  of(node: PMNode): number {
    const known = this.measured.get(node);
    if (known && known.width === this.width) return known.height;
    return this.stats.estimate(node.type.name, node.nodeSize, this.metrics);
  }

  record(node: PMNode, height: number): void {
    if (this.known(node)) return;
    this.measured.set(node, { height, width: this.width });
    this.stats.add(node.type.name, height, plainEstimate(node.nodeSize, this.metrics));
  }
}

function isFar(outerDeco: readonly Decoration[]): boolean {
  return !outerDeco.some((deco) => deco.spec === NEAR);
}

function redrawn(outerDeco: readonly Decoration[]): boolean {
  return outerDeco.some((deco) => deco.spec === REDRAW);
}

// An empty element of the block's height; the engine finds a caret position beside it.
function placeholder(node: PMNode, heights: Heights, getPos: () => number | undefined): BlockView {
  const dom = document.createElement('div');
  dom.className = 'pm-far-block';
  dom.contentEditable = 'false';
  dom.style.height = `${heights.of(node)}px`;
  const view: BlockView = {
    dom,
    node,
    far: true,
    getPos,
    update(next, outerDeco) {
      if (!isFar(outerDeco) || redrawn(outerDeco)) return false;
      view.node = next;
      dom.style.height = `${heights.of(next)}px`;
      return true;
    },
    ignoreMutation: () => true,
  };
  return view;
}

// Draws a node's markup as the view itself does: with the node's attributes, so that an
// array taken from them is refused as markup.
const renderSpec = DOMSerializer.renderSpec as (
  doc: Document,
  structure: DOMOutputSpec,
  xmlNS: string | null,
  blockArraysIn: Attrs,
) => { dom: HTMLElement; contentDOM?: HTMLElement };

// The block as its node type draws it; rebuilt when it turns far.
function drawn(node: PMNode, top: boolean, getPos: () => number | undefined): BlockView {
  const { dom, contentDOM } = renderSpec(document, node.type.spec.toDOM!(node), null, node.attrs);
  const view: BlockView = {
    dom,
    contentDOM: contentDOM ?? null,
    node,
    far: false,
    getPos,
    update(next, outerDeco) {
      if ((top && isFar(outerDeco)) || redrawn(outerDeco) || !next.sameMarkup(view.node)) return false;
      view.node = next;
      return true;
    },
  };
  return view;
}

// The engine's own move to the start or the end of the editing host stops at the last
// block drawn, so Ctrl+Home and Ctrl+End (with Shift: extending the selection) are the
// editor's.
function documentEdge(view: EditorView, event: KeyboardEvent): boolean {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || (event.key !== 'Home' && event.key !== 'End')) return false;
  const { doc, selection } = view.state;
  const edge = event.key === 'Home' ? Selection.atStart(doc) : Selection.atEnd(doc);
  const next = event.shiftKey ? TextSelection.between(selection.$anchor, edge.$head) : edge;
  view.dispatch(view.state.tr.setSelection(next).scrollIntoView());
  event.preventDefault();
  return true;
}

// ---- The plug-in ----

export function farBlocks(): Plugin<FarState> {
  const heights = new Heights();
  // The top-level block views by element, and those drawn.
  const blocks = new WeakMap<Element, BlockView>();
  const drawnViews = new Set<BlockView>();
  const nodeView: NodeViewConstructor = (node, view, getPos, outerDeco) => {
    const state = farBlocksKey.getState(view.state);
    const pos = getPos();
    const top = state?.active === true && pos !== undefined && state.starts[indexOfStart(state.starts, pos)] === pos;
    if (!top) return drawn(node, false, getPos);
    const block = isFar(outerDeco) ? placeholder(node, heights, getPos) : drawn(node, true, getPos);
    blocks.set(block.dom as Element, block);
    if (!block.far) {
      drawnViews.add(block);
      block.destroy = () => drawnViews.delete(block);
    }
    return block;
  };
  const nodeViews = Object.fromEntries(BLOCK_TYPES.map((name) => [name, nodeView]));

  return new Plugin<FarState>({
    key: farBlocksKey,
    state: {
      init: (_config, state) => (isLarge(state.doc) ? build(state, null, undefined, null) : INACTIVE),
      apply(tr: Transaction, value: FarState, old: EditorState, state: EditorState): FarState {
        const meta = tr.getMeta(farBlocksKey) as FarMeta | undefined;
        // A document that turns large (a paste, a load) is drawn again, its far blocks as
        // placeholders.
        if (!value.active) return tr.docChanged && isLarge(state.doc) ? build(state, null, meta, tr, true) : value;
        if (!tr.docChanged && !meta && state.selection.eq(old.selection)) return value;
        return build(state, value, meta, tr);
      },
    },
    props: {
      decorations: (state) => farBlocksKey.getState(state)?.decorations ?? null,
      nodeViews,
      handleKeyDown: (view, event) => farBlocksKey.getState(view.state)?.active === true && documentEdge(view, event),
    },
    view: (view) => new ViewportWatch(view, heights, blocks, drawnViews),
  });
}

// Follows the view's scroller: once a frame after a scroll, a resize or a change of the
// blocks drawn, measures the drawn blocks not measured yet and reports which blocks are
// in or near the view. Typing measures nothing.
class ViewportWatch {
  readonly #view: EditorView;
  readonly #heights: Heights;
  readonly #blocks: WeakMap<Element, BlockView>;
  readonly #drawn: Set<BlockView>;
  #scroller: HTMLElement | null = null;
  #frame = 0;
  readonly #resize: ResizeObserver | null;
  readonly #onChange = () => this.#schedule();

  constructor(view: EditorView, heights: Heights, blocks: WeakMap<Element, BlockView>, drawn: Set<BlockView>) {
    this.#view = view;
    this.#heights = heights;
    this.#blocks = blocks;
    this.#drawn = drawn;
    this.#resize = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(this.#onChange);
    view.dom.addEventListener('compositionend', this.#onChange);
    window.addEventListener('resize', this.#onChange);
    this.#schedule();
  }

  update(view: EditorView, previous: EditorState): void {
    const now = farBlocksKey.getState(view.state);
    const was = farBlocksKey.getState(previous);
    if (now?.active && (!was?.active || !sameRanges(now.near, was.near))) this.#schedule();
  }

  destroy(): void {
    cancelAnimationFrame(this.#frame);
    this.#scroller?.removeEventListener('scroll', this.#onChange);
    this.#scroller?.ownerDocument.removeEventListener('scroll', this.#onChange);
    this.#resize?.disconnect();
    this.#view.dom.removeEventListener('compositionend', this.#onChange);
    window.removeEventListener('resize', this.#onChange);
  }

  #schedule(): void {
    if (this.#frame !== 0) return;
    this.#frame = requestAnimationFrame(() => {
      this.#frame = 0;
      this.#measure();
    });
  }

  #listen(): HTMLElement {
    const scroller = scrollerOf(this.#view.dom);
    if (scroller !== this.#scroller) {
      this.#scroller?.removeEventListener('scroll', this.#onChange);
      this.#scroller?.ownerDocument.removeEventListener('scroll', this.#onChange);
      this.#resize?.disconnect();
      if (scroller === scroller.ownerDocument.scrollingElement) scroller.ownerDocument.addEventListener('scroll', this.#onChange, { passive: true });
      else {
        scroller.addEventListener('scroll', this.#onChange, { passive: true });
        this.#resize?.observe(scroller);
      }
      this.#scroller = scroller;
    }
    return scroller;
  }

  #measure(): void {
    const view = this.#view;
    if (view.isDestroyed || !view.dom.isConnected) return;
    const state = farBlocksKey.getState(view.state);
    if (!state?.active || view.composing) return;
    // Listened to even while the editor is hidden, which it may be when it opens.
    const scroller = this.#listen();
    const style = getComputedStyle(view.dom);
    const fontSize = parseFloat(style.fontSize) || 15;
    const lineHeight = parseFloat(style.lineHeight) || fontSize * 1.6;
    const width = view.dom.clientWidth;
    if (width === 0) return;
    this.#heights.width = width;
    this.#heights.metrics = { lineHeight, charsPerLine: Math.max(10, width / (fontSize * 0.5)), gap: fontSize };
    for (const block of this.#drawn) if (!this.#heights.known(block.node)) this.#record(block);
    const page = scroller === scroller.ownerDocument.scrollingElement;
    const area = page ? { top: 0, bottom: window.innerHeight } : scroller.getBoundingClientRect();
    const height = Math.max(1, area.bottom - area.top);
    const from = this.#indexAtY(area.top - MARGIN_VIEWS * height);
    const to = this.#indexAtY(area.bottom + MARGIN_VIEWS * height) + 1;
    if (from === state.inView.from && to === state.inView.to) return;
    // The first block in view stays where it is on screen.
    const anchor = this.#indexAtY(area.top);
    const before = this.#topOf(anchor);
    view.dispatch(view.state.tr.setMeta(farBlocksKey, { inView: { from, to } } satisfies FarMeta).setMeta('addToHistory', false));
    const after = this.#topOf(anchor);
    if (before !== null && after !== null && Math.abs(after - before) >= 1) scroller.scrollTop += after - before;
  }

  #topOf(index: number): number | null {
    const start = farBlocksKey.getState(this.#view.state)?.starts[index];
    const element = start === undefined ? null : this.#view.nodeDOM(start);
    return element instanceof Element ? element.getBoundingClientRect().top : null;
  }

  // The height a drawn block takes (to the next block's top), kept for its node.
  #record(block: BlockView): void {
    const element = block.dom as HTMLElement;
    if (!element.isConnected) return;
    let next = element.nextElementSibling;
    while (next && !this.#blocks.has(next)) next = next.nextElementSibling;
    const box = element.getBoundingClientRect();
    const height = next ? next.getBoundingClientRect().top - box.top : box.height;
    if (height > 0) this.#heights.record(block.node, height);
  }

  // The index of the top-level block at a height on screen (the first or the last block
  // when the height lies above or below the document).
  #indexAtY(y: number): number {
    const state = farBlocksKey.getState(this.#view.state)!;
    const children = this.#view.dom.children;
    let low = 0;
    let high = children.length - 1;
    if (high < 0) return 0;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (children[mid]!.getBoundingClientRect().bottom <= y) low = mid + 1;
      else high = mid;
    }
    let element: Element | null = children[low]!;
    while (element && !this.#blocks.has(element)) element = element.nextElementSibling;
    const pos = element ? this.#blocks.get(element)!.getPos() : undefined;
    if (pos === undefined) return state.starts.length - 1;
    return Math.min(state.starts.length - 1, indexOfStart(state.starts, pos));
  }
}
