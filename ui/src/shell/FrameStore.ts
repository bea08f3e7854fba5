// The application frame: composes the stores of one job each and wires them together.
// The document controller holds the active document; `panels` the open dialogs and
// panels (their table is in frame/panels.ts); `files` New, Open and the other file
// actions; `modes` and `prefs` the modes and the writing preferences; `notices` what the
// frame tells the user; `keys` the keyboard shortcuts, the frame's own table
// (frame/shortcuts.ts) bound to the actions below. The features (the canvas, the review,
// the imports, the settings, the screens around the document) are given by the
// application (features.ts) and register their parts (frame/parts.ts), panels, views (the
// top bar's toggles among them), keys, palette commands, editor plug-ins and what they
// share with each other while the frame is built, through what the frame offers them
// (`FrameApi`, frame/api.ts). The frame itself keeps only the top bar's reveal.
import type { Plugin } from 'prosemirror-state';
import type { DocumentBackend } from '../backend/areas/documents';
import type { ShellBackend, Unlisten } from '../backend/areas/shell';
import { backend as defaultBackend } from '../backend/backend';
import { DocumentController, saveInBackgroundOn, VaultStore, type ControllerBackend, type DocumentSession } from '../document';
import type { DocumentEditor } from '../editor/DocumentEditor';
import type { FrameApi, FrameFeature, FramePlace, FrameView, PaletteItem, PanelRow, TopBarWork } from '../frame/api';
import { ModeStore, type Mode } from '../frame/modes';
import { NoticeStore } from '../frame/notices';
import { PanelStore } from '../frame/panels';
import { STAND_IN_PARTS, type FrameHost, type FrameParts, type SharedKey, type ShownInstead } from '../frame/parts';
import { PreferencesStore } from '../frame/preferences';
import { bindingsOf, FRAME_SHORTCUTS, ShortcutTable, type ShortcutAction, type ShortcutActions } from '../frame/shortcuts';
import { readLocal, STORAGE_KEYS } from '../lib/storage';
import { Store } from '../lib/store';
import { FileActions } from './fileActions';

export const FIRST_VAULT = '~/Quillo';

// The top bar shows once the pointer comes this close to the window's top edge, and stays
// while it is within the second distance.
export const TOP_EDGE_PX = 8;
export const TOP_BAR_PX = 44;

export interface FrameState {
  pointerNearTop: boolean;
}

// What the frame itself asks of the back end; each feature asks for its own.
export type FrameBackend = ControllerBackend &
  Pick<DocumentBackend, 'openVault' | 'recoverJournal' | 'onVaultRemoved' | 'search' | 'chooseDocument'> &
  Pick<ShellBackend, 'onDocumentAction' | 'onWordAction' | 'openExternal'>;

export interface FrameOptions {
  backend?: FrameBackend;
  // The page runs inside the desktop shell (its File menu sends New and Open).
  insideShell: boolean;
  // The user's home folder, to compare a chosen folder with a vault opened as "~/…".
  homeDir?: () => Promise<string>;
  // The features the frame is built with, in the order they register.
  features?: readonly FrameFeature[];
  // Stand-ins for parts, which win over what the features register.
  parts?: Partial<FrameParts>;
}

export class FrameStore extends Store<FrameState> implements FrameApi {
  readonly controller: DocumentController;
  // What the features registered, over the stand-ins.
  readonly parts: FrameParts;
  readonly panels = new PanelStore();
  readonly modes = new ModeStore();
  readonly prefs = new PreferencesStore();
  readonly notices: NoticeStore;
  readonly files: FileActions;
  // The keyboard shortcuts in force: the frame's table, and those screens bind.
  readonly keys = new ShortcutTable();
  readonly insideShell: boolean;
  #editor: DocumentEditor | null = null;
  // The session whose editor last took the keyboard focus.
  #focusedSession: DocumentSession | null = null;
  readonly #backend: FrameBackend;
  readonly #overrides: Partial<FrameParts>;
  readonly #panelViews = new Map<string, FrameView>();
  #insteadView: FrameView | null = null;
  readonly #views = new Map<FramePlace, FrameView[]>();
  readonly #barWork: TopBarWork[] = [];
  readonly #shared = new Map<SharedKey<unknown>, unknown>();
  readonly #modeSet: ((mode: Mode) => void)[] = [];
  readonly #starts: ((win: Window) => () => void)[] = [];
  readonly #editorPlugins: Plugin[] = [];
  readonly #paletteCommands: PaletteItem[] = [];

  // What each key of the shortcut table does.
  readonly #keyActions: ShortcutActions<ShortcutAction> = {
    'close-palette': () => {
      if (!this.panels.isOpen('palette')) return false;
      this.panels.close('palette');
    },
    'mode-write': () => void this.setMode('write'),
    'mode-augmented': () => void this.setMode('augmented'),
    'new-document': () => void this.files.requestNew(),
    'open-document': () => void this.files.requestOpen(),
    'toggle-palette': () => {
      const instead = this.shownInstead;
      if (instead) instead.refuse();
      else this.panels.toggle('palette');
    },
    save: () => {
      const instead = this.shownInstead;
      if (instead) void instead.flush();
      else void this.controller.saveBeforeAction();
    },
  };

  constructor({ backend = defaultBackend(), insideShell, homeDir, features = [], parts = {} }: FrameOptions) {
    super({ pointerNearTop: false });
    this.#backend = backend;
    this.insideShell = insideShell;
    this.#overrides = parts;
    this.parts = { ...STAND_IN_PARTS, ...parts };
    this.controller = new DocumentController({
      vault: new VaultStore(backend),
      backend,
      onOpened: (session: DocumentSession) => this.parts.proposals.reload(session.id),
      beforeClose: () => {
        const instead = this.shownInstead;
        return instead ? instead.flush().then((saved) => (saved ? null : instead.unsaved())) : null;
      },
    });
    this.notices = new NoticeStore(this.controller);
    this.files = new FileActions({
      controller: this.controller,
      parts: this.parts,
      panels: this.panels,
      notices: this.notices,
      backend,
      homeDir,
      shownInstead: () => this.shownInstead,
      changing: () => this.parts.instead.changing(),
    });
    this.keys.bind(bindingsOf(FRAME_SHORTCUTS, this.#keyActions));
    for (const feature of features) feature(this);
  }

  // ---- What features register while the frame is built ----

  // What the frame offers a part built on the back end.
  host<B>(backend: B): FrameHost<B> {
    return {
      backend,
      controller: () => this.controller,
      activeDocumentId: () => (this.shownInstead ? null : (this.controller.session?.id ?? null)),
      shownInstead: () => this.shownInstead,
      follow: (listener) => {
        const stops = [this.controller.subscribe(listener), this.parts.instead.subscribe(listener)];
        return () => stops.forEach((stop) => stop());
      },
    };
  }

  // Adds parts; the stand-ins given to the frame win.
  provide(parts: Partial<FrameParts>): void {
    Object.assign(this.parts, parts, this.#overrides);
  }

  // A store a feature shares with the others, under its key.
  share<T>(key: SharedKey<T>, value: T): void {
    this.#shared.set(key, value);
  }

  // What is shared under the key, none where the frame runs without the feature.
  shared<T>(key: SharedKey<T>): T | undefined {
    return this.#shared.get(key) as T | undefined;
  }

  // Called each time a mode is chosen, with the mode the frame shows then.
  onModeSet(listener: (mode: Mode) => void): void {
    this.#modeSet.push(listener);
  }

  addPanel({ view, ...spec }: PanelRow): void {
    this.panels.add(spec);
    this.#panelViews.set(spec.id, view);
  }

  // What the frame shows while the part shown in place of the document is shown.
  showInstead(view: FrameView): void {
    this.#insteadView = view;
  }

  addView(place: FramePlace, view: FrameView): void {
    this.#views.set(place, [...this.views(place), view]);
  }

  // Work that keeps the top bar revealed while it is busy.
  keepTopBarFor(work: TopBarWork): void {
    this.#barWork.push(work);
  }

  addEditorPlugins(...plugins: Plugin[]): void {
    this.#editorPlugins.push(...plugins);
  }

  // A command of the palette, listed after the frame's own commands.
  addPaletteCommand(command: PaletteItem): void {
    this.#paletteCommands.push(command);
  }

  // The palette commands the features added, in the order they were added.
  get paletteCommands(): readonly PaletteItem[] {
    return this.#paletteCommands;
  }

  // The article editor's plug-ins beyond its own (kept, so the editor is not rebuilt).
  get editorPlugins(): readonly Plugin[] {
    return this.#editorPlugins;
  }

  // Something to start with the frame; it returns the stop.
  onStart(start: (win: Window) => () => void): void {
    this.#starts.push(start);
  }

  // The view of a panel or dialog a feature added.
  panelView(id: string): FrameView | null {
    return this.#panelViews.get(id) ?? null;
  }

  get insteadView(): FrameView | null {
    return this.#insteadView;
  }

  // All the work that keeps the top bar revealed, as one: busy while any is, and telling
  // its listeners whenever any may have changed.
  readonly topBarWork: TopBarWork = {
    busy: () => this.#barWork.some((work) => work.busy()),
    subscribe: (listener) => {
      const stops = this.#barWork.map((work) => work.subscribe(listener));
      return () => stops.forEach((stop) => stop());
    },
  };

  // The views features added to a place, in the order they were added.
  views(place: FramePlace): readonly FrameView[] {
    return this.#views.get(place) ?? [];
  }

  // Start what the features start, restore the last vault, answer the close guard and the
  // menus, and follow the window's keys, pointer and visibility. Returns the stop.
  start(win: Window): () => void {
    let stopped = false;
    const stops: (() => void)[] = [];
    const keep = (subscription: Promise<Unlisten> | undefined) =>
      void subscription
        ?.then((stop) => (stopped ? stop() : stops.push(stop)))
        .catch(() => undefined);

    const featureStops = this.#starts.map((start) => start(win));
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
        const instead = this.shownInstead;
        if (instead) void instead.flush();
        else this.controller.saveInBackground();
      },
    });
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
      featureStops.forEach((stop) => stop());
      for (const stop of stops.splice(0)) stop();
      this.controller.dispose();
      this.controller.vault.dispose();
    };
  }

  // The screen shown in place of the document, or null; what would save the document
  // saves it instead.
  get shownInstead(): ShownInstead | null {
    return this.parts.instead.shown() ? this.parts.instead : null;
  }

  // Leaves the screen shown in place of the document (once what it holds is saved) for
  // the mode.
  async setMode(mode: Mode | 'canvas'): Promise<void> {
    const instead = this.parts.instead;
    if (instead.changing()) return;
    if (instead.shown()) {
      if (!(await instead.flush())) return;
      instead.leave();
    }
    this.modes.set(mode);
    for (const listener of this.#modeSet) listener(this.modes.current);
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

  #documentKey(): string {
    return JSON.stringify([this.controller.vault.path, this.controller.session?.id ?? null]);
  }

  // ---- What the frame shows ----

  // The progress text while the frame is inert, else null.
  get progress(): string | null {
    if (this.parts.instead.changing()) return 'Updating settings…';
    const { fileAction, openings } = this.controller.state;
    return fileAction || openings > 0 ? 'Opening document…' : null;
  }

  get topBarRevealed(): boolean {
    return (
      this.shownInstead !== null ||
      this.state.pointerNearTop ||
      this.panels.revealsTopBar ||
      this.topBarWork.busy() ||
      this.modes.current !== 'write'
    );
  }

  // The title in the top bar.
  get title(): string {
    const instead = this.shownInstead;
    if (instead) return instead.title;
    const session = this.controller.session;
    if (!session) return 'Untitled';
    return this.controller.vault.state.docs.find((doc) => doc.id === session.id)?.title || session.id;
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
