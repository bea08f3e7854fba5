// The website workspace's automatic saves: one follows a pause in the changes, and never
// comes later than a bound after the first unsaved change. None runs while the workspace is
// busy, an analysis runs, a structure is being replaced or the draft is in conflict; a save
// that failed is not tried again for the same page, revision and text.
import { errorMessage } from '../lib/errors';
import type { WebsiteStore } from './store';

// An automatic save follows this long after the last change...
export const AUTOSAVE_DELAY_MS = 750;
// ...and never later than this after the first unsaved change.
export const AUTOSAVE_MAX_MS = 2000;

type Timer = ReturnType<typeof setTimeout>;

export class AutoSave {
  readonly #store: WebsiteStore;
  // Hands the text editor's typing to the draft before a save.
  readonly #flushEditor: () => void;
  #timer: Timer | undefined;
  // When the first unsaved change of the pending automatic save came.
  #firstUnsaved: number | null = null;
  // What the pending automatic save would save, to reschedule only on a change.
  #scheduledKey: string | null = null;
  // The page, revision and buffer an automatic save failed on; not tried again.
  #failedKey: string | null = null;
  #error: string | null = null;
  readonly #stops: (() => void)[] = [];
  #sessionStop: (() => void) | null = null;
  #disposed = false;

  constructor(store: WebsiteStore, flushEditor: () => void) {
    this.#store = store;
    this.#flushEditor = flushEditor;
    let session = store.session;
    this.#stops.push(
      store.subscribe((state) => {
        if (state.session !== session) {
          session = state.session;
          this.#followSession();
        }
        this.schedule();
      }),
      // No automatic save while an analysis runs; one may follow once it ends.
      store.review.subscribe(() => this.schedule()),
    );
    this.#followSession();
  }

  #followSession(): void {
    this.#sessionStop?.();
    this.#sessionStop = this.#store.session?.subscribe(() => this.schedule()) ?? null;
  }

  #unsavedKey(): string | null {
    const { page, session } = this.#store.state;
    if (!page || !session || !this.#store.unsaved) return null;
    return `${page.id}:${page.draft_revision}:${session.buffer}`;
  }

  #blocked(): boolean {
    const s = this.#store.state;
    const running = this.#store.review.state.running !== null;
    return this.#disposed || s.busy || running || s.replacing || (s.session?.conflict ?? false);
  }

  // Plans the next automatic save for what is unsaved now, or drops the planned one.
  schedule(): void {
    const key = this.#unsavedKey();
    if (key === null || this.#blocked()) {
      this.#cancel();
      if (key === null) this.#firstUnsaved = null;
      return;
    }
    if (key === this.#scheduledKey && this.#timer !== undefined) return;
    this.#scheduledKey = key;
    const now = Date.now();
    this.#firstUnsaved ??= now;
    const due = Math.min(now + AUTOSAVE_DELAY_MS, this.#firstUnsaved + AUTOSAVE_MAX_MS);
    clearTimeout(this.#timer);
    this.#timer = setTimeout(() => {
      this.#timer = undefined;
      void this.#save();
    }, Math.max(0, due - now));
  }

  #cancel(): void {
    clearTimeout(this.#timer);
    this.#timer = undefined;
    this.#scheduledKey = null;
  }

  async #save(): Promise<void> {
    this.#flushEditor();
    const key = this.#unsavedKey();
    this.#firstUnsaved = null;
    if (key === null || this.#blocked() || key === this.#failedKey) return;
    const store = this.#store;
    try {
      await store.save();
      this.#failedKey = null;
      if (this.#error !== null && store.state.error === this.#error) store.setError(null);
      this.#error = null;
    } catch (error) {
      // Keyed as it is now: the save took the buffer into the page first.
      this.#failedKey = this.#unsavedKey();
      this.#error = errorMessage(error);
      if (!this.#disposed) store.setError(this.#error);
    }
  }

  dispose(): void {
    this.#disposed = true;
    this.#cancel();
    this.#sessionStop?.();
    for (const stop of this.#stops) stop();
  }
}
