import { EditorState, Selection, TextSelection, type Transaction } from 'prosemirror-state';
import { describe, expect, it } from 'vitest';
import { changedStarts, DEFAULT_METRICS, FAR_BLOCKS_MIN_SIZE, farBlocks, farBlocksKey, HeightStats, nearRanges, plainEstimate } from './farBlocks';
import { schema } from './schema';

describe('the blocks drawn', () => {
  it.each([
    ['the view alone', 100, { from: 10, to: 20 }, [], [{ from: 10, to: 20 }]],
    ['a selection far below the view', 100, { from: 0, to: 10 }, [80], [{ from: 0, to: 10 }, { from: 77, to: 84 }]],
    ['both ends inside the view', 100, { from: 0, to: 10 }, [5, 9], [{ from: 0, to: 13 }]],
    ['ends touching the view merge', 100, { from: 10, to: 20 }, [23, 50, 53], [{ from: 10, to: 27 }, { from: 47, to: 57 }]],
    ['clamped to the document', 5, { from: 3, to: 60 }, [0, 4], [{ from: 0, to: 5 }]],
    ['a view past the end after a deletion', 3, { from: 40, to: 60 }, [2], [{ from: 0, to: 3 }]],
  ])('%s', (_name, count, inView, around, expected) => {
    expect(nearRanges(count, inView, around, 3)).toEqual(expected);
  });
});

function paragraphs(count: number, text = 'word '.repeat(40)) {
  return schema.node(
    'doc',
    null,
    Array.from({ length: count }, (_, i) => schema.node('paragraph', null, [schema.text(`${i} ${text}`)])),
  );
}

function startsOf(tr: Transaction): number[] {
  const starts: number[] = [];
  tr.doc.forEach((_node, offset) => starts.push(offset));
  return starts;
}

describe('block starts after a change', () => {
  const doc = paragraphs(8, 'some text');
  const state = EditorState.create({ doc });
  const before = new Float64Array(startsOf(state.tr));
  const at = (index: number) => before[index]! + 1;
  it.each<[string, (tr: Transaction) => Transaction]>([
    ['typing in the middle', (tr) => tr.insertText('abc', at(3) + 2)],
    ['typing in the last block', (tr) => tr.insertText('x', at(7))],
    ['a block split', (tr) => tr.split(at(4) + 3)],
    ['blocks joined', (tr) => tr.join(before[5]!)],
    ['a range across blocks deleted', (tr) => tr.delete(at(2) + 1, at(6) + 2)],
    ['a block inserted at the end', (tr) => tr.insert(doc.content.size, schema.node('paragraph', null, [schema.text('new')]))],
    ['a block inserted at the start', (tr) => tr.insert(0, schema.node('horizontal_rule'))],
    ['everything replaced', (tr) => tr.replaceWith(0, doc.content.size, schema.node('paragraph'))],
    ['two steps', (tr) => tr.insertText('a', at(1)).split(at(6) + 2)],
  ])('%s', (_name, change) => {
    const tr = change(state.tr);
    expect([...changedStarts(before, state.doc, tr)]).toEqual(startsOf(tr));
  });
});

describe('height estimates', () => {
  it('scale the plain estimate of a type by what its measured blocks took', () => {
    const stats = new HeightStats();
    const short = plainEstimate(40, DEFAULT_METRICS);
    const long = plainEstimate(400, DEFAULT_METRICS);
    expect(long).toBeGreaterThan(short);
    expect(stats.estimate('paragraph', 40, DEFAULT_METRICS)).toBe(short);
    stats.add('paragraph', short * 2, short);
    expect(stats.estimate('paragraph', 400, DEFAULT_METRICS)).toBe(long * 2);
    // Another type keeps its own scale.
    expect(stats.estimate('heading', 40, DEFAULT_METRICS)).toBe(short);
  });
});

describe('the plug-in', () => {
  const large = paragraphs(Math.ceil(FAR_BLOCKS_MIN_SIZE / 200) + 10);
  const create = (doc = large) => EditorState.create({ doc, plugins: [farBlocks()] });
  const nearStarts = (state: EditorState) =>
    farBlocksKey
      .getState(state)!
      .decorations.find()
      .map((deco) => state.doc.resolve(deco.from).index(0));

  it('leaves a small document alone until it turns large', () => {
    const small = create(paragraphs(20));
    expect(farBlocksKey.getState(small)!.active).toBe(false);
    const grown = small.apply(small.tr.replaceWith(0, small.doc.content.size, large.content));
    expect(farBlocksKey.getState(grown)!.active).toBe(true);
  });

  it('draws the blocks at the top and those holding the ends of the selection, in the same transaction', () => {
    const state = create();
    const count = state.doc.childCount;
    expect(nearStarts(state)).toContain(0);
    expect(nearStarts(state)).not.toContain(count - 1);
    const atEnd = state.apply(state.tr.setSelection(Selection.atEnd(state.doc)));
    expect(nearStarts(atEnd)).toContain(count - 1);
    const middle = Math.floor(count / 2);
    const { doc } = atEnd;
    const lastStart = doc.content.size - doc.lastChild!.nodeSize + 1;
    const across = atEnd.apply(atEnd.tr.setSelection(TextSelection.create(doc, doc.child(0).nodeSize + 1, lastStart)));
    expect(nearStarts(across)).toEqual(expect.arrayContaining([0, 1, count - 1]));
    expect(nearStarts(across)).not.toContain(middle);
  });

  it('keeps the block being typed in drawn when it is split, joined or replaced', () => {
    let state = create();
    state = state.apply(state.tr.setSelection(Selection.atEnd(state.doc)));
    const last = () => state.doc.childCount - 1;
    const steps: ((s: EditorState) => Transaction)[] = [
      (s) => s.tr.insertText('typed'),
      (s) => s.tr.split(s.selection.from),
      (s) => s.tr.insertText('more'),
      (s) => s.tr.join(s.doc.resolve(s.selection.from).before(1)),
      (s) => s.tr.setBlockType(s.selection.from, s.selection.from, schema.nodes.heading, { level: 2 }),
    ];
    for (const step of steps) {
      state = state.apply(step(state));
      expect(nearStarts(state)).toContain(last());
      expect(nearStarts(state)).toContain(last() - 1);
    }
  });
});
