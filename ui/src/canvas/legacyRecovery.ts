// Whether a canvas may be used, and its recovery when not: a canvas saved only under the
// older naming waits for the writer to claim it for this document or to start a separate
// one, and a saved canvas that could not be read keeps its error until it is reopened.
// Either way nothing of the canvas is written meanwhile.
import type { CanvasBackend } from '../backend/areas/canvas';
import type { DocumentBackend } from '../backend/areas/documents';
import { errorMessage } from '../lib/errors';
import { Store } from '../lib/store';
import { layoutKey, legacySlug } from './naming';
import { parseObject } from './records';
import { CANVAS_CLOSED } from './referenceStore';

export const LEGACY_UNREADABLE = 'The existing canvas could not be read. Its original files have been kept.';
export const CANVAS_EXISTS =
  'A saved canvas already exists for this document. Restore it before starting a replacement.';

export interface RecoveryState {
  legacyOwnershipRequired: boolean;
  recovering: boolean;
  recoveryError: string | null;
}

// What the recovery asks of its canvas.
export interface RecoveryHost {
  // The canvas key, once known.
  key(): string;
  // The canvas was let go.
  disposed(): boolean;
  // Reads the canvas again from the start; true once it was read.
  reload(): Promise<boolean>;
}

export type LegacyRecoveryBackend = Pick<CanvasBackend, 'claimCanvasOwnership'> &
  Pick<DocumentBackend, 'stateRead' | 'stateWrite'>;

export class LegacyRecovery extends Store<RecoveryState> {
  // The slug of the older canvas of the document.
  readonly legacy: string;
  readonly #backend: LegacyRecoveryBackend;
  readonly #docId: string;
  readonly #host: RecoveryHost;

  constructor(backend: LegacyRecoveryBackend, docId: string, host: RecoveryHost) {
    super({ legacyOwnershipRequired: false, recovering: false, recoveryError: null });
    this.#backend = backend;
    this.#docId = docId;
    this.#host = host;
    this.legacy = legacySlug(docId);
  }

  get legacyOwnershipRequired(): boolean {
    return this.state.legacyOwnershipRequired;
  }
  get recovering(): boolean {
    return this.state.recovering;
  }
  get recoveryError(): string | null {
    return this.state.recoveryError;
  }

  // The canvas waits for a choice of owner or could not be read.
  get blocked(): boolean {
    return this.state.legacyOwnershipRequired || this.state.recoveryError !== null;
  }

  // Only an older canvas was found: the writer chooses what becomes of it.
  requireOwner(): void {
    this.patch({ legacyOwnershipRequired: true });
  }

  // The canvas could not be used, for this reason.
  refuse(recoveryError: string): void {
    this.patch({ recoveryError });
  }

  // The canvas was read.
  settle(): void {
    this.patch({ legacyOwnershipRequired: false, recoveryError: null });
  }

  // "Use existing canvas for this document": claims the older canvas for this document
  // and adopts its layout under the canvas key; true once it is loaded.
  async claimLegacyCanvas(): Promise<boolean> {
    return this.#recover(async () => {
      await this.#backend.claimCanvasOwnership(this.legacy, this.#docId);
      const record = parseObject(await this.#backend.stateRead(layoutKey(this.legacy)));
      if (!record) throw new Error(LEGACY_UNREADABLE);
      this.#checkOpen();
      const adopted = { ...record, documentId: this.#docId, storageSlug: this.legacy };
      await this.#backend.stateWrite(layoutKey(this.#host.key()), JSON.stringify(adopted));
    });
  }

  // "Start a separate canvas": an empty canvas under the canvas key, unless one is saved
  // there already; the older canvas's files stay as they are.
  async startSeparateCanvas(): Promise<boolean> {
    return this.#recover(async () => {
      if ((await this.#backend.stateRead(layoutKey(this.#host.key()))) !== null) throw new Error(CANVAS_EXISTS);
      this.#checkOpen();
      const empty = { v: 1, documentId: this.#docId, frames: [], next: 1 };
      await this.#backend.stateWrite(layoutKey(this.#host.key()), JSON.stringify(empty));
    });
  }

  async #recover(work: () => Promise<void>): Promise<boolean> {
    if (!this.state.legacyOwnershipRequired || this.state.recovering || this.#host.disposed()) return false;
    this.patch({ recovering: true, recoveryError: null });
    try {
      await work();
      if (this.#host.disposed()) return false;
      this.patch({ legacyOwnershipRequired: false });
      return await this.#host.reload();
    } catch (error) {
      if (!this.#host.disposed()) this.patch({ recoveryError: errorMessage(error) });
      return false;
    } finally {
      this.patch({ recovering: false });
    }
  }

  #checkOpen(): void {
    if (this.#host.disposed()) throw new Error(CANVAS_CLOSED);
  }
}
