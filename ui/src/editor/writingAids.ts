// Writing aids of the article editor, each following a preference: typewriter scrolling
// keeps the block holding the cursor at one height on screen, focus dimming fades every
// other top-level block. A load from outside the editor moves nothing.
import type { Node as PMNode } from 'prosemirror-model';
import { NodeSelection, Plugin, PluginKey, type EditorState } from 'prosemirror-state';
import { Decoration, DecorationSet, type EditorView } from 'prosemirror-view';
import { EXTERNAL } from './DocumentEditor';
import { scrollerOf } from './blockHandles';

// What the aids read of the writing preferences.
export interface WritingPreferences {
  readonly state: { typewriter: boolean; focusDim: boolean };
  subscribe(listener: () => void): () => void;
}

// The transaction meta telling the aids that a preference changed.
const PREFERENCE_CHANGED = 'quillo:writing-preferences';

// The start of the top-level block holding the cursor (or the selected block), or null.
export function currentBlock(state: EditorState): number | null {
  const { selection, doc } = state;
  if (doc.childCount === 0) return null;
  if (selection instanceof NodeSelection && selection.$from.depth === 0) return selection.from;
  const $head = selection.$head;
  if ($head.depth > 0) return $head.before(1);
  if ($head.nodeAfter) return $head.pos;
  return $head.nodeBefore ? $head.pos - $head.nodeBefore.nodeSize : null;
}

// How far a scroller of viewport height `viewport` moves to place a block whose top is
// `top` (relative to the scroller) and whose height is `height`: centred when it fits,
// else its top at one third of the viewport.
export function typewriterDelta(top: number, height: number, viewport: number): number {
  return height <= viewport ? top - (viewport - height) / 2 : top - viewport / 3;
}

function placeCurrentBlock(view: EditorView): void {
  const start = currentBlock(view.state);
  const dom = start === null ? null : view.nodeDOM(start);
  if (!(dom instanceof HTMLElement)) return;
  const scroller = scrollerOf(view.dom);
  const box = dom.getBoundingClientRect();
  const area = scroller.getBoundingClientRect();
  // The document's scrolling element reports its box at the page's scroll position.
  const page = scroller === scroller.ownerDocument.scrollingElement;
  const top = box.top - (page ? 0 : area.top);
  const viewport = page ? scroller.ownerDocument.defaultView!.innerHeight : scroller.clientHeight;
  const delta = typewriterDelta(top, box.height, viewport);
  if (Math.abs(delta) < 1) return;
  scroller.scrollTop = Math.max(0, scroller.scrollTop + delta);
}

// Redraws and re-places whenever a preference changes.
function followPreferences(view: EditorView, prefs: WritingPreferences, onChange: (was: WritingPreferences['state']) => void) {
  let was = { ...prefs.state };
  return prefs.subscribe(() => {
    const previous = was;
    was = { ...prefs.state };
    if (previous.typewriter === was.typewriter && previous.focusDim === was.focusDim) return;
    if (!view.isDestroyed) view.dispatch(view.state.tr.setMeta(PREFERENCE_CHANGED, true));
    onChange(previous);
  });
}

const typewriterKey = new PluginKey<boolean>('typewriter');

export function typewriterScrolling(prefs: WritingPreferences): Plugin<boolean> {
  return new Plugin<boolean>({
    key: typewriterKey,
    // Whether the last document change came from outside the editor.
    state: {
      init: () => false,
      apply: (tr, external) => (tr.docChanged ? Boolean(tr.getMeta(EXTERNAL)) : external),
    },
    view(view) {
      const stop = followPreferences(view, prefs, (previous) => {
        if (!previous.typewriter && prefs.state.typewriter) placeCurrentBlock(view);
      });
      return {
        update(_view, previous: EditorState) {
          if (!prefs.state.typewriter) return;
          const docChanged = previous.doc !== view.state.doc && !typewriterKey.getState(view.state);
          if (docChanged || !previous.selection.eq(view.state.selection)) placeCurrentBlock(view);
        },
        destroy: stop,
      };
    },
  });
}

function dimmed(doc: PMNode, current: number | null): DecorationSet {
  const decorations: Decoration[] = [];
  doc.forEach((node, offset) => {
    if (offset !== current) decorations.push(Decoration.node(offset, offset + node.nodeSize, { class: 'pm-dim' }));
  });
  return DecorationSet.create(doc, decorations);
}

export function focusDimming(prefs: WritingPreferences): Plugin {
  // The last set, kept while neither the document nor the current block changes.
  let last: { doc: PMNode; current: number | null; set: DecorationSet } | null = null;
  const decorations = (state: EditorState): DecorationSet | null => {
    if (!prefs.state.focusDim) return null;
    const current = currentBlock(state);
    if (last?.doc !== state.doc || last.current !== current) last = { doc: state.doc, current, set: dimmed(state.doc, current) };
    return last.set;
  };
  return new Plugin({
    props: { decorations },
    view(view) {
      return { destroy: followPreferences(view, prefs, () => undefined) };
    },
  });
}
