import { EditorState } from 'prosemirror-state';
import { describe, expect, it } from 'vitest';
import { blockHandles, dropGapIndex, handleKey, moveBlock, type HandleMeta } from './blockHandles';
import { markdownOf, parseMarkdownBody } from './markdown';
import { SelectedSectionStore } from './sections';

describe('the drop gap', () => {
  // Three blocks of 20 px with a gap of 10 px, and an empty one of no height after the second.
  const blocks = [
    { top: 0, height: 20 },
    { top: 30, height: 20 },
    { top: 50, height: 0 },
    { top: 60, height: 20 },
  ];
  const editor = { left: 100, right: 500 };
  it.each([
    ['above every middle', 150, 5, 0],
    ['below the first middle', 150, 11, 1],
    ['past the second middle: the empty block is skipped', 150, 45, 3],
    ['below every block', 150, 200, 4],
    ['48 px left of the editor', 52, 45, 3],
    ['48 px right of the editor', 548, 45, 3],
    ['more than 48 px left', 51, 45, null],
    ['more than 48 px right', 549, 45, null],
  ])('%s', (_name, x, y, expected) => {
    expect(dropGapIndex(blocks, editor, x, y)).toBe(expected);
  });
});

describe('moving a block', () => {
  const three = 'One.\n\nTwo.\n\nThree.\n';
  const stateOf = (text: string) =>
    EditorState.create({ doc: parseMarkdownBody(text), plugins: [blockHandles({ sections: new SelectedSectionStore() })] });
  const startOf = (state: EditorState, index: number) => {
    let at = 0;
    state.doc.forEach((_node, offset, i) => {
      if (i === index) at = offset;
    });
    return at;
  };
  const dragging = (state: EditorState, index: number) => {
    const from = startOf(state, index);
    const change: HandleMeta = { dragged: { from, node: state.doc.nodeAt(from)! } };
    return state.apply(state.tr.setMeta(handleKey, change));
  };
  const dropped = (state: EditorState, gap: number) => {
    const tr = moveBlock(state, handleKey.getState(state)!.dragged!, gap);
    return tr && markdownOf(state.apply(tr).doc);
  };

  it('moves the third block to the top and the first to the end', () => {
    expect(dropped(dragging(stateOf(three), 2), 0)).toBe('Three.\n\nOne.\n\nTwo.\n');
    expect(dropped(dragging(stateOf(three), 0), 3)).toBe('Two.\n\nThree.\n\nOne.\n');
  });

  it('refuses its own gap and the next one', () => {
    const state = dragging(stateOf(three), 1);
    expect(dropped(state, 1)).toBeNull();
    expect(dropped(state, 2)).toBeNull();
  });

  it('follows the dragged block through an edit before it, and refuses once the block changed', () => {
    let state = dragging(stateOf(three), 2);
    state = state.apply(state.tr.insert(0, state.schema.nodes.paragraph!.create(null, state.schema.text('Zero.'))));
    expect(dropped(state, 0)).toBe('Three.\n\nZero.\n\nOne.\n\nTwo.\n');

    const from = handleKey.getState(state)!.dragged!.from;
    const changed = state.apply(state.tr.insertText('!', from + 1));
    expect(dropped(changed, 0)).toBeNull();
    const removed = state.apply(state.tr.delete(from, state.doc.content.size));
    expect(dropped(removed, 0)).toBeNull();
  });
});
