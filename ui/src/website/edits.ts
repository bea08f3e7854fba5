// The open page's edits in the website workspace and their undo: one edit history across
// the text editor, the design view, page information, the section transfer and the
// review's decisions. An undo takes back the text editor's own change while the text view
// has one, else the history's last entry, else the last section replacement.
import { undo as editorUndo, undoDepth } from 'prosemirror-history';
import type { WebsitePage } from '../backend/types';
import type { DocumentEditor } from '../editor/DocumentEditor';
import { LABEL_UNDOING } from './busyLabels';
import type { DesignHandle } from './design/DesignView';
import { normalizeDraft } from './draft';
import { EditHistory, type HistoryTicket } from './model';
import type { WebsiteStore } from './store';

export const UNDO_CHANGED = 'The page changed while undoing. Review the current page before undoing again.';

// What the edits ask of the workspace.
export interface EditsHost {
  readonly store: WebsiteStore;
  editor(): DocumentEditor | null;
  design(): DesignHandle | null;
  // The view shown: the design view or the text view.
  view(): 'design' | 'text';
  // A preview is shown in place of the editable draft.
  previewing(): boolean;
  guard(label: string, action: () => Promise<void>): Promise<void>;
  // Saves everything typed.
  saveTyped(): Promise<void>;
  // The refused design edit was cancelled: the design view has nothing pending.
  designClean(): void;
  // An undo ran: the section selection ends.
  clearSections(): void;
  // An undo took the page back past the review's last decision.
  reviewUndone(): void;
}

export class PageEdits {
  readonly history = new EditHistory();
  readonly #host: EditsHost;
  // A ticket applied whose save has not completed it yet.
  #waiting: HistoryTicket | null = null;
  // The page as it was when the text view was entered, for its one history entry.
  #textEntered: WebsitePage | null = null;
  // The undo of the last section replacement, when there is one: the page to commit as a
  // structure, or null.
  #sectionUndo: ((page: WebsitePage) => WebsitePage | null) | null = null;

  constructor(host: EditsHost) {
    this.#host = host;
  }

  // Another page opened: nothing of the last one's history stays.
  pageOpened(page: WebsitePage | null): void {
    this.history.clear();
    this.#waiting = null;
    this.#textEntered = page;
  }

  enterText(page: WebsitePage | null): void {
    this.#textEntered = page;
  }

  // Leaving the text view keeps what was typed there as one entry of the edit history.
  leaveText(): void {
    const { store } = this.#host;
    const editor = this.#host.editor();
    editor?.flush();
    store.sync();
    const now = store.state.page;
    if (editor && undoDepth(editor.view.state) > 0 && this.#textEntered && now) this.history.record(this.#textEntered, now);
    editor?.clearHistory();
  }

  record(before: WebsitePage, after: WebsitePage): void {
    this.history.record(before, after);
  }

  // Replaces the page by one a suggestion decision made, the text editor following
  // outside its history, as one entry of the edit history.
  install(next: WebsitePage): void {
    const { store } = this.#host;
    const before = store.page!;
    store.installDraft(next);
    this.#host.editor()?.flush();
    store.sync();
    this.history.record(before, store.page!);
  }

  setSectionUndo(hook: ((page: WebsitePage) => WebsitePage | null) | null): void {
    this.#sectionUndo = hook;
  }

  get canUndo(): boolean {
    const editor = this.#host.editor();
    const page = this.#host.store.state.page;
    return (
      (editor !== null && undoDepth(editor.view.state) > 0) ||
      this.history.size > 0 ||
      (page !== null && this.#sectionUndo?.(page) != null)
    );
  }

  // The text editor's own undo key: true when the workspace took it.
  editorUndoHook = (): boolean => {
    if (this.#host.store.state.busy) return true;
    const editor = this.#host.editor();
    if (editor && undoDepth(editor.view.state) > 0) return false;
    void this.undo();
    return true;
  };

  // The error banner's "Undo last edit": cancels a design edit that was refused, else undoes.
  undoLastEdit(): Promise<void> {
    const host = this.#host;
    const design = host.design();
    if (design?.editError == null) return this.undo();
    return host.guard(LABEL_UNDOING, async () => {
      await design.cancelFailedEdit();
      // The refused edit may have been reported again while it was being cancelled.
      host.store.setError(null);
      host.designClean();
    });
  }

  undo(): Promise<void> {
    const host = this.#host;
    if (host.previewing()) return Promise.resolve();
    return host.guard(LABEL_UNDOING, async () => {
      await this.#undo();
      host.clearSections();
    });
  }

  async #undo(): Promise<void> {
    const host = this.#host;
    const { store } = host;
    if (!store.page) return;
    await host.saveTyped();
    const editor = host.editor();
    const text = host.view() === 'text';
    if (text && editor && undoDepth(editor.view.state) > 0) {
      editorUndo(editor.view.state, editor.view.dispatch);
      editor.flush();
      store.sync();
      await store.save();
      return;
    }
    store.sync();
    if (text) editor?.clearHistory();
    const page = store.page!;
    const waiting = this.#waiting;
    const ticket = waiting && this.history.matchesNext(waiting, page) ? waiting : this.history.prepare(page);
    if (!ticket) {
      const editorNow = host.editor();
      if (editorNow && editorUndo(editorNow.view.state, editorNow.view.dispatch)) {
        editorNow.flush();
        store.sync();
        await store.save();
        return;
      }
      const undone = this.#sectionUndo?.(page);
      if (undone) await store.commitStructure(undone);
      return;
    }
    if (ticket !== waiting) {
      if (ticket.structural) {
        await store.commitStructure(ticket.next);
      } else {
        store.session!.edit(normalizeDraft(page.doc_id, ticket.next.draft_html));
        store.sync();
      }
      this.#waiting = ticket;
    }
    await store.save();
    this.#waiting = null;
    if (!this.history.complete(ticket, store.page!)) throw new Error(UNDO_CHANGED);
    host.reviewUndone();
  }
}
