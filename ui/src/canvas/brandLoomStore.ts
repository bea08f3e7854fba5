// The document's Brand Loom context: whether the agent may search the company's knowledge
// when answering the document's requests. It is read with the canvas and changed from
// the context panel, one change at a time; once its canvas is let go, late answers are
// ignored and nothing more is changed.
import type { CompanyBackend } from '../backend/areas/company';
import type { BrandLoomPreference } from '../backend/types';
import { errorMessage } from '../lib/errors';
import { Store } from '../lib/store';

export interface BrandLoomState {
  brandLoom: BrandLoomPreference | null;
  brandLoomBusy: boolean;
  brandLoomError: string | null;
}

export type BrandLoomBackend = Pick<CompanyBackend, 'brandLoomRead' | 'brandLoomSet'>;

export class BrandLoomStore extends Store<BrandLoomState> {
  readonly #backend: BrandLoomBackend;
  readonly #docId: string;
  // The canvas was let go.
  readonly #closed: () => boolean;

  constructor(backend: BrandLoomBackend, docId: string, closed: () => boolean) {
    super({ brandLoom: null, brandLoomBusy: false, brandLoomError: null });
    this.#backend = backend;
    this.#docId = docId;
    this.#closed = closed;
  }

  get brandLoom(): BrandLoomPreference | null {
    return this.state.brandLoom;
  }
  get brandLoomBusy(): boolean {
    return this.state.brandLoomBusy;
  }
  get brandLoomError(): string | null {
    return this.state.brandLoomError;
  }

  // Reads the saved preference; a failure is kept as the error.
  async load(): Promise<void> {
    try {
      const brandLoom = await this.#backend.brandLoomRead(this.#docId);
      if (this.#closed()) return;
      this.patch({ brandLoom, brandLoomError: null });
    } catch (error) {
      if (this.#closed()) return;
      this.patch({ brandLoomError: errorMessage(error) });
    }
  }

  // Turns the document's Brand Loom context on or off; false while a change runs or when
  // it failed (the error is kept).
  async set(enabled: boolean): Promise<boolean> {
    if (this.state.brandLoomBusy || this.#closed()) return false;
    this.patch({ brandLoomBusy: true });
    try {
      const brandLoom = await this.#backend.brandLoomSet(this.#docId, enabled);
      if (this.#closed()) return false;
      this.patch({ brandLoom, brandLoomError: null });
      return true;
    } catch (error) {
      if (!this.#closed()) this.patch({ brandLoomError: errorMessage(error) });
      return false;
    } finally {
      this.patch({ brandLoomBusy: false });
    }
  }
}
