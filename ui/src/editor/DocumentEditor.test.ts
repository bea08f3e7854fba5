import { undo } from 'prosemirror-history';
import { NodeSelection, TextSelection } from 'prosemirror-state';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DocumentEditor, EXTERNAL, type EditorSession } from './DocumentEditor';
import { TypingPace } from './typingPace';

class FakeSession implements EditorSession {
  readonly edits: string[] = [];
  // The frame after a key is drawn at once.
  readonly pace = new TypingPace((done) => done());
  readonly #listeners = new Set<() => void>();

  constructor(
    readonly id: string,
    public buffer: string,
  ) {}

  edit(text: string): void {
    this.edits.push(text);
    this.buffer = text;
    this.#tell();
  }

  // Text from outside the editor, as a reload from disk gives it.
  load(text: string): void {
    this.buffer = text;
    this.#tell();
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  #tell(): void {
    for (const listener of [...this.#listeners]) listener();
  }
}

let editors: DocumentEditor[] = [];

function open(text: string, options: { id?: string; undoHook?: () => boolean; readOnly?: boolean } = {}) {
  const session = new FakeSession(options.id ?? 'a.md', text);
  const mount = document.body.appendChild(document.createElement('div'));
  const editor = new DocumentEditor(mount, {
    session,
    readOnly: options.readOnly,
    undoHook: options.undoHook,
    readAsset: () => Promise.reject(new Error('no images here')),
  });
  editors.push(editor);
  return { session, editor, view: editor.view };
}

function typeAtEnd(editor: DocumentEditor, text: string): void {
  const { state } = editor.view;
  const end = TextSelection.atEnd(state.doc);
  editor.view.dispatch(state.tr.setSelection(end).insertText(text));
}

function key(editor: DocumentEditor, init: KeyboardEventInit): boolean {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  editor.view.dom.dispatchEvent(event);
  return event.defaultPrevented;
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  for (const editor of editors) editor.destroy();
  editors = [];
  document.body.innerHTML = '';
  vi.useRealTimers();
});

describe('pushing edits', () => {
  it('pushes the first change after a pause once it is shown, and otherwise 250 ms after the last change', () => {
    const { session, editor } = open('---\nk: v\n---\nHello\n');
    vi.advanceTimersByTime(600);
    typeAtEnd(editor, 'a');
    expect(session.edits).toEqual([]);
    vi.advanceTimersByTime(0);
    expect(session.edits).toEqual(['---\nk: v\n---\nHelloa\n']);
    vi.advanceTimersByTime(100);
    typeAtEnd(editor, 'b');
    vi.advanceTimersByTime(100);
    typeAtEnd(editor, 'c');
    vi.advanceTimersByTime(249);
    expect(session.edits).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(session.edits).toEqual(['---\nk: v\n---\nHelloa\n', '---\nk: v\n---\nHelloabc\n']);
  });

  it('pushes at least 500 ms after the first change not pushed while typing goes on', () => {
    const { session, editor } = open('x\n');
    for (let i = 0; i < 20; i++) {
      vi.advanceTimersByTime(100);
      typeAtEnd(editor, 'y');
    }
    // The first at once; then 500 ms after the next (at 700, 1200 and 1700 ms), and the
    // rest 250 ms after the last key.
    expect(session.edits.map((t) => t.length - 2)).toEqual([1, 6, 11, 16]);
    vi.advanceTimersByTime(250);
    expect(session.edits.map((t) => t.length - 2)).toEqual([1, 6, 11, 16, 20]);
  });

  it('carries out a pending push when the editor is flushed or destroyed', () => {
    const { session, editor } = open('x\n');
    typeAtEnd(editor, '1');
    expect(session.edits).toEqual([]);
    editor.flush();
    expect(session.edits).toEqual(['x1\n']);
    typeAtEnd(editor, '2');
    editor.destroy();
    expect(session.edits).toEqual(['x1\n', 'x12\n']);
    vi.advanceTimersByTime(1000);
    expect(session.edits).toHaveLength(2);
  });

  it('does not push a transaction marked as an outside load', () => {
    const { session, view } = open('x\n');
    vi.advanceTimersByTime(600);
    view.dispatch(view.state.tr.insertText('z', 1).setMeta(EXTERNAL, true));
    vi.advanceTimersByTime(1000);
    expect(session.edits).toEqual([]);
  });
});

describe('loads from outside', () => {
  it('replaces the document without a push and without an undo step, and takes the new meta', () => {
    const { session, editor, view } = open('Hello\n');
    typeAtEnd(editor, ' world');
    vi.advanceTimersByTime(0);
    expect(session.edits).toEqual(['Hello world\n']);
    session.load('---\nnew: 1\n---\nGoodbye\n');
    expect(view.state.doc.textContent).toBe('Goodbye');
    expect(editor.meta.frontMatter).toBe('---\nnew: 1\n---\n');
    expect(view.state.selection.from).toBeLessThanOrEqual(view.state.doc.content.size);
    vi.advanceTimersByTime(1000);
    expect(session.edits).toEqual(['Hello world\n']);
    // Undo cannot bring back what the load replaced.
    undo(view.state, view.dispatch);
    expect(view.state.doc.textContent).toBe('Goodbye');
    vi.advanceTimersByTime(1000);
    typeAtEnd(editor, '!');
    vi.advanceTimersByTime(1000);
    expect(session.edits.at(-1)).toBe('---\nnew: 1\n---\nGoodbye!\n');
  });

  it('keeps undo for a part the load did not touch', () => {
    const { session, editor, view } = open('First\n\nSecond\n');
    view.dispatch(view.state.tr.insertText('!', 6));
    editor.flush();
    expect(session.edits).toEqual(['First!\n\nSecond\n']);
    session.load('First!\n\nSecond changed\n');
    expect(view.state.doc.textContent).toBe('First!Second changed');
    undo(view.state, view.dispatch);
    expect(view.state.doc.textContent).toBe('FirstSecond changed');
  });

  it('leaves the view alone when the text gives the same document', () => {
    const { session, view } = open('*a*\n');
    const before = view.state;
    session.load('_a_');
    expect(view.state).toBe(before);
  });

  it('takes a text into a hidden view in a task of its own, pushing nothing back', () => {
    const { session, editor, view } = open('First\n');
    (view.dom.parentElement as HTMLElement).hidden = true;
    session.load('Second\n');
    expect(view.state.doc.textContent).toBe('First');
    editor.flush();
    vi.advanceTimersByTime(0);
    expect(view.state.doc.textContent).toBe('Second');
    // Shown again, it takes the text at once.
    (view.dom.parentElement as HTMLElement).hidden = false;
    session.load('Third\n');
    expect(view.state.doc.textContent).toBe('Third');
    vi.advanceTimersByTime(1000);
    expect(session.edits).toEqual([]);
  });

  it('cancels a pending push', () => {
    const { session, editor, view } = open('x\n');
    typeAtEnd(editor, 'typed');
    session.load('outside\n');
    vi.advanceTimersByTime(1000);
    expect(session.edits).toEqual([]);
    expect(view.state.doc.textContent).toBe('outside');
  });
});

describe('the "Format as" choice', () => {
  it('sets the remembered selection’s blocks to a heading level or body text', () => {
    const { session, editor, view } = open('One\n\nTwo\n\nThree\n');
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 2, 7)));
    const opened = view.state;
    // The view's selection moved meanwhile (the menu took focus); the remembered one counts.
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 1)));
    expect(editor.format(opened, 2)).toBe(true);
    editor.flush();
    expect(session.edits.at(-1)).toBe('## One\n\n## Two\n\nThree\n');
    expect(editor.format(view.state, 'body')).toBe(true);
    editor.flush();
    expect(session.edits.at(-1)).toBe('One\n\nTwo\n\nThree\n');
  });

  it('does nothing when the document changed since the menu opened, or the editor is read-only or gone', () => {
    const { editor, view } = open('One\n');
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 1, 4)));
    const opened = view.state;
    typeAtEnd(editor, 'x');
    expect(editor.format(opened, 1)).toBe(false);
    const again = view.state;
    editor.setReadOnly(true);
    expect(editor.format(again, 1)).toBe(false);
    editor.setReadOnly(false);
    editor.destroy();
    expect(editor.format(again, 1)).toBe(false);
  });
});

describe('keys', () => {
  it('offers Ctrl+Z to the undo hook first', () => {
    let answer = true;
    const hook = vi.fn(() => answer);
    const { editor, view } = open('x\n', { undoHook: hook });
    typeAtEnd(editor, 'y');
    expect(key(editor, { key: 'z', ctrlKey: true })).toBe(true);
    expect(hook).toHaveBeenCalledTimes(1);
    expect(view.state.doc.textContent).toBe('xy');
    // Held down, or with Shift or Alt, the key is not offered.
    key(editor, { key: 'z', ctrlKey: true, repeat: true });
    key(editor, { key: 'Z', ctrlKey: true, shiftKey: true });
    key(editor, { key: 'z', ctrlKey: true, altKey: true });
    expect(hook).toHaveBeenCalledTimes(1);
    answer = false;
    typeAtEnd(editor, 'w');
    vi.advanceTimersByTime(600);
    key(editor, { key: 'z', ctrlKey: true });
    expect(hook).toHaveBeenCalledTimes(2);
    expect(view.state.doc.textContent).not.toContain('w');
  });

  it('moves between table cells with Tab and Shift-Tab, and leaves Tab alone elsewhere', () => {
    const { editor, view } = open('| a | b |\n| --- | --- |\n| c | d |\n\nafter\n');
    const cellText = () => view.state.selection.$from.parent.textContent;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 4)));
    expect(cellText()).toBe('a');
    expect(key(editor, { key: 'Tab' })).toBe(true);
    expect(cellText()).toBe('b');
    key(editor, { key: 'Tab' });
    expect(cellText()).toBe('c');
    key(editor, { key: 'Tab', shiftKey: true });
    expect(cellText()).toBe('b');
    view.dispatch(view.state.tr.setSelection(TextSelection.atEnd(view.state.doc)));
    expect(key(editor, { key: 'Tab' })).toBe(false);
  });

  it('does not let a typed key replace a selected raw-HTML block, while Backspace removes it and undo restores it', () => {
    const { view } = open('<div id="x">\n<p>raw</p>\n</div>\n\nafter\n');
    const before = view.state.doc;
    view.dispatch(view.state.tr.setSelection(NodeSelection.create(view.state.doc, 0)));
    expect(key(editors[0]!, { key: 'a' })).toBe(true);
    expect(key(editors[0]!, { key: ' ' })).toBe(true);
    const typed = view.someProp('handleTextInput', (f) => f(view, 0, before.child(0).nodeSize, 'a', () => view.state.tr));
    expect(typed).toBe(true);
    expect(view.state.doc.eq(before)).toBe(true);
    expect(key(editors[0]!, { key: 'Backspace' })).toBe(true);
    expect(view.state.doc.childCount).toBe(1);
    expect(view.state.doc.textContent).toBe('after');
    undo(view.state, view.dispatch);
    expect(view.state.doc.eq(before)).toBe(true);
  });

  it('never follows a link, editable or read-only', () => {
    const { editor, view } = open('[site](https://example.com/) and text\n', { readOnly: true });
    const click = (init: MouseEventInit, type = 'click') => {
      const event = new MouseEvent(type, { bubbles: true, cancelable: true, ...init });
      view.dom.querySelector('a')!.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(view.dom.querySelector('a')!.getAttribute('href')).toBe('https://example.com/');
    expect(click({})).toBe(true);
    expect(click({ button: 1 }, 'auxclick')).toBe(true);
    editor.setReadOnly(false);
    expect(click({})).toBe(true);
  });

  it('forgets the undo history when asked', () => {
    const { editor, view } = open('x\n');
    typeAtEnd(editor, 'y');
    editor.clearHistory();
    expect(undo(view.state, view.dispatch)).toBe(false);
    expect(view.state.doc.textContent).toBe('xy');
  });
});
