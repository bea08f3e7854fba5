// The website workspace's screen logic around the website store: the busy guard that
// every user action runs through, saving everything before other work (flush), undo
// across the text editor and the page's edit history, and the screen's own state (view,
// open popover, side tab, import error). The automatic saves are autosave.ts's, the
// review's selection and decisions review/reviewScreen.ts's.
import { undo as editorUndo, undoDepth } from 'prosemirror-history';
import type { CanvasStore } from '../canvas/CanvasStore';
import type { DocumentEditor } from '../editor/DocumentEditor';
import { errorMessage } from '../lib/errors';
import { Store } from '../lib/store';
import { htmlFileInput } from './capture';
import type { OrvaneBrandContext, WebsitePage } from '../backend/types';
import type { DesignCommand, DesignHandle } from './design/DesignView';
import { editTarget, EditHistory, type HistoryTicket } from './model';
import { AutoSave } from './autosave';
import {
  LABEL_CREATING,
  LABEL_DEFAULT,
  LABEL_IMPORTING,
  LABEL_OPENING_HTML,
  LABEL_OPENING_PAGE,
  LABEL_OPENING_PAGES,
  LABEL_UNDOING,
} from './busyLabels';
import { applyMetadata, type Metadata } from './pageInfo';
import { PageInfoForm } from './pageInfoForm';
import { SectionTransfer } from './sectionTransfer';
import { ReviewScreen } from './review/reviewScreen';
import { normalizeDraft } from './draft';
import { WebsiteStore, type WebsiteStoreOptions } from './store';

export const WAIT_FOR_WORK = 'Wait for the current work to finish, or cancel the analysis.';
export const STILL_CHANGING = 'The draft is still changing. Try saving again.';
export const UNDO_CHANGED = 'The page changed while undoing. Review the current page before undoing again.';
export const PAGE_INFO_CHANGED = 'The page changed. Reopen Page information.';

export type WorkspacePopover = 'pages' | 'view' | 'more' | 'notes' | 'connection' | 'info' | null;
export type SideTab = 'review' | 'canvas';
export type DeviceWidth = 1440 | 768 | 390;
export const DEVICE_WIDTHS: readonly { width: DeviceWidth; label: string }[] = [
  { width: 1440, label: 'Desktop · 1440' },
  { width: 768, label: 'Tablet · 768' },
  { width: 390, label: 'Mobile · 390' },
];

export interface WorkspaceState {
  view: 'design' | 'text';
  popover: WorkspacePopover;
  sideTab: SideTab;
  // The label of the action the busy guard runs, or null.
  busyLabel: string | null;
  importError: string | null;
  // Width of the side panel, in px.
  paneWidth: number;
  // The design view shown read-only, without the side panel.
  pagePreview: boolean;
  showOriginal: boolean;
  deviceWidth: DeviceWidth;
  actualSize: boolean;
  // The design view's scale (1 at actual size).
  scale: number;
  // The design view has typing not yet applied to the page.
  designDirty: boolean;
  designLoading: boolean;
  // The design view's viewport height, in px (the section preview's height).
  viewportHeight: number;
}

export const PANE_WIDTH = 390;
export const DEFAULT_VIEWPORT_HEIGHT = 900;

export class WorkspaceController extends Store<WorkspaceState> {
  readonly store: WebsiteStore;
  readonly history = new EditHistory();
  readonly sections: SectionTransfer;
  readonly review: ReviewScreen;
  #editor: DocumentEditor | null = null;
  readonly #autosave: AutoSave;
  // A ticket applied whose save has not completed it yet.
  #waiting: HistoryTicket | null = null;
  // The page as it was when the text view was entered, for its one history entry.
  #textEntered: WebsitePage | null = null;
  // The undo of the last section replacement, when there is one (set by the section
  // transfer): the page to commit as a structure, or null.
  #sectionUndo: ((page: WebsitePage) => WebsitePage | null) | null = null;
  // Pages whose canvas tab was opened once.
  readonly #canvasShown = new Set<string>();
  readonly #stops: (() => void)[] = [];
  #disposed = false;
  // The page information form of the open page (kept while the page stays open).
  #pageInfo: PageInfoForm | null = null;
  #design: DesignHandle | null = null;
  // The design view's scroll position of each page.
  readonly scrolls = new Map<string, { x: number; y: number }>();

  constructor(options: WebsiteStoreOptions | WebsiteStore) {
    super({
      view: 'design',
      popover: null,
      sideTab: 'review',
      busyLabel: null,
      importError: null,
      paneWidth: PANE_WIDTH,
      pagePreview: false,
      showOriginal: false,
      deviceWidth: 1440,
      actualSize: false,
      scale: 1,
      designDirty: false,
      designLoading: false,
      viewportHeight: DEFAULT_VIEWPORT_HEIGHT,
    });
    this.store = options instanceof WebsiteStore ? options : new WebsiteStore(options);
    this.store.draft.setEditorFlush(() => this.#editor?.flush());
    this.sections = new SectionTransfer(this);
    this.review = new ReviewScreen({
      runs: this.store.review,
      guard: (label, action) => this.guard(label, action),
      saveTyped: () => this.#flushRounds(),
      save: () => this.store.save(),
      install: (next) => this.#install(next),
      showReviewTab: () => this.patch({ pagePreview: false, sideTab: 'review' }),
      showDesign: () => {
        this.setView('design');
        this.patch({ pagePreview: false });
      },
    });
    this.#sectionUndo = this.sections.undoOf;
    let pageId = this.store.page?.id ?? null;
    this.#stops.push(
      this.store.subscribe((state, previous) => {
        if ((state.page?.id ?? null) !== pageId) {
          pageId = state.page?.id ?? null;
          this.history.clear();
          this.#waiting = null;
          this.#textEntered = state.page;
          this.sections.clear();
          this.review.clear();
          this.#replacePageInfo();
          this.patch({ pagePreview: false, showOriginal: false, designDirty: false });
        } else if (state.page?.draft_source_html !== previous.page?.draft_source_html) {
          // Metadata lives only in the structural source.
          this.#pageInfo?.follow();
        }
      }),
    );
    this.#autosave = new AutoSave(this.store, () => this.#editor?.flush());
    this.#replacePageInfo();
  }

  get editor(): DocumentEditor | null {
    return this.#editor;
  }

  // The canvas store of the open page, for the document context panel.
  get contextStore(): CanvasStore | null {
    return this.store.draft.canvas;
  }

  attachEditor = (editor: DocumentEditor | null): void => {
    this.#editor = editor;
  };

  // ---- The design view ----

  attachDesign = (design: DesignHandle | null): void => {
    this.#design = design;
  };

  get design(): DesignHandle | null {
    return this.#design;
  }

  // An edit of one target from the design view: the text editor's typing is taken first,
  // then the target edited and the editor's document replaced outside its history; the
  // change is one entry of the edit history. Gives the page's new revision.
  designEdit = (target: string, text: string): number => {
    const { store } = this;
    store.assertCurrent();
    this.#editor?.flush();
    store.sync();
    const before = store.page;
    if (!before) throw new Error(STILL_CHANGING);
    const next = editTarget(before, target, text);
    if (next !== before) {
      store.installDraft(next);
      this.#editor?.flush();
      store.sync();
      this.history.record(before, store.page!);
    }
    this.patch({ designDirty: false });
    return store.page!.draft_revision;
  };

  setDesignDirty = (designDirty: boolean): void => {
    if (designDirty !== this.state.designDirty) this.patch({ designDirty });
  };

  setDesignLoading = (designLoading: boolean): void => {
    if (designLoading !== this.state.designLoading) this.patch({ designLoading });
  };

  setScale = (scale: number): void => {
    if (scale !== this.state.scale) this.patch({ scale });
  };

  // The design view's save, settings, mode and section keys; the frame's own actions
  // (opening the settings, leaving for a mode) are the caller's.
  designCommand = (command: DesignCommand, frame: { openSettings(): void; setMode(mode: 'write' | 'augmented'): void }): void => {
    if (command === 'save') void this.flush();
    else if (command === 'settings') void this.flush().then(frame.openSettings);
    else if (command === 'write' || command === 'augmented') frame.setMode(command);
    else if (command === 'sendSection') void this.sections.send();
    else if (command === 'returnSection') void this.sections.returnSection();
  };

  setViewportHeight = (viewportHeight: number): void => {
    if (viewportHeight !== this.state.viewportHeight) this.patch({ viewportHeight });
  };

  setDeviceWidth(deviceWidth: DeviceWidth): void {
    this.patch({ deviceWidth });
  }

  setActualSize(actualSize: boolean): void {
    this.patch({ actualSize });
  }

  setShowOriginal(showOriginal: boolean): void {
    this.patch({ showOriginal, ...(showOriginal ? { view: 'design' as const } : {}) });
  }

  // Escape: back to the editable draft.
  endPreviews(): void {
    const { pagePreview, showOriginal } = this.state;
    if (pagePreview || showOriginal) this.patch({ pagePreview: false, showOriginal: false });
    this.review.endPreview();
  }

  setPagePreview(pagePreview: boolean): void {
    if (pagePreview && this.state.view !== 'design') return;
    this.patch({ pagePreview });
  }

  // The error banner's "Undo last edit": cancels a design edit that was refused, else undoes.
  undoLastEdit(): Promise<void> {
    if (this.#design?.editError == null) return this.undo();
    const design = this.#design;
    return this.guard(LABEL_UNDOING, async () => {
      await design.cancelFailedEdit();
      // The refused edit may have been reported again while it was being cancelled.
      this.store.setError(null);
      this.patch({ designDirty: false });
    });
  }

  // ---- Page information ----

  get pageInfo(): PageInfoForm | null {
    return this.#pageInfo;
  }

  #replacePageInfo(): void {
    this.#pageInfo?.dispose();
    const page = this.store.page;
    if (!page) {
      this.#pageInfo = null;
      return;
    }
    const pageId = page.id;
    this.#pageInfo = new PageInfoForm({
      page: () => (this.store.page?.id === pageId ? this.store.page : null),
      save: (changes, basis) => this.savePageInformation(pageId, changes, basis),
      assetFetch: (url) => this.store.capture.fetchAsset(url),
    });
  }

  // Saves everything, then writes the changed metadata into the page as one structural
  // change that undo can take back.
  async savePageInformation(pageId: string, changes: Partial<Metadata>, basis: Metadata): Promise<void> {
    const { store } = this;
    store.assertCurrent();
    if (store.page?.id !== pageId) throw new Error(PAGE_INFO_CHANGED);
    this.#editor?.flush();
    await store.save();
    store.sync();
    const page = store.page;
    if (page?.id !== pageId) throw new Error(PAGE_INFO_CHANGED);
    const next = applyMetadata(page, changes, basis);
    if (next === page) return;
    await store.commitStructure(next);
    if (store.page) this.history.record(page, store.page);
  }

  // The page information form's unsaved changes, saved before other work.
  async #savePageInfoIfDirty(): Promise<void> {
    if (this.#pageInfo?.dirty) await this.#pageInfo.save();
  }

  // ---- Screen state ----

  openPopover(popover: WorkspacePopover): void {
    this.patch({ popover });
  }

  closePopover(): void {
    this.patch({ popover: null });
  }

  openPageChooser(): void {
    this.patch({ popover: 'pages' });
  }

  setSideTab(sideTab: SideTab): void {
    this.patch({ sideTab });
    if (sideTab === 'canvas') this.#revealOnFirstCanvas();
  }

  // The first opening of the canvas tab for a page that has analysis frames, with no frame
  // maximised: the selected frame, or else the first, that is not an analysis frame.
  #revealOnFirstCanvas(): void {
    const { page } = this.store.state;
    const canvas = this.store.draft.canvas;
    if (!page || !canvas || this.#canvasShown.has(page.id)) return;
    this.#canvasShown.add(page.id);
    const analysis = new Set(Object.values(page.frames).filter(Boolean));
    if (analysis.size === 0 || canvas.state.maximized !== null) return;
    const selected = canvas.state.selected;
    const target = selected !== null && !analysis.has(selected) ? selected : canvas.frames.find((f) => !analysis.has(f.id))?.id;
    if (target) canvas.reveal(target);
  }

  setSectionUndo(hook: ((page: WebsitePage) => WebsitePage | null) | null): void {
    this.#sectionUndo = hook;
  }

  // Switches between the design and the text view. Leaving the text view keeps what was
  // typed there as one entry of the page's edit history.
  setView(view: 'design' | 'text'): void {
    if (view === this.state.view) return;
    const { page } = this.store.state;
    if (this.state.view === 'text') {
      const editor = this.#editor;
      editor?.flush();
      this.store.sync();
      const now = this.store.state.page;
      if (editor && undoDepth(editor.view.state) > 0 && this.#textEntered && now) this.history.record(this.#textEntered, now);
      editor?.clearHistory();
    } else {
      this.#textEntered = page;
    }
    this.patch({ view });
  }

  setPaneWidth(width: number, workbench: number): void {
    const most = Math.max(80, workbench - (this.state.sideTab === 'canvas' ? 44 : 1) - 80);
    this.patch({ paneWidth: Math.round(Math.min(most, Math.max(80, width))) });
  }

  // ---- The busy guard ----

  // Runs a user action: ignored while busy; its failure becomes the workspace error (or,
  // for imports, the import error).
  async guard(label: string, action: () => Promise<void>, options: { importing?: boolean } = {}): Promise<void> {
    const { store } = this;
    if (store.state.busy || this.#disposed) return;
    store.setBusy(true, label);
    store.setError(null);
    this.patch({ busyLabel: label, ...(options.importing ? { importError: null } : {}) });
    try {
      await action();
    } catch (error) {
      const text = errorMessage(error).replace(/^io: /, '');
      if (options.importing) this.patch({ importError: text });
      else store.setError(text);
    } finally {
      store.setBusy(false);
      this.patch({ busyLabel: null });
      this.#autosave.schedule();
    }
  }

  // ---- Flush ----

  // Saves everything: false (with the reason shown) when it could not.
  async flush(): Promise<boolean> {
    const { store } = this;
    if (store.state.busy || store.draft.canvas?.running) {
      store.setError(WAIT_FOR_WORK);
      return false;
    }
    try {
      await this.saveAll();
      if (store.state.saveError === null) store.setError(null);
      return true;
    } catch (error) {
      store.setError(errorMessage(error));
      return false;
    }
  }

  async #flushRounds(): Promise<void> {
    const { store } = this;
    if (!store.page) return;
    for (let round = 0; round < 3; round++) {
      await this.#design?.flush();
      this.#editor?.flush();
      await store.save();
      await this.#design?.flush();
      this.#editor?.flush();
      store.sync();
      if (!store.session?.dirty && store.savedLocally) return;
    }
    throw new Error(STILL_CHANGING);
  }

  // Saves everything, inside an action of the busy guard.
  async saveAll(): Promise<void> {
    await this.#savePageInfoIfDirty();
    await this.#flushRounds();
  }

  // The flush run before a refreshed design package is saved.
  #flushOrFail = async (): Promise<void> => {
    if (!(await this.flush())) throw new Error(this.store.state.error ?? STILL_CHANGING);
  };

  // Once the workspace is idle after a page opened: captures the page's assets again
  // when its saved design lacks something.
  repairIfNeeded(): Promise<void> {
    if (this.store.state.busy || this.#disposed) return Promise.resolve();
    return this.store.capture.repairAssetsIfNeeded(this.#flushOrFail);
  }

  // Saves the open page before another one is opened or imported.
  async #beforeSwitching(): Promise<void> {
    await this.#savePageInfoIfDirty();
    await this.#design?.flush();
    this.#editor?.flush();
    await this.store.save();
    this.patch({ pagePreview: false, showOriginal: false });
  }

  // ---- Actions ----

  refresh(): Promise<void> {
    return this.guard(LABEL_OPENING_PAGES, () => this.store.refresh());
  }

  openPage(id: string): Promise<void> {
    return this.guard(LABEL_OPENING_PAGE, async () => {
      await this.#beforeSwitching();
      await this.store.open(id);
      this.closePopover();
    });
  }

  createPage(): Promise<void> {
    return this.guard(
      LABEL_CREATING,
      async () => {
        await this.#beforeSwitching();
        await this.store.capture.createPage();
        this.closePopover();
      },
      { importing: true },
    );
  }

  importUrl(text: string): Promise<void> {
    return this.guard(
      LABEL_IMPORTING,
      async () => {
        await this.#beforeSwitching();
        await this.store.capture.importUrl(text);
        this.closePopover();
      },
      { importing: true },
    );
  }

  importFile(file: File): Promise<void> {
    return this.guard(
      LABEL_OPENING_HTML,
      async () => {
        const input = await htmlFileInput(file);
        await this.#beforeSwitching();
        await this.store.capture.importPage(input);
        this.closePopover();
      },
      { importing: true },
    );
  }

  // ---- Orvane pages ----

  // Runs an Orvane action under the busy guard; its failure goes to `failed`, for the
  // Orvane panel to show in place.
  #orvaneAction(label: string, action: () => Promise<void>, failed: (text: string) => void): Promise<void> {
    return this.guard(label, async () => {
      try {
        await action();
      } catch (error) {
        failed(errorMessage(error));
      }
    });
  }

  // Opens the remote page: its local draft, a new import, or the choice between the two
  // when its source changed since it was downloaded (the popover then stays open).
  openRemote(pageId: string, failed: (text: string) => void): Promise<void> {
    return this.#orvaneAction(
      LABEL_OPENING_PAGE,
      async () => {
        await this.#beforeSwitching();
        await this.store.remote.openRemote(pageId);
        if (!this.store.remote.state.remoteChoice) this.closePopover();
      },
      failed,
    );
  }

  newRemoteSnapshot(failed: (text: string) => void): Promise<void> {
    return this.#orvaneAction(
      LABEL_IMPORTING,
      async () => {
        await this.#beforeSwitching();
        await this.store.remote.newRemoteSnapshot();
        this.closePopover();
      },
      failed,
    );
  }

  openExistingDraft(failed: (text: string) => void): Promise<void> {
    return this.#orvaneAction(
      LABEL_OPENING_PAGE,
      async () => {
        await this.#beforeSwitching();
        await this.store.remote.openExistingDraft();
        this.closePopover();
      },
      failed,
    );
  }

  // Keeps the chosen brand references with the open page, and saves.
  selectBrandContext(context: OrvaneBrandContext, itemIds: readonly string[], failed: (text: string) => void): Promise<void> {
    return this.#orvaneAction(
      LABEL_DEFAULT,
      async () => {
        this.#editor?.flush();
        this.store.remote.selectContext(context, itemIds);
        await this.store.save();
      },
      failed,
    );
  }

  // Saves now (the error banner's "Retry save").
  retrySave(): Promise<void> {
    return this.guard(LABEL_DEFAULT, () => this.#flushRounds());
  }

  // The page's unsaved text recovered from the journal replaces the draft, and is saved.
  restoreRecovered(): Promise<void> {
    return this.guard(LABEL_DEFAULT, async () => {
      this.#editor?.flush();
      this.store.draft.restoreRecovered();
      await this.store.save();
    });
  }

  async reloadDraft(): Promise<void> {
    await this.store.session?.acceptExternal();
  }

  keepMine(): Promise<void> {
    return this.guard(LABEL_DEFAULT, async () => {
      await this.store.session?.keepMine();
      await this.store.save();
    });
  }

  // ---- Undo ----

  get canUndo(): boolean {
    const editor = this.#editor;
    const page = this.store.state.page;
    return (
      (editor !== null && undoDepth(editor.view.state) > 0) ||
      this.history.size > 0 ||
      (page !== null && this.#sectionUndo?.(page) != null)
    );
  }

  // The text editor's own undo key: true when the workspace took it.
  editorUndoHook = (): boolean => {
    if (this.store.state.busy) return true;
    const editor = this.#editor;
    if (editor && undoDepth(editor.view.state) > 0) return false;
    void this.undo();
    return true;
  };

  undo(): Promise<void> {
    if (this.state.showOriginal || this.state.pagePreview) return Promise.resolve();
    return this.guard(LABEL_UNDOING, async () => {
      await this.#undo();
      this.sections.clear();
    });
    if (this.state.showOriginal || this.state.pagePreview || this.review.state.suggestionPreview) return Promise.resolve();
    return this.guard(LABEL_UNDOING, () => this.#undo());
  }

  async #undo(): Promise<void> {
    const { store } = this;
    if (!store.page) return;
    await this.#flushRounds();
    const editor = this.#editor;
    if (this.state.view === 'text' && editor && undoDepth(editor.view.state) > 0) {
      editorUndo(editor.view.state, editor.view.dispatch);
      editor.flush();
      store.sync();
      await store.save();
      return;
    }
    store.sync();
    if (this.state.view === 'text') editor?.clearHistory();
    const page = store.page!;
    const waiting = this.#waiting;
    const ticket = waiting && this.history.matchesNext(waiting, page) ? waiting : this.history.prepare(page);
    if (!ticket) {
      const editorNow = this.#editor;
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
    this.review.undone();
  }

  // ---- Review ----

  // Replaces the page by one a suggestion decision made, the text editor following
  // outside its history, as one entry of the edit history.
  #install(next: WebsitePage): void {
    const before = this.store.page!;
    this.store.installDraft(next);
    this.#editor?.flush();
    this.store.sync();
    this.history.record(before, this.store.page!);
  }

  // ---- End ----

  dispose(): void {
    if (this.#disposed) return;
    this.#disposed = true;
    this.#autosave.dispose();
    this.#pageInfo?.dispose();
    for (const stop of this.#stops) stop();
    this.store.dispose();
  }
}
