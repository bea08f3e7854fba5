// The canvases of the open vault, one store per document, made on first request and
// kept until the vault is switched. It is the frame's view of canvas work: busy while
// any canvas runs something, which holds off switching documents and vaults.
import { Store } from '../lib/store';
import { SharedKey, type CanvasWork } from '../frame/parts';
import { CanvasStore, type CanvasStoreBackend, type CanvasState } from './CanvasStore';

export type { CanvasStoreBackend };

export interface RegistryState {
  busy: boolean;
  // A frame of some canvas has a request in flight.
  framesRunning: boolean;
  // The proposal calls finished by the agents of every canvas's requests so far.
  proposalCalls: number;
}

export interface RegistryOptions {
  backend: CanvasStoreBackend;
  // The open vault, given to each new store.
  vaultPath(): string | null;
  // The document on screen, whose canvas the frame counts; null when none.
  activeDocument(): string | null;
  // The latest text of a document open in an editor, unsaved edits included; null when
  // it is not open.
  articleText?(documentId: string): string | null;
}

// A canvas is busy with an operation in progress, a running frame, or a file being
// attached that has not failed.
function busyOf({ state, references }: CanvasStore): boolean {
  return state.operations > 0 || state.runningIds.length > 0 || references.uploading;
}

// The canvases, as the canvas feature shares them with the features that work on a
// document's canvas.
export type CanvasStores = Pick<CanvasRegistry, 'storeOf'>;
export const CANVASES = new SharedKey<CanvasStores>('canvases');

export class CanvasRegistry extends Store<RegistryState> implements CanvasWork {
  readonly #options: RegistryOptions;
  readonly #stores = new Map<string, { store: CanvasStore; stop: () => void }>();

  constructor(options: RegistryOptions) {
    super({ busy: false, framesRunning: false, proposalCalls: 0 });
    this.#options = options;
  }

  // The canvas of the document, made (not yet loaded) on first request.
  storeOf(documentId: string): CanvasStore {
    const kept = this.#stores.get(documentId);
    if (kept) return kept.store;
    const store = new CanvasStore(this.#options.backend, documentId, this.#options.vaultPath(), {
      openVault: () => this.#options.vaultPath(),
    });
    const { articleText } = this.#options;
    if (articleText) store.setArticleSource(() => articleText(documentId));
    // Each canvas's new proposal calls are added as they come, so the count only grows,
    // also when a canvas is let go.
    let proposalCalls = store.state.proposalCalls;
    const stopFrames = store.subscribe(() => {
      const added = store.state.proposalCalls - proposalCalls;
      proposalCalls = store.state.proposalCalls;
      if (added > 0) this.patch({ proposalCalls: this.state.proposalCalls + added });
      this.#update();
    });
    const stopReferences = store.references.subscribe(() => this.#update());
    const stop = () => {
      stopFrames();
      stopReferences();
    };
    this.#stores.set(documentId, { store, stop });
    return store;
  }

  get busy(): boolean {
    return this.state.busy;
  }

  running(): boolean {
    return this.state.busy;
  }

  framesRunning(): boolean {
    return this.state.framesRunning;
  }

  proposalCalls(): number {
    return this.state.proposalCalls;
  }

  frameCount(): number {
    const id = this.#options.activeDocument();
    return id === null ? 0 : (this.#stores.get(id)?.store.frames.length ?? 0);
  }

  // Writes every canvas's pending layout; fails when one of them cannot be saved.
  async flushLayouts(): Promise<void> {
    await Promise.all([...this.#stores.values()].map(({ store }) => store.flushLayout()));
  }

  // Lets every canvas go; settles once the layout writes made at disposal are done.
  disposeAll(): Promise<void> {
    const kept = [...this.#stores.values()];
    this.#stores.clear();
    const writes = kept.map(({ store, stop }) => {
      stop();
      return store.dispose();
    });
    this.#update();
    return Promise.all(writes).then(() => undefined);
  }

  #update(): void {
    const stores = [...this.#stores.values()].map(({ store }) => store);
    this.patch({
      busy: stores.some(busyOf),
      framesRunning: stores.some((store) => store.state.runningIds.length > 0),
    });
  }
}
