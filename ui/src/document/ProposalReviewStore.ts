// The agent's pending edits of the active document, as the article editor shows them for
// Accept or Reject. Every operation waits for the one before it, so listing, accepting
// and rejecting never overlap; a failure never stops the ones queued after it.
import { backend as defaultBackend } from '../backend/backend';
import type { ProposalBackend, ProposalDto } from '../backend/areas/proposals';
import { errorMessage } from '../lib/errors';
import { Store } from '../lib/store';

export interface ProposalReviewState {
  // The proposals of `docId`, by ascending id.
  list: ProposalDto[];
  docId: string | null;
  notice: string | null;
}

export type ReviewBackend = Pick<ProposalBackend, 'listProposals' | 'applyProposal' | 'rejectProposal'>;

// Run before an edit is applied (saving what the user typed); false stops the accept.
export type ProposalFlush = () => boolean | Promise<boolean>;

export const ONE_LEFT_ALONE = 'One of these edits no longer fits the document and was left alone.';
export const leftAlone = (n: number) =>
  n === 1 ? ONE_LEFT_ALONE : `${n} of these edits no longer fit the document and were left alone.`;

const byId = (a: ProposalDto, b: ProposalDto) => a.id - b.id;

export class ProposalReviewStore extends Store<ProposalReviewState> {
  readonly #backend: ReviewBackend;
  #queue: Promise<void> = Promise.resolve();
  #flush: ProposalFlush = () => true;

  constructor(backend: ReviewBackend = defaultBackend()) {
    super({ list: [], docId: null, notice: null });
    this.#backend = backend;
  }

  get list(): ProposalDto[] {
    return this.state.list;
  }

  // The number of proposals listed (stale ones included).
  pending(): number {
    return this.state.list.length;
  }

  // A document became the active one: forget the old list and load its proposals.
  reload(docId: string): void {
    this.clear();
    void this.refresh(docId);
  }

  // The document is current from the call on, so that a clear made before the listing
  // runs, or a later refresh for another document, drops its result.
  refresh(docId: string): Promise<void> {
    this.patch({ docId });
    return this.#enqueue(async () => {
      if (this.state.docId !== docId) return;
      let listed: ProposalDto[] | null = null;
      let failure: string | null = null;
      try {
        listed = await this.#backend.listProposals(docId);
      } catch (error) {
        failure = errorMessage(error);
      }
      // A listing for a document that is no longer current is dropped.
      if (this.state.docId !== docId) return;
      if (listed) this.patch({ list: [...listed].sort(byId), notice: null });
      else this.patch({ list: [], notice: failure });
    });
  }

  // At once, not queued.
  clear(): void {
    this.patch({ list: [], docId: null, notice: null });
  }

  setFlush(flush?: ProposalFlush): void {
    this.#flush = flush ?? (() => true);
  }

  accept(id: number): Promise<void> {
    return this.#enqueue(async () => {
      if (!this.#listed(id) || !(await this.#flushed())) return;
      const applied = await this.#apply(id);
      this.patch({ notice: applied ? null : ONE_LEFT_ALONE });
    });
  }

  reject(id: number): Promise<void> {
    return this.#enqueue(async () => {
      if (!this.#listed(id)) return;
      await this.#backend.rejectProposal(id).catch(() => undefined);
      this.#remove(id);
    });
  }

  acceptAll(): Promise<void> {
    return this.#enqueue(async () => {
      const ids = this.state.list.map((p) => p.id).sort((a, b) => a - b);
      if (ids.length === 0 || !(await this.#flushed())) return;
      let failed = 0;
      for (const id of ids) {
        if (!(await this.#apply(id))) failed++;
      }
      this.patch({ notice: failed === 0 ? null : leftAlone(failed) });
    });
  }

  rejectAll(): Promise<void> {
    return this.#enqueue(async () => {
      const ids = this.state.list.map((p) => p.id).sort((a, b) => a - b);
      for (const id of ids) await this.#backend.rejectProposal(id).catch(() => undefined);
      this.patch({ list: [], notice: null });
    });
  }

  #enqueue(operation: () => Promise<void>): Promise<void> {
    const run = this.#queue.then(operation).catch(() => undefined);
    this.#queue = run;
    return run;
  }

  #listed(id: number): boolean {
    return this.state.list.some((p) => p.id === id);
  }

  async #flushed(): Promise<boolean> {
    try {
      return await this.#flush();
    } catch {
      return false;
    }
  }

  // Applies one proposal: it leaves the list, or stays marked stale when it could not be
  // applied. True when it was applied.
  async #apply(id: number): Promise<boolean> {
    try {
      await this.#backend.applyProposal(id);
    } catch {
      this.patch({ list: this.state.list.map((p) => (p.id === id ? { ...p, status: 'stale' } : p)) });
      return false;
    }
    this.#remove(id);
    return true;
  }

  #remove(id: number): void {
    if (this.#listed(id)) this.patch({ list: this.state.list.filter((p) => p.id !== id) });
  }
}
