// What a feature of the frame sees of it: the registration methods it calls while the
// frame is built, and what its parts and views read and do afterwards. The frame itself
// (shell/FrameStore.ts) implements it; a feature knows nothing else of the frame, so the
// features sit above this folder and the frame that composes them above them all.
import type { FunctionComponent } from 'preact';
import type { Plugin } from 'prosemirror-state';
import type { DocumentController } from '../document';
import type { DocumentEditor } from '../editor/DocumentEditor';
import type { Mode, ModeStore } from './modes';
import type { NoticeStore } from './notices';
import type { PanelSpec, PanelStore } from './panels';
import type { FileActionContext, FrameHost, FrameParts, SharedKey, ShownInstead } from './parts';
import type { PreferencesStore } from './preferences';
import type { ShortcutTable } from './shortcuts';

// A feature of the frame: while the frame is built, it adds its parts, panels, keys and
// editor plug-ins through the frame's registration methods. The features that work on
// another's part (the canvas) register after it.
export type FrameFeature = (frame: FrameApi) => void;

export type FrameView = FunctionComponent<{ frame: FrameApi }>;

// Where the frame and its screens show the views features add: in the top bar after New
// and Open, after the title, beside the mode buttons and at its end; and among the
// settings' groups.
export type FramePlace = 'bar-start' | 'bar-title' | 'modes' | 'bar-end' | 'settings';

// Work a feature runs that keeps the top bar revealed while it is busy.
export interface TopBarWork {
  busy(): boolean;
  // Calls the listener whenever `busy` may have changed; returns the unsubscribe.
  subscribe(listener: () => void): () => void;
}

// A panel or dialog a feature adds, with the view the frame shows while it is open.
export interface PanelRow extends PanelSpec {
  readonly view: FrameView;
}

// A command of the palette.
export interface PaletteItem {
  id: string;
  label: string;
  // A key hint, a badge or (for a document hit) its id.
  hint?: string;
  disabled?: boolean;
  run(): Promise<void> | void;
}

export interface FrameApi {
  // ---- What a feature registers while the frame is built ----

  // What the frame offers a part built on the back end.
  host<B>(backend: B): FrameHost<B>;
  // Adds parts; the stand-ins given to the frame win.
  provide(parts: Partial<FrameParts>): void;
  // A store a feature shares with the others, under its key.
  share<T>(key: SharedKey<T>, value: T): void;
  // What is shared under the key, none where the frame runs without the feature.
  shared<T>(key: SharedKey<T>): T | undefined;
  // Called each time a mode is chosen, with the mode the frame shows then.
  onModeSet(listener: (mode: Mode) => void): void;
  addPanel(row: PanelRow): void;
  // What the frame shows while the part shown in place of the document is shown.
  showInstead(view: FrameView): void;
  addView(place: FramePlace, view: FrameView): void;
  // Work that keeps the top bar revealed while it is busy.
  keepTopBarFor(work: TopBarWork): void;
  addEditorPlugins(...plugins: Plugin[]): void;
  // A command of the palette, listed after the frame's own commands.
  addPaletteCommand(command: PaletteItem): void;
  // Something to start with the frame; it returns the stop.
  onStart(start: (win: Window) => () => void): void;

  // ---- What the features' parts and views read and do ----

  readonly controller: DocumentController;
  // What the features registered, over the stand-ins.
  readonly parts: FrameParts;
  readonly panels: PanelStore;
  readonly modes: ModeStore;
  readonly prefs: PreferencesStore;
  readonly notices: NoticeStore;
  // The keyboard shortcuts in force: the frame's table, and those screens bind.
  readonly keys: ShortcutTable;
  readonly files: FileActionContext;
  // The article editor, while one is shown.
  readonly editor: DocumentEditor | null;
  // The screen shown in place of the document, or null.
  readonly shownInstead: ShownInstead | null;
  // The title in the top bar.
  readonly title: string;
  // The views features added to a place, in the order they were added.
  views(place: FramePlace): readonly FrameView[];
  // Leaves the screen shown in place of the document (once what it holds is saved) for
  // the mode.
  setMode(mode: Mode | 'canvas'): Promise<void>;
  // Opens a web address in the user's browser.
  openExternal(url: string): Promise<null>;
}
