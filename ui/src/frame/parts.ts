// What the frame hands to the actions that work on files, and what it needs of the
// features that sit around the editor: Word import and export, proposal review, the
// canvas and the screen shown in place of the document. Each feature registers its parts
// while the frame is built (a `FrameFeature`, api.ts); until one does, the frame
// runs with the stand-ins below, which do nothing and report nothing running. What one
// feature offers the others, the frame keeps under the feature's own key (`SharedKey`).
import type { FunctionComponent } from 'preact';
import type { WordFile } from '../backend/types';
import type { DocumentController, OpenOutcome, ProposalMarksSource, ProposalReviewStore } from '../document';
import type { Store } from '../lib/store';
import type { CanvasSplit } from './preferences';

export type WordActionId = 'import-docx' | 'export-docx';

// The file action context, handed to the palette and the Word actions.
export interface FileActionContext {
  // Begins a file action; false (with a notice) when one may not begin now.
  beginFileAction(): boolean;
  endFileAction(): void;
  openDocument(id: string, options?: { force?: boolean }): Promise<OpenOutcome>;
  pendingProposals(): number;
  // The active document, none while a screen is shown in its place.
  activeDocumentId(): string | null;
  // New and Open through the native dialog (Open first offers the open choice).
  newDocument?(): Promise<void>;
  openDocumentChoice?(): void;
  showNotice(text: string): void;
  // Saves the active document before an action; false when the action must stop.
  flushActiveDocument(): Promise<boolean>;
}

export interface WordActions {
  enabled(id: WordActionId, context: FileActionContext): boolean;
  run(id: WordActionId, context: FileActionContext): Promise<void>;
  // A Word file chosen in the native open dialog.
  importFile(file: WordFile, context: FileActionContext): Promise<void>;
}

export interface ProposalReview {
  // The active document changed: clear the list and load its pending proposals.
  reload(documentId: string): void;
  // Lists the pending proposals of the document again.
  refresh(documentId: string): Promise<void>;
  pending(): number;
}

export interface CanvasWork {
  // Canvas work runs (an agent request, a frame being written).
  running(): boolean;
  // A frame has an agent request in flight.
  framesRunning(): boolean;
  // How many proposal calls the agents of the frames' requests have finished; it grows
  // by one with each.
  proposalCalls(): number;
  // The number of frames of the active document's canvas.
  frameCount(): number;
  // Before a vault switch: write every canvas layout, then let every canvas go; the
  // switch waits for the layout writes made at disposal.
  flushLayouts(): Promise<void>;
  disposeAll(): Promise<void>;
  // Calls the listener whenever `running` may have changed; returns the unsubscribe.
  subscribe(listener: () => void): () => void;
}

// A screen a feature shows in place of the document. While it is shown,
// what would save the document saves it instead, and document commands wait.
export interface ShownInstead {
  // It is shown now.
  shown(): boolean;
  // A setting that shows it is being changed: the frame waits meanwhile.
  changing(): boolean;
  // The top bar's title, and the labels of its New and Open, while it is shown.
  readonly title: string;
  readonly newLabel: string;
  readonly openLabel: string;
  // Leaves it for a mode of the document (after a flush that saved).
  leave(): void;
  // Calls the listener whenever what it shows may have changed; returns the unsubscribe.
  subscribe(listener: () => void): () => void;
  // Writes what it holds; false when that could not be saved.
  flush(): Promise<boolean>;
  // New and Open while it is shown: its own chooser.
  openChooser(): void;
  // A document command while it is shown: tells the user where such commands work.
  refuse(): void;
  // Why what it holds is not saved yet, after a flush that failed.
  unsaved(): string;
}

export interface ReviewPart {
  readonly store: ProposalReviewStore;
  // What the editor's proposal marks show.
  readonly marks: ProposalMarksSource;
  // The banner below the document that counts the waiting edits.
  readonly Banner: FunctionComponent;
}

// The augmented layout: the canvas pane's width and side, the canvas column and the
// transfer rail between it and the document.
export interface AugmentedLayout {
  readonly split: Store<CanvasSplit>;
  readonly Canvas: FunctionComponent<{ documentId: string }>;
  readonly Rail: FunctionComponent<{ documentId: string }>;
}

export interface FrameParts {
  word: WordActions;
  proposals: ProposalReview;
  canvas: CanvasWork;
  instead: ShownInstead;
  // The feature's own stores, for its views, where the frame runs with them.
  review?: ReviewPart;
  layout?: AugmentedLayout;
}

export const STAND_IN_PARTS: FrameParts = {
  word: { enabled: () => false, run: async () => undefined, importFile: async () => undefined },
  proposals: { reload: () => undefined, refresh: async () => undefined, pending: () => 0 },
  canvas: {
    running: () => false,
    framesRunning: () => false,
    proposalCalls: () => 0,
    frameCount: () => 0,
    flushLayouts: async () => undefined,
    disposeAll: async () => undefined,
    subscribe: () => () => undefined,
  },
  instead: {
    shown: () => false,
    changing: () => false,
    title: '',
    newLabel: '',
    openLabel: '',
    leave: () => undefined,
    subscribe: () => () => undefined,
    flush: async () => true,
    openChooser: () => undefined,
    refuse: () => undefined,
    unsaved: () => '',
  },
};

// The key under which a feature shares a store of its own with the other features, through
// the frame (`FrameApi.share`); the feature exports it.
export class SharedKey<T> {
  declare readonly shares?: T;
  constructor(readonly name: string) {}
}

// What the frame offers the parts it is built from, each part taking the back end it
// uses.
export interface FrameHost<B> {
  readonly backend: B;
  controller(): DocumentController;
  // The document on screen: none without one, or while a screen is shown in its place.
  activeDocumentId(): string | null;
  // The screen shown in place of the document, or null.
  shownInstead(): ShownInstead | null;
  // Calls the listener whenever the active document or what is shown may have changed;
  // returns the unsubscribe.
  follow(listener: () => void): () => void;
}
