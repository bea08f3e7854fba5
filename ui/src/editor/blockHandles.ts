// Block handles: a handle before the top-level block under the pointer selects that block
// (a section, reported to the selected-section store), drags it to another place, and
// with the block selected Delete removes it. The plug-in state holds the hovered block's
// start (mapped through edits), the drop gap while dragging, and the dragged block.
import type { Node as PMNode } from 'prosemirror-model';
import { closeHistory } from 'prosemirror-history';
import { NodeSelection, Plugin, PluginKey, Selection, type EditorState, type Transaction } from 'prosemirror-state';
import { Decoration, DecorationSet, type EditorView } from 'prosemirror-view';
import { iconElement } from '../lib/icons';
import { sectionAt, type SelectedSectionStore } from './sections';

// A drag begins once the pointer moved this far from the press.
export const DRAG_THRESHOLD_PX = 4;
// Near the scroller's top or bottom edge the scroller follows the drag, this far per frame.
export const SCROLL_EDGE_PX = 48;
export const SCROLL_STEP_PX = 12;
// Beyond this distance left or right of the editor a drag has no drop gap.
export const SIDE_MARGIN_PX = 48;

export const HANDLE_LABEL = 'Select this section to send to the canvas';
export const HANDLE_TITLE = 'Select section · drag to move · Delete to remove';
// Presses inside this element keep the selected section (the transfer rail sends it).
export const KEEPS_SECTION = '.transfer-rail';

export interface Dragged {
  from: number;
  node: PMNode;
}

export interface HandleState {
  hovered: number | null;
  dropGap: number | null;
  dragged: Dragged | null;
}

// A change of the plug-in state carried by a transaction.
export type HandleMeta = Partial<HandleState>;

export const handleKey = new PluginKey<HandleState>('blockHandles');

// The vertical extent of a block on screen.
export interface BlockRect {
  top: number;
  height: number;
}

// Where a block dropped at the pointer goes: null when the pointer is more than the side
// margin left or right of the editor; else the index of the first block (of a non-zero
// height) whose middle lies below the pointer, or the number of blocks when none does.
export function dropGapIndex(
  blocks: readonly BlockRect[],
  editor: { left: number; right: number },
  x: number,
  y: number,
): number | null {
  if (x < editor.left - SIDE_MARGIN_PX || x > editor.right + SIDE_MARGIN_PX) return null;
  const index = blocks.findIndex((block) => block.height > 0 && block.top + block.height / 2 > y);
  return index === -1 ? blocks.length : index;
}

// The start of each top-level block.
function blockStarts(doc: PMNode): number[] {
  const starts: number[] = [];
  doc.forEach((_node, offset) => starts.push(offset));
  return starts;
}

// The dragged block still starts a top-level block with the same content.
function stillThere(doc: PMNode, dragged: Dragged): boolean {
  if (dragged.from < 0 || dragged.from >= doc.content.size) return false;
  const $pos = doc.resolve(dragged.from);
  return $pos.depth === 0 && $pos.nodeAfter !== null && $pos.nodeAfter.eq(dragged.node);
}

// The move of the dragged block to the gap, or null when refused: the block is gone or
// changed, or the gap is its own index or the next one.
export function moveBlock(state: EditorState, dragged: Dragged, gap: number): Transaction | null {
  const { doc } = state;
  if (!stillThere(doc, dragged)) return null;
  const starts = blockStarts(doc);
  const index = starts.indexOf(dragged.from);
  if (index < 0 || gap < 0 || gap > starts.length || gap === index || gap === index + 1) return null;
  const node = dragged.node;
  const tr = state.tr.delete(dragged.from, dragged.from + node.nodeSize);
  const target = gap === starts.length ? tr.doc.content.size : tr.mapping.map(starts[gap]!);
  tr.insert(target, node);
  tr.setSelection(NodeSelection.create(tr.doc, target)).scrollIntoView();
  return tr;
}

// The start of the top-level block under the point, or null.
function blockAtPoint(view: EditorView, x: number, y: number): number | null {
  const hit = view.posAtCoords({ left: x, top: y });
  if (!hit) return null;
  const { doc } = view.state;
  if (hit.inside >= 0) {
    const $inside = doc.resolve(hit.inside);
    return $inside.depth === 0 ? hit.inside : $inside.before(1);
  }
  const $pos = doc.resolve(hit.pos);
  if ($pos.depth > 0) return $pos.before(1);
  return $pos.nodeAfter ? hit.pos : $pos.nodeBefore ? hit.pos - $pos.nodeBefore.nodeSize : null;
}

function topLevelNodeSelection(state: EditorState): NodeSelection | null {
  const { selection } = state;
  return selection instanceof NodeSelection && selection.$from.depth === 0 ? selection : null;
}

// The nearest ancestor that scrolls.
export function scrollerOf(element: HTMLElement): HTMLElement {
  for (let node: HTMLElement | null = element.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === 'auto' || overflow === 'scroll' || overflow === 'overlay') return node;
  }
  return (element.ownerDocument.scrollingElement as HTMLElement | null) ?? element.ownerDocument.documentElement;
}

// A text cursor right after a block's start.
function cursorInto(state: EditorState, from: number): Transaction {
  const inside = Math.min(from + 1, state.doc.content.size);
  return state.tr.setSelection(Selection.near(state.doc.resolve(inside)));
}

function meta(tr: Transaction, change: HandleMeta): Transaction {
  return tr.setMeta(handleKey, change);
}

const EMPTY_STATE: HandleState = { hovered: null, dropGap: null, dragged: null };

// Follows a press on a handle: tracking until the pointer moved enough, then dragging.
class HandleDrag {
  readonly #view: EditorView;
  readonly #startX: number;
  readonly #startY: number;
  #dragging = false;
  #x: number;
  #y: number;
  #frame = 0;
  #stopped = false;
  readonly #stop: () => void;

  constructor(view: EditorView, from: number, event: PointerEvent, onEnd: () => void) {
    this.#view = view;
    this.#startX = this.#x = event.clientX;
    this.#startY = this.#y = event.clientY;
    const node = view.state.doc.nodeAt(from);
    const win = view.dom.ownerDocument.defaultView!;
    const move = (moved: PointerEvent) => this.#move(moved, from, node);
    const up = (released: PointerEvent) => {
      this.#release(released);
      finish();
    };
    const cancel = () => {
      this.#cancel();
      finish();
    };
    const key = (pressed: KeyboardEvent) => {
      if (pressed.key !== 'Escape') return;
      pressed.preventDefault();
      pressed.stopPropagation();
      cancel();
    };
    const finish = () => {
      this.#stop();
      onEnd();
    };
    win.addEventListener('pointermove', move);
    win.addEventListener('pointerup', up);
    win.addEventListener('pointercancel', cancel);
    win.addEventListener('keydown', key, true);
    win.addEventListener('blur', cancel);
    this.#stop = () => {
      this.#stopped = true;
      cancelAnimationFrame(this.#frame);
      win.removeEventListener('pointermove', move);
      win.removeEventListener('pointerup', up);
      win.removeEventListener('pointercancel', cancel);
      win.removeEventListener('keydown', key, true);
      win.removeEventListener('blur', cancel);
    };
  }

  end(): void {
    this.#stop();
  }

  #move(event: PointerEvent, from: number, node: PMNode | null): void {
    this.#x = event.clientX;
    this.#y = event.clientY;
    if (!this.#dragging) {
      if (Math.hypot(this.#x - this.#startX, this.#y - this.#startY) < DRAG_THRESHOLD_PX || !node) return;
      this.#dragging = true;
      this.#view.dispatch(meta(this.#view.state.tr, { dragged: { from, node } }));
      this.#scrollLoop();
    }
    event.preventDefault();
    updateGap(this.#view, this.#x, this.#y);
  }

  // While dragging, the scroller follows the pointer near its edges.
  #scrollLoop(): void {
    const step = () => {
      if (this.#stopped) return;
      const scroller = scrollerOf(this.#view.dom);
      const box = scroller.getBoundingClientRect();
      const top = Math.max(box.top, 0);
      const bottom = Math.min(box.bottom, scroller.ownerDocument.defaultView!.innerHeight);
      if (this.#y < top + SCROLL_EDGE_PX) scroller.scrollTop -= SCROLL_STEP_PX;
      else if (this.#y > bottom - SCROLL_EDGE_PX) scroller.scrollTop += SCROLL_STEP_PX;
      updateGap(this.#view, this.#x, this.#y);
      this.#frame = requestAnimationFrame(step);
    };
    this.#frame = requestAnimationFrame(step);
  }

  #release(event: PointerEvent): void {
    if (!this.#dragging) return;
    dropAt(this.#view, event.clientX, event.clientY);
    // The click that follows a drag is not a click on the handle.
    const win = this.#view.dom.ownerDocument.defaultView!;
    const swallow = (click: MouseEvent) => {
      click.stopPropagation();
      click.preventDefault();
    };
    win.addEventListener('click', swallow, { capture: true, once: true });
    setTimeout(() => win.removeEventListener('click', swallow, { capture: true }), 0);
  }

  #cancel(): void {
    if (!this.#dragging) return;
    this.#view.dispatch(meta(this.#view.state.tr, { dropGap: null, dragged: null }));
  }
}

function blockRects(view: EditorView): BlockRect[] {
  const rects: BlockRect[] = [];
  view.state.doc.forEach((_node, offset) => {
    const dom = view.nodeDOM(offset);
    const box = dom instanceof Element ? dom.getBoundingClientRect() : null;
    rects.push(box ? { top: box.top, height: box.height } : { top: 0, height: 0 });
  });
  return rects;
}

function updateGap(view: EditorView, x: number, y: number): void {
  // Only while a block is dragged: a late pointer or frame event after the drop sets nothing.
  if (!handleKey.getState(view.state)?.dragged) return;
  const gap = dropGapIndex(blockRects(view), view.dom.getBoundingClientRect(), x, y);
  if (handleKey.getState(view.state)?.dropGap !== gap) view.dispatch(meta(view.state.tr, { dropGap: gap }));
}

// Ends a drag at the point: within the scroll area (and not above the first block) the
// block moves to the gap; the gap and the drag are cleared either way.
function dropAt(view: EditorView, x: number, y: number): void {
  updateGap(view, x, y);
  const state = handleKey.getState(view.state);
  const scroller = scrollerOf(view.dom).getBoundingClientRect();
  const first = view.state.doc.childCount > 0 ? view.nodeDOM(0) : null;
  const firstTop = first instanceof Element ? first.getBoundingClientRect().top : -Infinity;
  const inside = y >= scroller.top && y <= scroller.bottom && y >= firstTop;
  const move = inside && state?.dragged && state.dropGap !== null ? moveBlock(view.state, state.dragged, state.dropGap) : null;
  const tr = move ?? view.state.tr;
  view.dispatch(meta(tr, { dropGap: null, dragged: null }));
  view.focus();
}

interface HandleEvents {
  press(view: EditorView, from: number, event: PointerEvent): void;
  nativeDrag(view: EditorView, from: number, event: DragEvent): void;
}

function handleElement(
  view: EditorView,
  getPos: () => number | undefined,
  sections: SelectedSectionStore,
  events: HandleEvents,
): HTMLElement {
  const button = view.dom.ownerDocument.createElement('button');
  button.type = 'button';
  button.className = 'block-handle';
  button.dataset.blockHandle = '';
  button.contentEditable = 'false';
  button.draggable = false;
  // The grip is drawn, not typed, so that the editor's text never holds it.
  button.append(iconElement('grip'));
  button.setAttribute('aria-label', HANDLE_LABEL);
  button.title = HANDLE_TITLE;
  button.addEventListener('mousedown', (event) => event.preventDefault());
  button.addEventListener('pointerdown', (event) => {
    const pos = getPos();
    if (pos !== undefined && event.button === 0 && view.editable) events.press(view, pos, event);
  });
  button.addEventListener('dragstart', (event) => {
    const pos = getPos();
    if (pos !== undefined && view.editable) events.nativeDrag(view, pos, event);
  });
  button.addEventListener('click', (event) => {
    event.preventDefault();
    const pos = getPos();
    if (pos === undefined) return;
    const already = topLevelNodeSelection(view.state)?.from === pos;
    if (!already) view.dispatch(view.state.tr.setSelection(NodeSelection.create(view.state.doc, pos)));
    view.focus();
    const section = sectionAt(view.state.doc, pos);
    if (already && section) sections.set(section);
  });
  return button;
}

export interface BlockHandleOptions {
  sections: SelectedSectionStore;
}

export function blockHandles({ sections }: BlockHandleOptions): Plugin<HandleState> {
  let drag: HandleDrag | null = null;
  const events: HandleEvents = {
    press(view, from, event) {
      if (drag) return;
      drag = new HandleDrag(view, from, event, () => (drag = null));
    },
    nativeDrag(view, from, event) {
      const node = view.state.doc.nodeAt(from);
      if (!node) return;
      drag?.end();
      drag = null;
      event.dataTransfer?.setData('application/x-quillo-block', String(from));
      view.dispatch(meta(view.state.tr, { dragged: { from, node } }));
    },
  };
  // The decorations drawn for each state of the plug-in.
  const handleDecorations = new WeakMap<HandleState, DecorationSet | null>();
  return new Plugin<HandleState>({
    key: handleKey,
    state: {
      init: () => EMPTY_STATE,
      apply(tr, value) {
        let next = value;
        if (tr.docChanged) {
          const hovered = value.hovered === null ? null : tr.mapping.mapResult(value.hovered, 1);
          const dragged = value.dragged && { ...value.dragged, from: tr.mapping.map(value.dragged.from, 1) };
          next = { ...next, hovered: hovered && !hovered.deleted ? hovered.pos : null, dragged };
        }
        const change = tr.getMeta(handleKey) as HandleMeta | undefined;
        if (change) next = { ...next, ...change };
        // The handle moved with the change, as the hovered block did: its decoration is the
        // last one mapped (building a set goes through every top-level block).
        const drawn = handleDecorations.get(value);
        const { hovered } = next;
        if (next !== value && tr.docChanged && drawn && hovered !== null && hovered < tr.doc.content.size && tr.doc.resolve(hovered).depth === 0) {
          const mapped = drawn.map(tr.mapping, tr.doc);
          if (mapped.find()[0]?.from === hovered) handleDecorations.set(next, mapped);
        }
        return next;
      },
    },
    props: {
      decorations(state) {
        const value = handleKey.getState(state)!;
        const known = handleDecorations.get(value);
        if (known !== undefined) return known;
        const { hovered } = value;
        const set =
          hovered !== null && hovered < state.doc.content.size && state.doc.resolve(hovered).depth === 0
            ? DecorationSet.create(state.doc, [
                Decoration.widget(hovered, (view, getPos) => handleElement(view, getPos, sections, events), {
                  side: -1,
                  key: 'block-handle',
                  ignoreSelection: true,
                  stopEvent: () => true,
                }),
              ])
            : null;
        handleDecorations.set(value, set);
        return set;
      },
      handleDOMEvents: {
        mousemove(view, event) {
          const target = event.target as Element | null;
          const value = handleKey.getState(view.state)!;
          if (target?.closest?.('[data-block-handle]') || value.dragged || drag) return false;
          const hovered = blockAtPoint(view, event.clientX, event.clientY);
          if (hovered !== value.hovered) view.dispatch(meta(view.state.tr, { hovered }));
          return false;
        },
        mouseleave(view, event) {
          const related = event.relatedTarget as Node | null;
          if (related && view.dom.contains(related)) return false;
          if (handleKey.getState(view.state)!.hovered !== null && !drag) {
            view.dispatch(meta(view.state.tr, { hovered: null }));
          }
          return false;
        },
        dragover(view, event) {
          if (!handleKey.getState(view.state)!.dragged) return false;
          event.preventDefault();
          updateGap(view, event.clientX, event.clientY);
          return true;
        },
        drop(view, event) {
          if (!handleKey.getState(view.state)!.dragged) return false;
          event.preventDefault();
          dropAt(view, event.clientX, event.clientY);
          return true;
        },
        dragend(view) {
          if (handleKey.getState(view.state)!.dragged) {
            view.dispatch(meta(view.state.tr, { dropGap: null, dragged: null }));
          }
          return false;
        },
        keydown(view, event) {
          const selected = topLevelNodeSelection(view.state);
          if (!selected || view.composing || event.isComposing) return false;
          if ((event.key === 'Delete' || event.key === 'Backspace') && view.editable) {
            event.preventDefault();
            view.dispatch(closeHistory(view.state.tr.deleteSelection().scrollIntoView()));
            return true;
          }
          if (event.key === 'Escape') {
            event.preventDefault();
            view.dispatch(cursorInto(view.state, selected.from));
            return true;
          }
          return false;
        },
      },
    },
    view(view) {
      const report = () => {
        const selected = topLevelNodeSelection(view.state);
        const section = selected ? sectionAt(view.state.doc, selected.from) : null;
        if (section) sections.set(section);
        else sections.clear();
      };
      report();
      // A press or focus outside the editor (the transfer rail aside) lets the section go.
      const doc = view.dom.ownerDocument;
      const outside = (event: Event) => {
        const target = event.target as Element | null;
        if (!target || view.dom.contains(target) || target.closest?.(KEEPS_SECTION)) return;
        sections.clear();
        const selected = topLevelNodeSelection(view.state);
        if (selected) view.dispatch(cursorInto(view.state, selected.from));
      };
      doc.addEventListener('pointerdown', outside, true);
      doc.addEventListener('focusin', outside, true);
      // The drop gap's line lies over the editor, outside the document's own elements.
      let indicator: HTMLElement | null = null;
      const showGap = () => {
        const gap = handleKey.getState(view.state)?.dropGap ?? null;
        const host = view.dom.parentElement;
        if (gap === null || !host) {
          indicator?.remove();
          indicator = null;
          return;
        }
        if (!indicator) {
          indicator = doc.createElement('div');
          indicator.className = 'block-drop-indicator';
          host.appendChild(indicator);
        }
        const starts = blockStarts(view.state.doc);
        const before = gap < starts.length ? view.nodeDOM(starts[gap]!) : null;
        const last = starts.length > 0 ? view.nodeDOM(starts[starts.length - 1]!) : null;
        const hostTop = host.getBoundingClientRect().top;
        const y =
          before instanceof Element
            ? before.getBoundingClientRect().top
            : last instanceof Element
              ? last.getBoundingClientRect().bottom
              : view.dom.getBoundingClientRect().top;
        indicator.style.top = `${y - hostTop}px`;
      };
      return {
        update(_view, previous) {
          if (previous.doc !== view.state.doc || !previous.selection.eq(view.state.selection)) report();
          showGap();
        },
        destroy() {
          indicator?.remove();
          drag?.end();
          drag = null;
          sections.clear();
          doc.removeEventListener('pointerdown', outside, true);
          doc.removeEventListener('focusin', outside, true);
        },
      };
    },
  });
}
