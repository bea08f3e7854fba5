// The website workspace's work: the busy guard that every user action runs through, and
// saving everything before other work (flush). Its state is what the screen shows of the
// action running: its label, and the last import's failure.
import { errorMessage } from '../lib/errors';
import { Store } from '../lib/store';
import type { WebsiteStore } from './store';

export const WAIT_FOR_WORK = 'Wait for the current work to finish, or cancel the analysis.';
export const STILL_CHANGING = 'The draft is still changing. Try saving again.';

export interface WorkState {
  // The label of the action the busy guard runs, or null.
  busyLabel: string | null;
  importError: string | null;
}

// What the work asks of the workspace: the page store and the views holding typing not yet
// in the draft.
export interface WorkHost {
  readonly store: WebsiteStore;
  // Hands the text editor's typing to the draft.
  flushEditor(): void;
  // Applies the design view's typing to the page.
  flushDesign(): Promise<void>;
  // Saves the page information form's unsaved changes.
  savePageInfo(): Promise<void>;
  // Ends the page preview and the original page (before another page opens).
  endPagePreviews(): void;
  // An action ended: an automatic save may follow.
  scheduleSave(): void;
}

export class WorkspaceWork extends Store<WorkState> {
  readonly #host: WorkHost;
  #stopped = false;

  constructor(host: WorkHost) {
    super({ busyLabel: null, importError: null });
    this.#host = host;
  }

  // Runs a user action: ignored while busy, when the screen offers none (every control
  // that runs one is disabled then); its failure becomes the workspace error (or, for
  // imports, the import error).
  async guard(label: string, action: () => Promise<void>, options: { importing?: boolean } = {}): Promise<void> {
    const { store } = this.#host;
    if (store.state.busy || this.#stopped) return;
    store.setBusy(true, label);
    store.setError(null);
    this.patch({ busyLabel: label, ...(options.importing ? { importError: null } : {}) });
    try {
      await action();
    } catch (error) {
      const text = errorMessage(error).replace(/^io: /, '');
      if (options.importing) this.patch({ importError: text });
      else store.setError(text);
    } finally {
      store.setBusy(false);
      this.patch({ busyLabel: null });
      this.#host.scheduleSave();
    }
  }

  // Saves everything: false (with the reason shown) when it could not.
  flush = async (): Promise<boolean> => {
    const { store } = this.#host;
    if (store.state.busy || store.draft.canvas?.running) {
      store.setError(WAIT_FOR_WORK);
      return false;
    }
    try {
      await this.saveAll();
      if (store.state.saveError === null) store.setError(null);
      return true;
    } catch (error) {
      store.setError(errorMessage(error));
      return false;
    }
  };

  // Saves what was typed in the design and text views, in rounds until the draft stops
  // changing.
  saveTyped = async (): Promise<void> => {
    const host = this.#host;
    const { store } = host;
    if (!store.page) return;
    for (let round = 0; round < 3; round++) {
      await host.flushDesign();
      host.flushEditor();
      await store.save();
      await host.flushDesign();
      host.flushEditor();
      store.sync();
      if (!store.session?.dirty && store.savedLocally) return;
    }
    throw new Error(STILL_CHANGING);
  };

  // Saves everything, inside an action of the busy guard.
  saveAll = async (): Promise<void> => {
    await this.#host.savePageInfo();
    await this.saveTyped();
  };

  // The flush run before a refreshed design package is saved.
  #flushOrFail = async (): Promise<void> => {
    if (!(await this.flush())) throw new Error(this.#host.store.state.error ?? STILL_CHANGING);
  };

  // Once the workspace is idle after a page opened: captures the page's assets again
  // when its saved design lacks something.
  repairIfNeeded(): Promise<void> {
    const { store } = this.#host;
    if (store.state.busy || this.#stopped) return Promise.resolve();
    return store.capture.repairAssetsIfNeeded(this.#flushOrFail);
  }

  // Saves the open page before another one is opened or imported.
  async beforeSwitching(): Promise<void> {
    const host = this.#host;
    await host.savePageInfo();
    await host.flushDesign();
    host.flushEditor();
    await host.store.save();
    host.endPagePreviews();
  }

  // The workspace closed: no further action runs.
  stop(): void {
    this.#stopped = true;
  }
}
