// The application frame's state and actions: the active document (through the document
// controller), the modes, which panel is open, the top bar's reveal, the keyboard
// shortcuts and menu events, New and Open through the native dialog with its vault
// switch, and the Website Editor switch.
import { backend as defaultBackend } from '../backend/backend';
import type { Backend, ProposalDto, Unlisten } from '../backend/types';
import type { Plugin } from 'prosemirror-state';
import {
  DocumentController,
  FILE_ACTION_RUNNING,
  ProposalReviewStore,
  proposalMarks,
  saveInBackgroundOn,
  VaultStore,
  type ControllerBackend,
  type DocumentSession,
  type ProposalMarksSource,
  type ReviewBackend,
} from '../document';
import type { DocFormat } from '../editor';
import { errorMessage } from '../lib/errors';
import { platformText } from '../lib/platformWords';
import { readLocal, STORAGE_KEYS, writeLocal } from '../lib/storage';
import { Store } from '../lib/store';
import { ModeStore, type Mode } from './modeStore';
import { STAND_IN_PARTS, type FileActionContext, type FrameParts, type WordActionId } from './parts';
import { PreferencesStore, readWebsiteEditorEnabled, restoreCanvasSplit, writeWebsiteEditorEnabled, type CanvasSplit } from './preferences';
import { shortcutOf } from './shortcuts';

// The frame's dialogs: at most one is open.
export type Dialog = 'palette' | 'open-choice' | 'blog-import';

export interface FrameState {
  dialog: Dialog | null;
  settingsOpen: boolean;
  contextOpen: boolean;
  publishingOpen: boolean;
  websiteShown: boolean;
  websiteNotice: boolean;
  websiteEditorEnabled: boolean;
  // The Website Editor switch is being changed, and why its last change failed.
  websiteChanging: boolean;
  websiteError: string | null;
  pointerNearTop: boolean;
}

export const WEBSITE_NOTICE =
  'Switch to Write or Augmented to use document commands. Website changes stay in the local page workspace.';
export const CANVAS_WORK_RUNNING = 'Wait for the current canvas work to finish before changing documents.';
export const CANVAS_WORK_ENTERING = 'Wait for canvas work to finish.';
export const NO_FILE_DIALOGS = 'File dialogs are available in the Quillo Mac app.';
export const WEBSITE_STILL_ON =
  'Website Editor is still on. Wait for current work to finish or cancel analysis, then resolve any page save error and try again.';
export const FIRST_VAULT = '~/Quillo';

// The top bar shows once the pointer comes this close to the window's top edge, and stays
// while it is within the second distance.
export const TOP_EDGE_PX = 8;
export const TOP_BAR_PX = 44;

export type FrameBackend = ControllerBackend &
  ReviewBackend &
  Pick<Backend, 'openVault' | 'recoverJournal' | 'onVaultRemoved' | 'search' | 'chooseDocument' | 'onDocumentAction' | 'onWordAction'>;

export interface FrameOptions {
  backend?: FrameBackend;
  // The page runs inside the desktop shell (its File menu sends New and Open).
  insideShell: boolean;
  // The user's home folder, to compare a chosen folder with a vault opened as "~/…".
  homeDir?: () => Promise<string>;
  parts?: Partial<FrameParts>;
  // The review of the agent's proposed edits (one per front end).
  review?: ProposalReviewStore;
}

const NO_PROPOSALS: readonly ProposalDto[] = [];

const trimSlashes = (path: string) => path.replace(/\/+$/, '') || '/';

export class FrameStore extends Store<FrameState> implements FileActionContext {
  readonly controller: DocumentController;
  readonly modes = new ModeStore();
  readonly prefs = new PreferencesStore();
  readonly parts: FrameParts;
  readonly review: ProposalReviewStore;
  // What the editor's proposal marks show, following the review and the modes.
  readonly marks: ProposalMarksSource;
  // The article editor's plug-ins beyond its own (kept, so the editor is not rebuilt).
  readonly editorPlugins: readonly Plugin[];
  readonly insideShell: boolean;
  split: CanvasSplit = { width: null, canvasOnLeft: false };
  readonly #backend: FrameBackend;
  readonly #homeDir: (() => Promise<string>) | undefined;

  constructor({ backend = defaultBackend(), insideShell, homeDir, parts, review }: FrameOptions) {
    super({
      dialog: null,
      settingsOpen: false,
      contextOpen: false,
      publishingOpen: false,
      websiteShown: false,
      websiteNotice: false,
      websiteEditorEnabled: readWebsiteEditorEnabled(),
      websiteChanging: false,
      websiteError: null,
      pointerNearTop: false,
    });
    this.#backend = backend;
    this.insideShell = insideShell;
    this.#homeDir = homeDir;
    this.review = review ?? new ProposalReviewStore(backend);
    // An accept first saves what was typed, so it never writes over the newest words.
    this.review.setFlush(() => this.flushActiveDocument());
    this.parts = { ...STAND_IN_PARTS, proposals: this.review, ...parts };
    this.marks = {
      visibleProposals: () => (this.marksVisible ? this.review.list : NO_PROPOSALS),
      subscribe: (listener) => {
        const stops = [this.review.subscribe(listener), this.modes.subscribe(listener)];
        return () => stops.forEach((stop) => stop());
      },
      accept: (id) => void this.review.accept(id),
      reject: (id) => void this.review.reject(id),
    };
    this.editorPlugins = [proposalMarks(this.marks)];
    this.controller = new DocumentController({
      vault: new VaultStore(backend),
      backend,
      onOpened: (session: DocumentSession) => this.parts.proposals.reload(session.id),
    });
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

    this.split = restoreCanvasSplit();
    const lastVault = readLocal(STORAGE_KEYS.lastVault);
    if (lastVault !== null) void this.controller.openVault(lastVault);

    keep(this.controller.listenForClose());
    keep(this.#backend.onDocumentAction?.((create) => void (create ? this.requestNew() : this.requestOpen())));
    keep(this.#backend.onWordAction?.((action) => void this.wordAction(action)));

    const onKey = (event: KeyboardEvent) => this.handleKey(event);
    const onPointer = (event: PointerEvent) => this.pointerMoved(event.clientY);
    win.addEventListener('keydown', onKey);
    win.addEventListener('pointermove', onPointer);
    const stopSaving = saveInBackgroundOn(win, {
      saveInBackground: () => {
        if (this.state.websiteShown) void this.parts.website.flush();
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
      this.patch({ contextOpen: false, publishingOpen: false });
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

  // In the augmented mode the proposals are listed again once the canvas has no running
  // work left.
  #followCanvas(): () => void {
    const canvas = this.parts.canvas;
    let running = canvas.running();
    const canvasChanged = () => {
      const was = running;
      running = canvas.running();
      const session = this.controller.session;
      if (was && !running && this.modes.current === 'augmented' && session) void this.parts.proposals.refresh(session.id);
    };
    return canvas.subscribe(canvasChanged);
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
    if (this.state.websiteChanging) return 'Updating settings…';
    const { fileAction, openings } = this.controller.state;
    return fileAction || openings > 0 ? 'Opening document…' : null;
  }

  get topBarRevealed(): boolean {
    const s = this.state;
    return (
      s.websiteShown ||
      s.pointerNearTop ||
      s.dialog === 'palette' ||
      s.contextOpen ||
      s.publishingOpen ||
      this.parts.publishingBusy() ||
      this.modes.current !== 'write'
    );
  }

  // The title in the top bar.
  get title(): string {
    if (this.state.websiteShown) return 'Website workspace';
    const session = this.controller.session;
    if (!session) return 'Untitled';
    return this.controller.vault.state.docs.find((doc) => doc.id === session.id)?.title || session.id;
  }

  search(query: string, limit: number): ReturnType<Backend['search']> {
    return this.#backend.search(query, limit);
  }

  pointerMoved(y: number): void {
    const near = y <= TOP_EDGE_PX || (this.state.pointerNearTop && y <= TOP_BAR_PX);
    this.patch({ pointerNearTop: near });
  }

  // ---- Panels ----

  openDialog(dialog: Dialog): void {
    this.patch({ dialog });
  }

  // Closes the dialog when it is still the one open.
  closeDialog(dialog: Dialog): void {
    if (this.state.dialog === dialog) this.patch({ dialog: null });
  }

  togglePalette(): void {
    if (this.state.dialog === 'palette') this.closeDialog('palette');
    else this.openDialog('palette');
  }

  openSettings(): void {
    this.patch({ settingsOpen: true, dialog: null, publishingOpen: false });
  }

  closeSettings(): void {
    this.patch({ settingsOpen: false });
  }

  toggleSettings(): void {
    if (this.state.settingsOpen) this.closeSettings();
    else this.openSettings();
  }

  toggleContext(): void {
    if (this.state.contextOpen) this.patch({ contextOpen: false });
    else this.patch({ contextOpen: true, publishingOpen: false });
  }

  togglePublishing(): void {
    if (this.state.publishingOpen) this.patch({ publishingOpen: false });
    else this.patch({ publishingOpen: true, settingsOpen: false, contextOpen: false });
  }

  closePanel(panel: 'context' | 'publishing'): void {
    this.patch(panel === 'context' ? { contextOpen: false } : { publishingOpen: false });
  }

  showWebsiteNotice(): void {
    this.patch({ websiteNotice: true });
  }

  dismissWebsiteNotice(): void {
    this.patch({ websiteNotice: false });
  }

  // ---- The file action context ----

  beginFileAction(): boolean {
    if (this.state.websiteShown) {
      this.showWebsiteNotice();
      return false;
    }
    const { fileAction, openings } = this.controller.state;
    if (fileAction || openings > 0 || this.parts.canvas.running()) {
      this.controller.showNotice(FILE_ACTION_RUNNING);
      return false;
    }
    this.controller.setFileAction(true);
    return true;
  }

  endFileAction(): void {
    this.controller.setFileAction(false);
  }

  async openDocument(id: string, options?: { force?: boolean }): Promise<void> {
    await this.controller.openDocument(id, options);
  }

  pendingProposals(): number {
    return this.parts.proposals.pending();
  }

  activeDocumentId(): string | null {
    return this.state.websiteShown ? null : (this.controller.session?.id ?? null);
  }

  newDocument(): Promise<void> {
    return this.requestNew();
  }

  openDocumentChoice(): void {
    void this.requestOpen();
  }

  showNotice(text: string): void {
    this.controller.showNotice(text);
  }

  openProviderSettings(): void {
    this.openSettings();
  }

  async flushActiveDocument(): Promise<boolean> {
    if (this.state.websiteShown || !this.controller.session) return false;
    return this.controller.saveBeforeAction();
  }

  // A new document of the open vault, titled, then opened.
  async createDocument(title: string, format: DocFormat): Promise<void> {
    let id: string;
    try {
      id = await this.controller.vault.create(title, format);
    } catch (error) {
      this.controller.showNotice(`Could not create document: ${errorMessage(error)}`);
      return;
    }
    await this.controller.openDocument(id);
  }

  // ---- New and Open ----

  // Whether New or Open may start now; false when it is to be ignored.
  #mayChangeDocument(): boolean {
    if (this.state.websiteChanging) return false;
    if (this.state.websiteShown) {
      this.parts.website.openPageChooser();
      return false;
    }
    const { fileAction, openings } = this.controller.state;
    if (fileAction || openings > 0) return false;
    if (this.parts.canvas.running()) {
      this.controller.showNotice(CANVAS_WORK_RUNNING);
      return false;
    }
    return true;
  }

  requestNew(): Promise<void> {
    if (!this.#mayChangeDocument()) return Promise.resolve();
    return this.#choose(true);
  }

  // Open first offers the open choice; a forced open goes straight to the dialog.
  async requestOpen({ force = false }: { force?: boolean } = {}): Promise<void> {
    if (!this.#mayChangeDocument()) return;
    if (!force) {
      this.openDialog('open-choice');
      return;
    }
    await this.#choose(false);
  }

  async #choose(create: boolean): Promise<void> {
    const chooseDocument = this.#backend.chooseDocument;
    if (!chooseDocument) {
      this.controller.showNotice(platformText(NO_FILE_DIALOGS));
      return;
    }
    if (!this.beginFileAction()) return;
    const controller = this.controller;
    const failure = (message: string) => `${create ? 'Could not create document' : 'Could not open document'}: ${message}`;
    const previousVault = controller.vault.path;
    const previousDoc = controller.session?.id ?? null;
    let switching = false;
    try {
      if (!(await controller.saveBeforeAction())) return;
      const location = await chooseDocument.call(this.#backend, create);
      if (!location) return;
      if (location.word) {
        await this.parts.word.importFile(location.word, this);
        return;
      }
      if (!(await controller.saveBeforeAction())) return;
      if (previousVault !== null && (await this.#sameFolder(location.folder, previousVault))) {
        await controller.vault.refresh();
        const outcome = await controller.openDocument(location.id, { force: true });
        if (outcome.kind === 'failed') controller.showNotice(failure(outcome.message));
        return;
      }
      switching = true;
      controller.clearActive();
      await this.parts.canvas.flushLayouts();
      this.parts.canvas.disposeAll();
      await controller.vault.open(location.folder);
      const outcome = await controller.openDocument(location.id, { force: true });
      if (outcome.kind === 'failed') throw outcome.message;
      if (outcome.kind !== 'opened') throw `${location.id} could not be opened`;
      writeLocal(STORAGE_KEYS.lastVault, location.folder);
      controller.dismissNotice();
    } catch (error) {
      const message = errorMessage(error);
      if (switching && previousVault !== null) {
        const restoreFailure = await this.#restore(previousVault, previousDoc);
        if (restoreFailure !== null) {
          controller.showNotice(
            `Could not restore ${previousVault}: ${restoreFailure}. Your document was saved before switching.`,
          );
          return;
        }
      }
      controller.showNotice(failure(message));
    } finally {
      this.endFileAction();
    }
  }

  // Reopens the vault and the document shown before a failed switch; null when that
  // worked, else why not.
  async #restore(vault: string, doc: string | null): Promise<string | null> {
    const controller = this.controller;
    controller.clearActive();
    try {
      await controller.vault.open(vault);
    } catch (error) {
      return errorMessage(error);
    }
    if (doc === null) return null;
    const outcome = await controller.openDocument(doc, { force: true });
    if (outcome.kind === 'failed') return outcome.message;
    return controller.session?.id === doc ? null : `${doc} could not be opened`;
  }

  async #sameFolder(folder: string, vault: string): Promise<boolean> {
    let expanded = vault;
    if (vault.startsWith('~/') && this.#homeDir) {
      try {
        expanded = `${trimSlashes(await this.#homeDir())}/${vault.slice(2)}`;
      } catch {
        return false;
      }
    }
    return trimSlashes(folder) === trimSlashes(expanded);
  }

  // ---- Menus and keys ----

  async wordAction(id: WordActionId): Promise<void> {
    if (this.state.websiteShown) {
      this.showWebsiteNotice();
      return;
    }
    if (this.parts.word.enabled(id, this)) await this.parts.word.run(id, this);
  }

  handleKey(event: KeyboardEvent): void {
    const shortcut = shortcutOf(event, this.insideShell);
    if (shortcut === null) return;
    const fileAction = this.controller.state.fileAction;
    switch (shortcut) {
      case 'close-palette':
        if (this.state.dialog === 'palette' && !event.defaultPrevented) {
          event.preventDefault();
          this.closeDialog('palette');
        }
        return;
      case 'mode-write':
      case 'mode-augmented':
        event.preventDefault();
        void this.setMode(shortcut === 'mode-write' ? 'write' : 'augmented');
        return;
      case 'new-document':
        event.preventDefault();
        void this.requestNew();
        return;
      case 'open-document':
        event.preventDefault();
        void this.requestOpen();
        return;
      case 'toggle-palette':
        event.preventDefault();
        if (fileAction) return;
        if (this.state.websiteShown) this.showWebsiteNotice();
        else this.togglePalette();
        return;
      case 'open-settings':
        event.preventDefault();
        if (!fileAction) this.openSettings();
        return;
      case 'save':
        event.preventDefault();
        if (fileAction) return;
        if (this.state.websiteShown) void this.parts.website.flush();
        else void this.controller.saveBeforeAction();
        return;
    }
  }

  // ---- Modes ----

  async setMode(mode: Mode | 'canvas'): Promise<void> {
    if (this.state.websiteChanging) return;
    if (this.state.websiteShown) {
      if (!(await this.parts.website.flush())) return;
      this.patch({ websiteShown: false });
    }
    this.modes.set(mode);
    if (this.modes.current === 'augmented') this.parts.loadProviders();
  }

  async enterWebsite(): Promise<void> {
    const s = this.state;
    if (!s.websiteEditorEnabled || s.websiteChanging || s.websiteShown || this.controller.vault.path === null) return;
    if (this.parts.canvas.running()) {
      this.controller.showNotice(CANVAS_WORK_ENTERING);
      return;
    }
    if (!(await this.controller.saveBeforeAction())) return;
    this.patch({
      websiteShown: true,
      contextOpen: false,
      publishingOpen: false,
      dialog: this.state.dialog === 'palette' ? null : this.state.dialog,
      websiteNotice: false,
    });
  }

  // The Website Editor switch (from the settings).
  async setWebsiteEditor(enabled: boolean): Promise<void> {
    if (this.state.websiteChanging || enabled === this.state.websiteEditorEnabled) return;
    this.patch({ websiteChanging: true, websiteError: null });
    try {
      if (!enabled && this.state.websiteShown && !(await this.parts.website.flush())) {
        this.patch({ websiteError: WEBSITE_STILL_ON });
        return;
      }
      writeWebsiteEditorEnabled(enabled);
      this.patch(enabled ? { websiteEditorEnabled: true } : { websiteEditorEnabled: false, websiteShown: false, websiteNotice: false });
    } catch (error) {
      this.patch({ websiteError: `Could not change Website Editor: ${errorMessage(error)}` });
    } finally {
      this.patch({ websiteChanging: false });
    }
  }
}
