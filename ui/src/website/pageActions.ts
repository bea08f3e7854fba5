// The website workspace's page actions, each run through the busy guard: opening, creating
// and importing pages (the open page saved first), the Orvane pages, and the error
// banners' save, recovery and conflict actions.
import type { OrvaneBrandContext } from '../backend/types';
import { errorMessage } from '../lib/errors';
import {
  LABEL_CREATING,
  LABEL_DEFAULT,
  LABEL_IMPORTING,
  LABEL_OPENING_HTML,
  LABEL_OPENING_PAGE,
  LABEL_OPENING_PAGES,
} from './busyLabels';
import { htmlFileInput } from './capture';
import type { WebsiteStore } from './store';
import type { WorkspaceWork } from './work';

// What the actions ask of the workspace.
export interface PageActionsHost {
  readonly store: WebsiteStore;
  readonly work: Pick<WorkspaceWork, 'guard' | 'beforeSwitching' | 'saveTyped'>;
  // Hands the text editor's typing to the draft.
  flushEditor(): void;
  closePopover(): void;
}

export class PageActions {
  readonly #host: PageActionsHost;

  constructor(host: PageActionsHost) {
    this.#host = host;
  }

  refresh(): Promise<void> {
    const { store, work } = this.#host;
    return work.guard(LABEL_OPENING_PAGES, () => store.refresh());
  }

  openPage(id: string): Promise<void> {
    return this.#switching(LABEL_OPENING_PAGE, () => this.#host.store.open(id));
  }

  createPage(): Promise<void> {
    return this.#switching(LABEL_CREATING, () => this.#host.store.capture.createPage(), { importing: true });
  }

  importUrl(text: string): Promise<void> {
    return this.#switching(LABEL_IMPORTING, () => this.#host.store.capture.importUrl(text), { importing: true });
  }

  importFile(file: File): Promise<void> {
    const { store, work } = this.#host;
    return work.guard(
      LABEL_OPENING_HTML,
      async () => {
        const input = await htmlFileInput(file);
        await work.beforeSwitching();
        await store.capture.importPage(input);
        this.#host.closePopover();
      },
      { importing: true },
    );
  }

  // Saves the open page, then opens or imports another and closes the popover.
  #switching(label: string, open: () => Promise<unknown>, options: { importing?: boolean } = {}): Promise<void> {
    const { work } = this.#host;
    return work.guard(
      label,
      async () => {
        await work.beforeSwitching();
        await open();
        this.#host.closePopover();
      },
      options,
    );
  }

  // ---- Orvane pages ----

  // Runs an Orvane action under the busy guard; its failure goes to `failed`, for the
  // Orvane panel to show in place.
  #orvaneAction(label: string, action: () => Promise<void>, failed: (text: string) => void): Promise<void> {
    return this.#host.work.guard(label, async () => {
      try {
        await action();
      } catch (error) {
        failed(errorMessage(error));
      }
    });
  }

  // Opens the remote page: its local draft, a new import, or the choice between the two
  // when its source changed since it was downloaded (the popover then stays open).
  openRemote(pageId: string, failed: (text: string) => void): Promise<void> {
    const { store, work } = this.#host;
    return this.#orvaneAction(
      LABEL_OPENING_PAGE,
      async () => {
        await work.beforeSwitching();
        await store.remote.openRemote(pageId);
        if (!store.remote.state.remoteChoice) this.#host.closePopover();
      },
      failed,
    );
  }

  newRemoteSnapshot(failed: (text: string) => void): Promise<void> {
    return this.#orvaneAction(LABEL_IMPORTING, () => this.#remoteSwitch(() => this.#host.store.remote.newRemoteSnapshot()), failed);
  }

  openExistingDraft(failed: (text: string) => void): Promise<void> {
    return this.#orvaneAction(LABEL_OPENING_PAGE, () => this.#remoteSwitch(() => this.#host.store.remote.openExistingDraft()), failed);
  }

  async #remoteSwitch(open: () => Promise<void>): Promise<void> {
    await this.#host.work.beforeSwitching();
    await open();
    this.#host.closePopover();
  }

  // Keeps the chosen brand references with the open page, and saves.
  selectBrandContext(context: OrvaneBrandContext, itemIds: readonly string[], failed: (text: string) => void): Promise<void> {
    const { store } = this.#host;
    return this.#orvaneAction(
      LABEL_DEFAULT,
      async () => {
        this.#host.flushEditor();
        store.remote.selectContext(context, itemIds);
        await store.save();
      },
      failed,
    );
  }

  // ---- The banners' actions ----

  // Saves now (the error banner's "Retry save").
  retrySave(): Promise<void> {
    const { work } = this.#host;
    return work.guard(LABEL_DEFAULT, () => work.saveTyped());
  }

  // The page's unsaved text recovered from the journal replaces the draft, and is saved.
  restoreRecovered(): Promise<void> {
    const { store, work } = this.#host;
    return work.guard(LABEL_DEFAULT, async () => {
      this.#host.flushEditor();
      store.draft.restoreRecovered();
      await store.save();
    });
  }

  async reloadDraft(): Promise<void> {
    await this.#host.store.session?.acceptExternal();
  }

  keepMine(): Promise<void> {
    const { store, work } = this.#host;
    return work.guard(LABEL_DEFAULT, async () => {
      await store.session?.keepMine();
      await store.save();
    });
  }
}
