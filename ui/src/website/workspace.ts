// The website workspace's screen logic around the website store, composed of parts of one
// job each: the busy guard and flush (work.ts), the page's edits and their undo
// (edits.ts), the design view (design/designScreen.ts), page information
// (openPageInfo.ts), the page actions (pageActions.ts), the automatic saves (autosave.ts),
// the section transfer (sectionTransfer.ts) and the review (review/reviewScreen.ts). The
// workspace itself keeps the screen's own state: the view, the open popover and the side
// panel.
import type { WebsitePage } from '../backend/types';
import type { CanvasStore } from '../canvas/CanvasStore';
import type { DocumentEditor } from '../editor/DocumentEditor';
import { Store } from '../lib/store';
import { AutoSave } from './autosave';
import { DesignScreen } from './design/designScreen';
import { PageEdits } from './edits';
import { OpenPageInfo } from './openPageInfo';
import { PageActions } from './pageActions';
import { ReviewScreen } from './review/reviewScreen';
import { SectionTransfer } from './sectionTransfer';
import { WebsiteStore, type WebsiteStoreOptions } from './store';
import { WorkspaceWork } from './work';

export type WorkspacePopover = 'pages' | 'view' | 'more' | 'notes' | 'connection' | 'info' | null;
export type SideTab = 'review' | 'canvas';

export interface WorkspaceState {
  view: 'design' | 'text';
  popover: WorkspacePopover;
  sideTab: SideTab;
  // Width of the side panel, in px.
  paneWidth: number;
}

export const PANE_WIDTH = 390;

export class WorkspaceController extends Store<WorkspaceState> {
  readonly store: WebsiteStore;
  readonly work: WorkspaceWork;
  readonly edits: PageEdits;
  readonly design: DesignScreen;
  readonly pageInfo: OpenPageInfo;
  readonly actions: PageActions;
  readonly sections: SectionTransfer;
  readonly review: ReviewScreen;
  #editor: DocumentEditor | null = null;
  readonly #autosave: AutoSave;
  // Pages whose canvas tab was opened once.
  readonly #canvasShown = new Set<string>();
  readonly #stops: (() => void)[] = [];
  #disposed = false;

  constructor(options: WebsiteStoreOptions | WebsiteStore) {
    super({ view: 'design', popover: null, sideTab: 'review', paneWidth: PANE_WIDTH });
    const store = options instanceof WebsiteStore ? options : new WebsiteStore(options);
    this.store = store;
    const flushEditor = () => this.#editor?.flush();
    const record = (before: WebsitePage, after: WebsitePage) => this.edits.record(before, after);
    store.draft.setEditorFlush(flushEditor);
    this.work = new WorkspaceWork({
      store,
      flushEditor,
      flushDesign: async () => this.design.handle?.flush(),
      savePageInfo: () => this.pageInfo.saveIfDirty(),
      endPagePreviews: () => this.design.endPagePreviews(),
      scheduleSave: () => this.#autosave.schedule(),
    });
    // The page or the original shown in place of the editable draft.
    const previewing = () => this.design.state.showOriginal || this.design.state.pagePreview;
    const guard = (label: string, action: () => Promise<void>) => this.work.guard(label, action);
    this.design = new DesignScreen({
      store,
      flushEditor,
      record,
      view: () => this.state.view,
      showDesignView: () => this.patch({ view: 'design' }),
      flush: this.work.flush,
      sendSection: () => this.sections.send(),
      returnSection: () => this.sections.returnSection(),
    });
    this.edits = new PageEdits({
      store,
      editor: () => this.#editor,
      design: () => this.design.handle,
      view: () => this.state.view,
      previewing,
      guard,
      saveTyped: this.work.saveTyped,
      designClean: () => this.design.setDirty(false),
      clearSections: () => this.sections.clear(),
      reviewUndone: () => this.review.undone(),
    });
    this.pageInfo = new OpenPageInfo({ store, flushEditor, record });
    this.actions = new PageActions({ store, work: this.work, flushEditor, closePopover: () => this.closePopover() });
    const design = this.design;
    this.sections = new SectionTransfer({
      store,
      record,
      shown: () => ({ sideTab: this.state.sideTab, view: this.state.view, previewing: previewing() }),
      showSectionViews: () => {
        this.setSideTab('canvas');
        this.setView('design');
        design.setPagePreview(false);
        design.setShowOriginal(false);
      },
      showDesignView: () => this.setView('design'),
      guard,
      saveAll: this.work.saveAll,
    });
    this.review = new ReviewScreen({
      runs: store.review,
      guard,
      saveTyped: this.work.saveTyped,
      save: () => store.save(),
      install: (next) => this.edits.install(next),
      showReviewTab: () => {
        design.setPagePreview(false);
        this.patch({ sideTab: 'review' });
      },
      showDesign: () => {
        this.setView('design');
        design.setPagePreview(false);
      },
    });
    this.edits.setSectionUndo(this.sections.undoOf);
    let pageId = store.page?.id ?? null;
    this.#stops.push(
      store.subscribe((state, previous) => {
        if ((state.page?.id ?? null) !== pageId) {
          pageId = state.page?.id ?? null;
          this.edits.pageOpened(state.page);
          this.sections.clear();
          this.review.clear();
          this.pageInfo.pageChanged();
          this.design.pageChanged();
        } else if (state.page?.draft_source_html !== previous.page?.draft_source_html) {
          // Metadata lives only in the structural source.
          this.pageInfo.sourceChanged();
        }
      }),
    );
    this.#autosave = new AutoSave(store, flushEditor);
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

  // Escape: back to the editable draft.
  endPreviews(): void {
    this.design.endPagePreviews();
    this.review.endPreview();
  }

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

  // Switches between the design and the text view. Leaving the text view keeps what was
  // typed there as one entry of the page's edit history.
  setView(view: 'design' | 'text'): void {
    if (view === this.state.view) return;
    if (this.state.view === 'text') this.edits.leaveText();
    else this.edits.enterText(this.store.state.page);
    this.patch({ view });
  }

  setPaneWidth(width: number, workbench: number): void {
    const most = Math.max(80, workbench - (this.state.sideTab === 'canvas' ? 44 : 1) - 80);
    this.patch({ paneWidth: Math.round(Math.min(most, Math.max(80, width))) });
  }

  dispose(): void {
    if (this.#disposed) return;
    this.#disposed = true;
    this.work.stop();
    this.#autosave.dispose();
    this.pageInfo.dispose();
    for (const stop of this.#stops) stop();
    this.store.dispose();
  }
}
