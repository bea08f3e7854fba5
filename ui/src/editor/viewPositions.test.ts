// The editor's view in a document of many top-level blocks (patches/prosemirror-view):
// it keeps the offsets of a block's children between changes to its tree, and on a change
// to a few blocks it visits only those. After any edit, with decorations, widgets and node
// views coming and going between the blocks, the page must be what a fresh view draws of
// the same state, and every way from a position to the page and back must land where the
// document says.
import { Schema, type Node as PMNode } from 'prosemirror-model';
import { schema as basic } from 'prosemirror-schema-basic';
import { EditorState, Plugin, TextSelection, type Transaction } from 'prosemirror-state';
import { Decoration, DecorationSet, EditorView } from 'prosemirror-view';
import { afterEach, describe, expect, it } from 'vitest';

const schema = new Schema({ nodes: basic.spec.nodes, marks: basic.spec.marks });

// A small, seeded random source, so that a failure can be run again.
function random(seed: number): (n: number) => number {
  let state = seed;
  return (n) => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return Math.floor((state / 2147483648) * n);
  };
}

// What the decorations show: node decorations on a few blocks, a widget between two blocks
// and an inline decoration across blocks, each changed by a transaction's meta.
interface Decor {
  nodes: number[];
  widget: number | null;
  inline: [number, number] | null;
}
const decorKey = 'decor';

function decorations(doc: PMNode, decor: Decor): DecorationSet {
  const starts: number[] = [];
  doc.forEach((_, offset) => starts.push(offset));
  const list: Decoration[] = [];
  for (const index of decor.nodes) {
    if (index < doc.childCount) list.push(Decoration.node(starts[index]!, starts[index]! + doc.child(index).nodeSize, { class: 'near' }));
  }
  if (decor.widget !== null && decor.widget <= doc.childCount) {
    const pos = decor.widget < doc.childCount ? starts[decor.widget]! : doc.content.size;
    list.push(Decoration.widget(pos, () => document.createElement('hr'), { side: -1 }));
  }
  if (decor.inline) {
    const [from, to] = decor.inline;
    if (to <= doc.content.size) list.push(Decoration.inline(from, to, { class: 'found' }));
  }
  return DecorationSet.create(doc, list);
}

const decorPlugin = new Plugin<Decor>({
  state: {
    init: () => ({ nodes: [], widget: null, inline: null }),
    apply: (tr, value) => (tr.getMeta(decorKey) as Decor | undefined) ?? value,
  },
  props: {
    decorations(state) {
      return decorations(state.doc, this.getState(state)!);
    },
  },
});

function paragraph(i: number): PMNode {
  const text = `Block ${i} with words`;
  return i % 7 === 0
    ? schema.node('paragraph', null, [schema.text('Block '), schema.text(`${i}`, [schema.mark('strong')]), schema.text(' with words')])
    : i % 11 === 0
      ? schema.node('blockquote', null, [schema.node('paragraph', null, [schema.text(text)])])
      : schema.node(i % 5 === 0 ? 'heading' : 'paragraph', i % 5 === 0 ? { level: 2 } : null, [schema.text(text)]);
}

// Headings drawn by a node view of their own.
const nodeViews = {
  heading: (node: PMNode) => {
    const dom = document.createElement(`h${node.attrs.level as number}`);
    dom.dataset.view = 'heading';
    return { dom, contentDOM: dom, update: (next: PMNode) => next.type === node.type && next.attrs.level === node.attrs.level };
  },
};

let view: EditorView | null = null;
afterEach(() => {
  view?.destroy();
  view = null;
  document.body.replaceChildren();
});

// The page a fresh view draws of the same state.
function drawnAfresh(v: EditorView): string {
  const fresh = new EditorView(document.createElement('div'), { state: v.state, nodeViews });
  const html = fresh.dom.innerHTML;
  fresh.destroy();
  return html;
}

// Every top-level block: the page's element at its start is the block's, and positions
// inside it go to the page and back unchanged.
function checkPositions(v: EditorView, next: (n: number) => number): void {
  const doc = v.state.doc;
  let start = 0;
  for (let i = 0; i < doc.childCount; i++) {
    const block = doc.child(i);
    const dom = v.nodeDOM(start) as HTMLElement | null;
    expect(dom?.textContent, `block ${i} at ${start}`).toBe(block.textContent);
    expect(v.posAtDOM(dom!, 0), `start of block ${i}`).toBe(start + 1);
    if (i % 3 === next(3)) {
      // A position inside the block's text, somewhere in its first textblock.
      const inner = block.isTextblock ? start + 1 : start + 2;
      const length = block.isTextblock ? block.content.size : block.firstChild!.content.size;
      const pos = inner + next(length + 1);
      const { node, offset } = v.domAtPos(pos);
      expect(dom!.contains(node), `position ${pos} in block ${i}`).toBe(true);
      expect(v.posAtDOM(node, offset), `position ${pos} back from the page`).toBe(pos);
    }
    start += block.nodeSize;
  }
}

function edit(v: EditorView, next: (n: number) => number): void {
  const { doc } = v.state;
  const size = doc.content.size;
  const textPos = () => TextSelection.near(doc.resolve(next(size))).from;
  const tr: Transaction = v.state.tr;
  switch (next(9)) {
    case 7: {
      // A key typed into the page, read back by the view as a browser's would be.
      const { node, offset } = v.domAtPos(textPos());
      if (node.nodeType === Node.TEXT_NODE) {
        (node as Text).insertData(offset, 'k');
        (v as unknown as { domObserver: { flush(): void } }).domObserver.flush();
      }
      return;
    }
    case 8:
      // The same document again, every node an equal copy.
      tr.replaceWith(0, size, schema.nodeFromJSON(doc.toJSON()).content);
      break;
    case 0:
      tr.insertText('typed', textPos());
      break;
    case 1: {
      const from = textPos();
      tr.delete(from, Math.min(size, from + 1 + next(300)));
      break;
    }
    case 2:
      tr.split(textPos());
      break;
    case 3: {
      const index = 1 + next(doc.childCount - 1);
      let pos = 0;
      for (let i = 0; i < index; i++) pos += doc.child(i).nodeSize;
      if (doc.child(index - 1).isTextblock && doc.child(index).type === doc.child(index - 1).type) tr.join(pos);
      else tr.insert(pos, paragraph(next(1000)));
      break;
    }
    case 4: {
      const from = textPos();
      tr.addMark(from, Math.min(size, from + next(40)), schema.mark('em'));
      break;
    }
    case 5:
      tr.insert(next(2) ? 0 : size, [paragraph(next(1000)), paragraph(next(1000))]);
      break;
    default: {
      const from = textPos();
      tr.setMeta(decorKey, {
        nodes: Array.from({ length: next(6) }, () => next(doc.childCount)),
        widget: next(2) ? next(doc.childCount + 1) : null,
        inline: next(2) ? [from, Math.min(size, from + 5 + next(500))] : null,
      } satisfies Decor);
    }
  }
  if (tr.docChanged || tr.getMeta(decorKey)) v.dispatch(tr.setSelection(TextSelection.near(tr.doc.resolve(Math.min(textPos(), tr.doc.content.size)))));
}

describe('positions in a document of many blocks', () => {
  it.each([1, 2, 3, 4])('map to the page and back after every edit (seed %i)', (seed) => {
    const next = random(seed);
    const doc = schema.node('doc', null, Array.from({ length: 240 }, (_, i) => paragraph(i)));
    const host = document.body.appendChild(document.createElement('div'));
    view = new EditorView(host, { state: EditorState.create({ doc, plugins: [decorPlugin] }), nodeViews });
    checkPositions(view, next);
    for (let step = 0; step < 150; step++) {
      edit(view, next);
      expect(view.dom.innerHTML, `after step ${step}`).toBe(drawnAfresh(view));
      checkPositions(view, next);
    }
    expect(view.state.doc.childCount).toBeGreaterThan(64);
  });
});
