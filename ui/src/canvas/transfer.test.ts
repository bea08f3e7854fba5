import { describe, expect, it } from 'vitest';
import { markdownOf } from '../editor/markdown';
import { docOfBlocks } from '../editor/sections';
import { insertedBlocks, railKey, railState, type RailInput } from './transfer';

describe('the rail state', () => {
  const input = (change: Partial<RailInput> & { running?: string[] }): RailInput => ({
    sectionSelected: true,
    selectedFrame: null,
    maximizedFrame: null,
    isRunning: (id) => (change.running ?? []).includes(id),
    ...change,
  });
  it.each([
    ['a section, nothing maximized', {}, { sendTarget: null, busy: false, sendEnabled: true, primary: true, insertFrame: null, insertEnabled: false }],
    ['no section', { sectionSelected: false }, { sendTarget: null, busy: false, sendEnabled: false, primary: false, insertFrame: null, insertEnabled: false }],
    [
      'a selected frame that runs, nothing maximized',
      { selectedFrame: 'frame-1', running: ['frame-1'] },
      { sendTarget: null, busy: false, sendEnabled: true, primary: true, insertFrame: 'frame-1', insertEnabled: false },
    ],
    [
      'a maximized frame, another selected',
      { selectedFrame: 'frame-1', maximizedFrame: 'frame-2' },
      { sendTarget: 'frame-2', busy: false, sendEnabled: true, primary: true, insertFrame: 'frame-2', insertEnabled: true },
    ],
    [
      'a maximized frame that runs',
      { maximizedFrame: 'frame-2', running: ['frame-2'] },
      { sendTarget: 'frame-2', busy: true, sendEnabled: false, primary: false, insertFrame: 'frame-2', insertEnabled: false },
    ],
  ])('%s', (_name, change, expected) => {
    expect(railState(input(change))).toEqual(expected);
  });
});

describe('the rail keys', () => {
  const press = (key: string, init: KeyboardEventInit = {}, target?: Element) => {
    const event = new KeyboardEvent('keydown', { key, altKey: true, ...init });
    if (target) Object.defineProperty(event, 'target', { value: target });
    return event;
  };
  const right = { canvasOnLeft: false, pickerOpen: false };
  const left = { canvasOnLeft: true, pickerOpen: false };

  it('sends and inserts with Alt alone, the other way round with the canvas on the left', () => {
    expect(railKey(press('ArrowRight'), right)).toBe('send');
    expect(railKey(press('ArrowLeft'), right)).toBe('insert');
    expect(railKey(press('ArrowLeft'), left)).toBe('send');
    expect(railKey(press('ArrowRight'), left)).toBe('insert');
    expect(railKey(press('ArrowUp'), right)).toBeNull();
    expect(railKey(press('ArrowRight', { altKey: false }), right)).toBeNull();
  });

  it.each([
    ['Ctrl', { ctrlKey: true }],
    ['Shift', { shiftKey: true }],
    ['Super', { metaKey: true }],
    ['a repeat', { repeat: true }],
  ])('ignores the press with %s', (_name, init) => {
    expect(railKey(press('ArrowRight', init), right)).toBeNull();
  });

  it('ignores the press while the picker is open or in a text field, not in the article editor', () => {
    expect(railKey(press('ArrowRight'), { ...right, pickerOpen: true })).toBeNull();
    const field = document.createElement('input');
    expect(railKey(press('ArrowRight', {}, field), right)).toBeNull();
    const article = document.createElement('section');
    article.className = 'frame-document';
    const editable = document.createElement('div');
    editable.contentEditable = 'true';
    article.appendChild(editable);
    document.body.appendChild(article);
    const other = document.createElement('div');
    other.contentEditable = 'true';
    document.body.appendChild(other);
    try {
      // jsdom does not derive isContentEditable from the attribute.
      for (const element of [editable, other]) Object.defineProperty(element, 'isContentEditable', { value: true });
      expect(railKey(press('ArrowRight', {}, editable), right)).toBe('send');
      expect(railKey(press('ArrowRight', {}, other), right)).toBeNull();
    } finally {
      article.remove();
      other.remove();
    }
  });
});

describe('the inserted blocks of a frame', () => {
  const inserted = (text: string, n = 3) => {
    const blocks = insertedBlocks(text, n);
    return blocks && markdownOf(docOfBlocks(blocks.content));
  };
  it('drops the frame’s own heading and keeps the rest', () => {
    expect(inserted('# Frame 3\n\nA new opening.\n\n## Part\n')).toBe('A new opening.\n\n## Part\n');
    expect(inserted('# Frame 2\n\nText.\n')).toBe('# Frame 2\n\nText.\n');
    expect(inserted('Lead.\n\n# Frame 3\n')).toBe('Lead.\n');
  });
  it.each([['# Frame 3\n'], ['# Frame 3\n\n'], [''], ['   \n']])('gives nothing for %j', (text) => {
    expect(insertedBlocks(text, 3)).toBeNull();
  });
  it('reads raw HTML as a raw block, never as markup', () => {
    const blocks = insertedBlocks('# Frame 1\n\n<div onclick="x()">hi</div>\n', 1)!;
    expect(blocks.childCount).toBe(1);
    expect(blocks.child(0).type.name).toBe('html_block');
  });
});
