// One open editor: a ProseMirror view over a document session's text. Edits are pushed
// back to the session as text shortly after they happen; text that the session gets from
// elsewhere (a reload from disk) is loaded into the view without entering the undo
// history and without being pushed back.
import type { Node as PMNode } from 'prosemirror-model';
import { EditorState, Plugin, Selection, type Transaction } from 'prosemirror-state';
import { EditorView } from 'prosemirror-view';
import { readText, writeDocument, writeText, type DocumentMeta } from './document';
import { ImageView, type ReadAsset } from './imageView';
import { farBlocks } from './farBlocks';
import { editingPlugins, formatBlocks, selectionSync, undoHistory, type FormatChoice } from './plugins';
import { recordSince } from '../lib/timings';

// The transaction meta key of a load from outside the editor.
export const EXTERNAL = 'quillo:external';

import { PUSH_DELAY_MS, PUSH_INTERVAL_MS } from './pushTiming';
import { AfterKeys, typingPace, type TypingPace } from './typingPace';

export { PUSH_DELAY_MS, PUSH_INTERVAL_MS };

// What the editor needs of a document session.
export interface EditorSession {
  readonly id: string;
  // The session's current text.
  readonly buffer: string;
  // Takes the editor's text as the new buffer.
  edit(text: string): void;
  // Calls the listener after the session changed (its buffer or anything else).
  subscribe(listener: () => void): () => void;
  // Lets the session take the editor's text that is not pushed yet (`flush`) before it
  // acts on the version on disk; gives the function that lets go of the editor again.
  attachEditor?(editor: PendingEdits): () => void;
  // The pace of the keys the session's whole-note work waits for (the page's, unless
  // told otherwise).
  readonly pace?: TypingPace;
}

// An editor's text that typing has changed and that was not pushed yet.
export interface PendingEdits {
  flush(): void;
}

// A context-menu request for the "Format as" menu, with the state it was opened on.
export interface FormatMenuRequest {
  x: number;
  y: number;
  state: EditorState;
}

export interface DocumentEditorOptions {
  session: EditorSession;
  plugins?: readonly Plugin[];
  readOnly?: boolean;
  // Offered Cmd/Ctrl+Z first; true when the host handled it.
  undoHook?: () => boolean;
  readAsset: ReadAsset;
  onFormatMenu?: (request: FormatMenuRequest) => void;
}

// Links inside a document are never followed from the editor: the page never navigates
// away, whatever a document's address says.
function stayOnPage(_view: EditorView, event: MouseEvent): boolean {
  if ((event.target as Element | null)?.closest?.('a')) event.preventDefault();
  return false;
}

export class DocumentEditor {
  readonly view: EditorView;
  readonly #session: EditorSession;
  #meta: DocumentMeta;
  #readOnly: boolean;
  #history: Plugin;
  // The session text the view is known to match (pushed or loaded), and the document
  // that text was written from or read as.
  #known: string;
  #handed: PMNode;
  readonly #pace: TypingPace;
  // The push of typing not handed on yet: once keys pause, or after a while of typing.
  readonly #pushing: AfterKeys;
  // A session text to load into the hidden view.
  #loadTimer: ReturnType<typeof setTimeout> | undefined;
  #destroyed = false;
  readonly #unsubscribe: () => void;
  readonly #detach: () => void;

  constructor(mount: HTMLElement, options: DocumentEditorOptions) {
    this.#session = options.session;
    this.#pace = this.#session.pace ?? typingPace;
    this.#pushing = new AfterKeys(() => this.#push(), this.#pace);
    this.#readOnly = options.readOnly ?? false;
    this.#known = this.#session.buffer;
    const { doc, meta } = readText(this.#session.id, this.#known);
    this.#meta = meta;
    this.#handed = doc;
    this.#history = undoHistory();
    const formatMenu = new Plugin({
      props: {
        handleDOMEvents: {
          contextmenu: (view, event) => {
            if (!view.editable || view.state.selection.empty || !options.onFormatMenu) return false;
            event.preventDefault();
            options.onFormatMenu({ x: event.clientX, y: event.clientY, state: view.state });
            return true;
          },
        },
      },
    });
    const plugins = [
      selectionSync(),
      formatMenu,
      ...editingPlugins(() => options.undoHook?.() ?? false, this.#history),
      farBlocks(),
      ...(options.plugins ?? []),
    ];
    this.view = new EditorView(mount, {
      state: EditorState.create({ doc, plugins }),
      editable: () => !this.#readOnly,
      attributes: { spellcheck: 'true', autocorrect: 'off', autocapitalize: 'off' },
      nodeViews: { image: (node) => new ImageView(node, options.readAsset) },
      handleDOMEvents: { click: stayOnPage, auxclick: stayOnPage },
      dispatchTransaction: (tr) => this.#apply(tr),
    });
    this.#unsubscribe = this.#session.subscribe(() => this.#sessionChanged());
    this.#detach = this.#session.attachEditor?.(this) ?? (() => undefined);
  }

  get meta(): DocumentMeta {
    return this.#meta;
  }

  get destroyed(): boolean {
    return this.#destroyed;
  }

  get readOnly(): boolean {
    return this.#readOnly;
  }

  setReadOnly(readOnly: boolean): void {
    if (readOnly === this.#readOnly || this.#destroyed) return;
    this.#readOnly = readOnly;
    this.view.setProps({});
  }

  // Hands the editor's current document to the session now: typing the page has shown
  // but the view has not read yet is read first, and whatever was not pushed is pushed.
  flush(): void {
    if (this.#destroyed) return;
    (this.view as unknown as { domObserver?: { flush(): void } }).domObserver?.flush();
    if (this.#pushing.pending || this.view.state.doc !== this.#handed) this.#push();
  }

  // Forgets the undo history.
  clearHistory(): void {
    if (this.#destroyed) return;
    // Plug-in state is kept by key across a reconfiguration, so the history goes first
    // and a fresh one comes back in its place.
    const plugins = this.view.state.plugins;
    const without = this.view.state.reconfigure({ plugins: plugins.filter((p) => p !== this.#history) });
    const fresh = undoHistory();
    const withFresh = without.reconfigure({ plugins: plugins.map((p) => (p === this.#history ? fresh : p)) });
    this.#history = fresh;
    this.view.updateState(withFresh);
  }

  // Sets the blocks of the menu's remembered selection to a heading level or to body
  // text, when this editor is still shown, editable and its document has not changed
  // since the menu opened. Answers whether it did.
  format(opened: EditorState, choice: FormatChoice): boolean {
    if (this.#destroyed || this.#readOnly || this.view.state.doc !== opened.doc) return false;
    const tr = this.view.state.tr.setSelection(opened.selection);
    this.view.dispatch(formatBlocks(tr, choice));
    this.view.focus();
    return true;
  }

  destroy(): void {
    if (this.#destroyed) return;
    try {
      // What was typed last is handed over before the view goes.
      this.flush();
    } finally {
      this.#destroyed = true;
      clearTimeout(this.#loadTimer);
      this.#pushing.cancel();
      this.#detach();
      this.#unsubscribe();
      this.view.destroy();
    }
  }

  #apply(tr: Transaction): void {
    if (this.#destroyed) return;
    this.view.updateState(this.view.state.apply(tr));
    if (!tr.docChanged) return;
    if (tr.getMeta(EXTERNAL)) this.#handed = this.view.state.doc;
    else {
      // Writing out the whole document waits for the keys coming after this one.
      this.#pace.typed();
      this.#pushing.schedule(0, PUSH_INTERVAL_MS);
    }
  }

  #push(): void {
    // A text taken from the session comes first, as it came first.
    if (this.#loadTimer !== undefined) this.#load();
    const start = performance.now();
    this.#pushing.cancel();
    // The meta keeps the text just written, so that the next push writes only what
    // changed since.
    const doc = this.view.state.doc;
    const { text, meta } = writeDocument(this.#session.id, doc, this.#meta);
    recordSince('push: write', start);
    this.#meta = meta;
    this.#known = text;
    this.#handed = doc;
    const handing = performance.now();
    this.#session.edit(text);
    recordSince('push: hand to the session', handing);
    recordSince('push', start);
    this.#pace.worked('push', performance.now() - start);
  }

  #sessionChanged(): void {
    if (this.#destroyed || this.#session.buffer === this.#known) return;
    // A hidden view untouched since it last matched (the website workspace keeps its text
    // editor hidden beside the design view, whose every edit arrives here) takes the text
    // in a task of its own, not in the one that changed the session.
    if (this.view.state.doc === this.#handed && this.view.dom.closest('[hidden]') !== null) {
      this.#loadTimer ??= setTimeout(() => this.#load(), 0);
      return;
    }
    this.#load();
  }

  #load(): void {
    clearTimeout(this.#loadTimer);
    this.#loadTimer = undefined;
    if (this.#destroyed) return;
    const text = this.#session.buffer;
    if (text === this.#known) return;
    this.#known = text;
    const { state } = this.view;
    // A view unchanged since it last matched the session's text is not written out to be
    // compared (a whole document's writing, at every change from elsewhere): the new text
    // is read and compared as a document below.
    if (state.doc !== this.#handed && writeText(this.#session.id, state.doc, this.#meta) === text) {
      this.#handed = state.doc;
      return;
    }
    const { doc, meta } = readText(this.#session.id, text);
    this.#meta = meta;
    if (doc.eq(state.doc)) {
      this.#handed = state.doc;
      return;
    }
    this.#pushing.cancel();
    // Only the part that differs is replaced, so that the history the user still has
    // maps cleanly through the load; the result is the whole new document.
    const tr = state.tr;
    const start = state.doc.content.findDiffStart(doc.content);
    const end = state.doc.content.findDiffEnd(doc.content);
    if (start !== null && end) {
      const overlap = Math.max(0, start - Math.min(end.a, end.b));
      tr.replace(start, end.a + overlap, doc.slice(start, end.b + overlap));
    }
    if (!tr.doc.eq(doc)) tr.replaceWith(0, tr.doc.content.size, doc.content);
    const near = Math.min(state.selection.from, tr.doc.content.size);
    tr.setSelection(Selection.near(tr.doc.resolve(near)));
    tr.setMeta(EXTERNAL, true).setMeta('addToHistory', false);
    this.view.dispatch(tr);
  }
}
