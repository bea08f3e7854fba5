// What the frame hands to the actions that work on files, and what it needs of the
// screens that sit around the editor: Word import and export, proposal review, the
// canvas, the provider settings, the publishing controller and the website workspace.
// Until a screen exists the frame runs with the stand-ins below, which do nothing and
// report nothing running; the canvas is the frame's canvas registry and the Word actions
// are the frame's own unless others are given.
import type { WordFile } from '../backend/types';
import type { CanvasStore } from '../canvas/CanvasStore';
import type { DocumentController, OpenOutcome } from '../document';
import type { PublishingController } from '../publishing/PublishingController';

export type WordActionId = 'import-docx' | 'export-docx';

// The file action context, handed to the palette and the Word actions.
export interface FileActionContext {
  // Begins a file action; false (with a notice) when one may not begin now.
  beginFileAction(): boolean;
  endFileAction(): void;
  openDocument(id: string, options?: { force?: boolean }): Promise<OpenOutcome>;
  pendingProposals(): number;
  // The active document, none in the website workspace.
  activeDocumentId(): string | null;
  // New and Open through the native dialog (Open first offers the open choice).
  newDocument?(): Promise<void>;
  openDocumentChoice?(): void;
  showNotice(text: string): void;
  openProviderSettings(): void;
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
  // The number of frames of the active document's canvas.
  frameCount(): number;
  // Before a vault switch: write every canvas layout, then let every canvas go; the
  // switch waits for the layout writes made at disposal.
  flushLayouts(): Promise<void>;
  disposeAll(): Promise<void>;
  // Calls the listener whenever `running` may have changed; returns the unsubscribe.
  subscribe(listener: () => void): () => void;
  // The canvas of a document, for the canvas screen (none where the frame runs without
  // canvases).
  storeOf?(documentId: string): CanvasStore;
}

export interface WebsiteWorkspace {
  // Writes the open page; false when it could not be saved.
  flush(): Promise<boolean>;
  openPageChooser(): void;
  // The workspace's own context store, for the document context panel.
  getContextStore?(): CanvasStore | null;
  // Why the last save failed, or null.
  lastError?(): string | null;
}

export interface DocumentContext {
  // A context store exists for the active document (or the website workspace).
  available(): boolean;
  // Its document-wide reference files.
  fileCount(): number;
  // The context store the document context panel works on.
  store?(): CanvasStore | null;
  // Calls the listener whenever the store or its file count may have changed; returns
  // the unsubscribe.
  subscribe?(listener: () => void): () => void;
}

export interface PublishingWork {
  // The active document's publishing controller, created on first use; none without one.
  controller(): PublishingController | null;
  busy(): boolean;
  // Calls the listener whenever `busy` may have changed; returns the unsubscribe.
  subscribe(listener: () => void): () => void;
}

export interface FrameParts {
  word: WordActions;
  context: DocumentContext;
  proposals: ProposalReview;
  canvas: CanvasWork;
  website: WebsiteWorkspace;
  // Entering the augmented mode loads the provider connections.
  loadProviders(): void;
  // The publishing controller of the active document is busy.
  publishingBusy(): boolean;
  // The publishing controllers, where the frame runs with them.
  publishing?: PublishingWork;
}

export const STAND_IN_PARTS: Omit<FrameParts, 'canvas' | 'word'> = {
  context: { available: () => false, fileCount: () => 0 },
  proposals: { reload: () => undefined, refresh: async () => undefined, pending: () => 0 },
  website: { flush: async () => true, openPageChooser: () => undefined, getContextStore: () => null },
  loadProviders: () => undefined,
  publishingBusy: () => false,
};

// What the frame offers the parts it is built from, each part taking the back end it
// uses. The controller is made after the parts, so it is asked for when used.
export interface FrameHost<B> {
  readonly backend: B;
  controller(): DocumentController;
  // The document on screen: none without one, or while the website workspace is shown.
  activeDocumentId(): string | null;
  // The screen shown in place of the document (the website workspace), or null.
  shownInstead(): WebsiteWorkspace | null;
  // Calls the listener whenever the active document or what is shown may have changed;
  // returns the unsubscribe.
  follow(listener: () => void): () => void;
}
