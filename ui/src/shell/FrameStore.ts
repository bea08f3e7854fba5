// The application frame: composes the stores of one job each and wires them together.
// The document controller holds the active document; `panels` the open dialogs and
// panels (their table is in panels.ts); `files` New, Open and the other file actions;
// `modes`, `surface` and `prefs` the modes, the website workspace and the writing
// preferences; `notices` what the frame tells the user; `keys` the keyboard shortcuts,
// the frame's own table (shortcuts.ts) bound to the actions below. The frame itself
// keeps only the top bar's reveal.
import type { DocumentBackend } from '../backend/areas/documents';
import type { ProposalDto } from '../backend/areas/proposals';
import type { ScriptInterface, ShellBackend, Unlisten } from '../backend/areas/shell';
import { backend as defaultBackend } from '../backend/backend';
import type { CanvasStoreBackend } from '../canvas/CanvasRegistry';
import { canvasFramePart } from '../canvas/framePart';
import { SplitStore } from '../canvas/SplitStore';
import type { Plugin } from 'prosemirror-state';
import { blockHandles } from '../editor/blockHandles';
import type { DocumentEditor } from '../editor/DocumentEditor';
import { SelectedSectionStore } from '../editor/sections';
import { focusDimming, typewriterScrolling } from '../editor/writingAids';
import {
  DocumentController,
  ProposalReviewStore,
  proposalMarks,
  saveInBackgroundOn,
  VaultStore,
  type ControllerBackend,
  type DocumentSession,
  type ProposalMarksSource,
  type ReviewBackend,
} from '../document';
import type { BlogImportDeps } from '../import/blog/importBlog';
import type { WordActionDeps } from '../import/WordActions';
import { frameVault, wordFramePart } from '../import/framePart';
import { readLocal, STORAGE_KEYS } from '../lib/storage';
import { ProviderStore, type ProviderBackend } from '../settings/ProviderStore';
import type { ContextBackend } from '../context/part';
import { contextFramePart } from '../context/framePart';
import { Store } from '../lib/store';
import { publishingFramePart } from '../publishing/framePart';
import type { PublishingControllerBackend } from '../publishing/PublishingController';
import { STILL_CHANGING } from '../website/workspace';
import { websiteFramePart } from '../website/framePart';
import type { WebsiteStoreBackend } from '../website/store';
import type { OrvaneWorkspaceBackend } from '../orvane/orvane';
import { FileActions } from './fileActions';
import { ModeStore, SurfaceStore } from './modes';
import { NoticeStore } from './notices';
import { PanelStore } from './panels';
import { STAND_IN_PARTS, type FrameHost, type FrameParts, type WebsiteWorkspace } from './parts';
import { PreferencesStore } from './preferences';
import { bindingsOf, FRAME_SHORTCUTS, ShortcutTable, type ShortcutAction, type ShortcutActions } from './shortcuts';

export const FIRST_VAULT = '~/Quillo';

// The top bar shows once the pointer comes this close to the window's top edge, and stays
// while it is within the second distance.
export const TOP_EDGE_PX = 8;
export const TOP_BAR_PX = 44;

export interface FrameState {
  pointerNearTop: boolean;
}

export type FrameBackend = ControllerBackend &
  ReviewBackend &
  Pick<DocumentBackend, 'openVault' | 'recoverJournal' | 'onVaultRemoved' | 'search' | 'chooseDocument'> &
  Pick<ShellBackend, 'onDocumentAction' | 'onWordAction' | 'openExternal'> &
  PublishingControllerBackend &
  CanvasStoreBackend &
  ProviderBackend &
  ContextBackend &
  WordActionDeps['backend'] &
  BlogImportDeps['backend'] &
  WebsiteStoreBackend &
  OrvaneWorkspaceBackend;

export interface FrameOptions {
  backend?: FrameBackend;
  // The page runs inside the desktop shell (its File menu sends New and Open).
  insideShell: boolean;
  // The user's home folder, to compare a chosen folder with a vault opened as "~/…".
  homeDir?: () => Promise<string>;
  // The shell's script interface, for the commands the back end does not offer (the
  // Word dialogs); without it Word files go through the page.
  shell?: ScriptInterface;
  parts?: Partial<FrameParts>;
  // The review of the agent's proposed edits (one per front end).
  review?: ProposalReviewStore;
  // The provider connections (one per front end).
  providers?: ProviderStore;
}

const NO_PROPOSALS: readonly ProposalDto[] = [];

export class FrameStore extends Store<FrameState> {
  readonly controller: DocumentController;
  readonly parts: FrameParts;
  readonly review: ProposalReviewStore;
  readonly providers: ProviderStore;
  readonly panels = new PanelStore();
  readonly modes = new ModeStore();
  readonly prefs = new PreferencesStore();
  readonly notices: NoticeStore;
  readonly surface: SurfaceStore;
  readonly files: FileActions;
  // The keyboard shortcuts in force: the frame's table, and those screens bind.
  readonly keys = new ShortcutTable();
  // What the editor's proposal marks show, following the review and the modes.
  readonly marks: ProposalMarksSource;
  // The article editor's plug-ins beyond its own (kept, so the editor is not rebuilt).
  readonly editorPlugins: readonly Plugin[];
  readonly insideShell: boolean;
  // The augmented layout: the canvas pane's width and side.
  readonly split = new SplitStore();
  // The block selected with its handle, which the transfer rail sends.
  readonly sections = new SelectedSectionStore();
  // What the blog import uses: the back end and the open vault.
  readonly blogImport: BlogImportDeps;
  #editor: DocumentEditor | null = null;
  // The session whose editor last took the keyboard focus.
  #focusedSession: DocumentSession | null = null;
  readonly #backend: FrameBackend;

  // What each key of the shortcut table does.
  readonly #keyActions: ShortcutActions<ShortcutAction> = {
    'close-palette': () => {
      if (!this.panels.isOpen('palette')) return false;
      this.panels.close('palette');
    },
    'mode-write': () => void this.surface.setMode('write'),
    'mode-augmented': () => void this.surface.setMode('augmented'),
    'new-document': () => void this.files.requestNew(),
    'open-document': () => void this.files.requestOpen(),
    'toggle-palette': () => {
      if (this.surface.state.website) this.notices.showWebsite();
      else this.panels.toggle('palette');
    },
    'open-settings': () => this.panels.open('settings'),
    save: () => {
      const instead = this.#shownInstead();
      if (instead) void instead.flush();
      else void this.controller.saveBeforeAction();
    },
  };

  constructor({ backend = defaultBackend(), insideShell, homeDir, shell, parts, review, providers }: FrameOptions) {
    super({ pointerNearTop: false });
    this.#backend = backend;
    this.insideShell = insideShell;
    this.review = review ?? new ProposalReviewStore(backend);
    // An accept first saves what was typed, so it never writes over the newest words.
    this.review.setFlush(() => this.files.flushActiveDocument());
    const host: FrameHost<FrameBackend> = {
      backend,
      controller: () => this.controller,
      activeDocumentId: () => (this.#shownInstead() ? null : (this.controller.session?.id ?? null)),
      shownInstead: () => this.#shownInstead(),
      follow: (listener) => {
        const stops = [this.controller.subscribe(listener), this.surface.subscribe(listener)];
        return () => stops.forEach((stop) => stop());
      },
    };
    const canvas = parts?.canvas ?? canvasFramePart(host);
    const vault = frameVault(host);
    const word = parts?.word ?? wordFramePart(host, vault, shell);
    this.blogImport = { backend, vault };
    this.providers = providers ?? new ProviderStore(backend);
    const loadProviders = () => void this.providers.load();
    const website = parts?.website ?? websiteFramePart(host, canvas);
    const context = parts?.context ?? contextFramePart(host, canvas);
    const publishing = parts?.publishing ?? publishingFramePart(host);
    const publishingBusy = parts?.publishingBusy ?? (() => publishing.busy());
    this.parts = {
      ...STAND_IN_PARTS,
      proposals: this.review,
      loadProviders,
      ...parts,
      canvas,
      word,
      context,
      website,
      publishing,
      publishingBusy,
    };
    this.controller = new DocumentController({
      vault: new VaultStore(backend),
      backend,
      onOpened: (session: DocumentSession) => this.parts.proposals.reload(session.id),
      beforeClose: () => {
        const instead = this.#shownInstead();
        return instead ? instead.flush().then((saved) => (saved ? null : instead.lastError?.() || STILL_CHANGING)) : null;
      },
    });
    this.notices = new NoticeStore(this.controller);
    const common = { controller: this.controller, parts: this.parts, panels: this.panels, notices: this.notices };
    this.surface = new SurfaceStore({ ...common, modes: this.modes });
    this.files = new FileActions({
      ...common,
      backend,
      homeDir,
      website: () => ({ shown: this.surface.state.website, changing: this.surface.state.changing }),
    });
    this.marks = {
      visibleProposals: () => (this.marksVisible ? this.review.list : NO_PROPOSALS),
      subscribe: (listener) => {
        const stops = [this.review.subscribe(listener), this.modes.subscribe(listener)];
        return () => stops.forEach((stop) => stop());
      },
      accept: (id) => void this.review.accept(id),
      reject: (id) => void this.review.reject(id),
    };
    this.editorPlugins = [
      proposalMarks(this.marks),
      blockHandles({ sections: this.sections }),
      typewriterScrolling(this.prefs),
      focusDimming(this.prefs),
    ];
    this.keys.bind(bindingsOf(FRAME_SHORTCUTS, this.#keyActions));
  }

  // Start: restore the canvas split and the last vault, answer the close guard and the
  // menus, and follow the window's keys, pointer and visibility. Returns the stop.
  start(win: Window): () => void {
    let stopped = false;
    const stops: (() => void)[] = [];
    const keep = (subscription: Promise<Unlisten> | undefined) =>
      void subscription
        ?.then((stop) => (stopped ? stop() : stops.push(stop)))
        .catch(() => undefined);

    this.split.restore();
    const lastVault = readLocal(STORAGE_KEYS.lastVault);
    if (lastVault !== null) void this.controller.openVault(lastVault);

    keep(this.controller.listenForClose());
    keep(this.#backend.onDocumentAction?.((create) => void (create ? this.files.requestNew() : this.files.requestOpen())));
    keep(this.#backend.onWordAction?.((action) => void this.files.wordAction(action)));

    const onKey = (event: KeyboardEvent) => this.handleKey(event);
    const onPointer = (event: PointerEvent) => this.pointerMoved(event.clientY);
    win.addEventListener('keydown', onKey);
    win.addEventListener('pointermove', onPointer);
    const stopSaving = saveInBackgroundOn(win, {
      saveInBackground: () => {
        const instead = this.#shownInstead();
        if (instead) void instead.flush();
        else this.controller.saveInBackground();
      },
    });
    const stopCanvas = this.#followCanvas();
    // A panel of one document closes when another document (or vault) becomes active.
    let key = this.#documentKey();
    const stopFollowing = this.controller.subscribe(() => {
      const next = this.#documentKey();
      if (next === key) return;
      key = next;
      this.panels.closeDocumentPanels();
    });
    return () => {
      stopped = true;
      win.removeEventListener('keydown', onKey);
      win.removeEventListener('pointermove', onPointer);
      stopSaving();
      stopFollowing();
      stopCanvas();
      for (const stop of stops.splice(0)) stop();
      this.controller.dispose();
      this.controller.vault.dispose();
    };
  }

  // The screen shown in place of the document (the website workspace), or null; what
  // would save the document saves it instead.
  #shownInstead(): WebsiteWorkspace | null {
    return this.surface?.state.website ? this.parts.website : null;
  }

  // The article editor, while one is shown.
  get editor(): DocumentEditor | null {
    return this.#editor;
  }

  attachEditor = (editor: DocumentEditor | null): void => {
    this.#editor = editor;
    this.controller.attachEditor(editor);
    // A document that opens takes the keyboard, so the first keys go into the note; an
    // editor rebuilt for the same document (a mode switch) leaves focus where it is.
    const session = this.controller.session;
    if (!editor || !session || session === this.#focusedSession) return;
    this.#focusedSession = session;
    if (!holdsOwnFocus(editor.view.dom.ownerDocument.activeElement, editor.view.dom)) editor.view.focus();
  };

  handleKey(event: KeyboardEvent): void {
    this.keys.handle(event, {
      insideShell: this.insideShell,
      fileActionRunning: this.controller.state.fileAction,
    });
  }

  // In the augmented mode the proposals are listed again once no frame has a request in
  // flight.
  #followCanvas(): () => void {
    const canvas = this.parts.canvas;
    let running = canvas.framesRunning();
    const canvasChanged = () => {
      const was = running;
      running = canvas.framesRunning();
      const session = this.controller.session;
      if (was && !running && this.modes.current === 'augmented' && session) void this.parts.proposals.refresh(session.id);
    };
    return canvas.subscribe(canvasChanged);
  }

  // The banner's count: the marks show (as "Review proposed edits" does) and the first
  // waiting edit comes into view.
  reviewProposals(): void {
    this.modes.setReview(true);
    const editor = this.#editor;
    if (!editor || editor.destroyed) return;
    const first = editor.view.dom.querySelector('.pm-proposal:not(.is-stale)') ?? editor.view.dom.querySelector('.pm-proposal');
    first?.scrollIntoView({ block: 'center' });
  }

  // Proposal marks show in the write mode, or once "Review proposed edits" was chosen.
  get marksVisible(): boolean {
    return this.review.list.length > 0 && (this.modes.current === 'write' || this.modes.state.review);
  }

  #documentKey(): string {
    return JSON.stringify([this.controller.vault.path, this.controller.session?.id ?? null]);
  }

  // ---- What the frame shows ----

  // The progress text while the frame is inert, else null.
  get progress(): string | null {
    if (this.surface.state.changing) return 'Updating settings…';
    const { fileAction, openings } = this.controller.state;
    return fileAction || openings > 0 ? 'Opening document…' : null;
  }

  get topBarRevealed(): boolean {
    return (
      this.surface.state.website ||
      this.state.pointerNearTop ||
      this.panels.revealsTopBar ||
      this.parts.publishingBusy() ||
      this.modes.current !== 'write'
    );
  }

  // The title in the top bar.
  get title(): string {
    if (this.surface.state.website) return 'Website workspace';
    const session = this.controller.session;
    if (!session) return 'Untitled';
    return this.controller.vault.state.docs.find((doc) => doc.id === session.id)?.title || session.id;
  }

  // What the document context panel asks of the back end.
  get contextBackend(): ContextBackend {
    return this.#backend;
  }

  // Opens a web address in the user's browser.
  openExternal(url: string): Promise<null> {
    return this.#backend.openExternal(url);
  }

  search(query: string, limit: number): ReturnType<DocumentBackend['search']> {
    return this.#backend.search(query, limit);
  }

  pointerMoved(y: number): void {
    const near = y <= TOP_EDGE_PX || (this.state.pointerNearTop && y <= TOP_BAR_PX);
    this.patch({ pointerNearTop: near });
  }
}

// Whether the focused element is one the writer is using elsewhere: a field, or anything
// inside a dialog or panel. The top bar's buttons and the page itself are not.
function holdsOwnFocus(focused: Element | null, editor: Element): boolean {
  if (!focused || !focused.isConnected || editor.contains(focused)) return false;
  if (focused.closest('[role="dialog"], [role="alertdialog"], aside')) return true;
  return focused.matches('input, textarea, select, [contenteditable="true"]') && !focused.closest('.frame-document');
}
