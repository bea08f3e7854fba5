// The frame's document context: the context store of what is on screen (the active
// document's canvas store, or the website workspace's own), its count of document-wide
// reference files, and a subscription that tells the top bar when either changes.
import type { CanvasStore } from '../canvas/CanvasStore';
import { DOCUMENT_CONTEXT } from '../canvas/naming';
import type { ConnectionBackend } from './connection';
import type { WorkflowBackend } from './workflow';

// What the document context asks of the back end: the Orvane connection and the company
// article workflow.
export type ContextBackend = ConnectionBackend & WorkflowBackend;

export interface ContextSource {
  // The context store of what is on screen, or null when there is none.
  current(): CanvasStore | null;
  // Calls the listener whenever what is on screen may have changed.
  follow(listener: () => void): () => void;
}

export class DocumentContextPart {
  readonly #source: ContextSource;

  constructor(source: ContextSource) {
    this.#source = source;
  }

  store(): CanvasStore | null {
    return this.#source.current();
  }

  available(): boolean {
    return this.store() !== null;
  }

  fileCount(): number {
    return this.store()?.references.refsOf(DOCUMENT_CONTEXT).length ?? 0;
  }

  // Follows the store on screen (loading it, so its files are counted) and tells the
  // listener about its changes and about another store coming on screen.
  subscribe(listener: () => void): () => void {
    let followed: CanvasStore | null = null;
    let stopStore = () => {};
    const update = () => {
      const store = this.store();
      if (store === followed) return;
      stopStore();
      followed = store;
      stopStore = store ? store.references.subscribe(() => listener()) : () => {};
      if (store) void store.load();
      listener();
    };
    const stopSource = this.#source.follow(update);
    update();
    return () => {
      stopSource();
      stopStore();
    };
  }
}

