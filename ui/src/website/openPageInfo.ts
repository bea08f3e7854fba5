// The page information of the page the website workspace has open: its form, kept while
// the page stays open, and the save that writes the changed metadata into the page as
// one structural change of the edit history.
import type { WebsitePage } from '../backend/types';
import { applyMetadata, type Metadata } from './pageInfo';
import { PageInfoForm } from './pageInfoForm';
import type { WebsiteStore } from './store';

export const PAGE_INFO_CHANGED = 'The page changed. Reopen Page information.';

// What the page information asks of the workspace.
export interface PageInfoHost {
  readonly store: WebsiteStore;
  // Hands the text editor's typing to the draft.
  flushEditor(): void;
  // One entry of the page's edit history.
  record(before: WebsitePage, after: WebsitePage): void;
}

export class OpenPageInfo {
  readonly #host: PageInfoHost;
  #form: PageInfoForm | null = null;

  constructor(host: PageInfoHost) {
    this.#host = host;
    this.pageChanged();
  }

  // The form of the open page, or null when none is open.
  get form(): PageInfoForm | null {
    return this.#form;
  }

  // Another page opened: a new form for it.
  pageChanged(): void {
    this.#form?.dispose();
    const { store } = this.#host;
    const page = store.page;
    if (!page) {
      this.#form = null;
      return;
    }
    const pageId = page.id;
    this.#form = new PageInfoForm({
      page: () => (store.page?.id === pageId ? store.page : null),
      save: (changes, basis, written) => this.save(pageId, changes, basis, written),
      assetFetch: (url) => store.capture.fetchAsset(url),
    });
  }

  // The page's structural source changed (where its metadata lives).
  sourceChanged(): void {
    this.#form?.follow();
  }

  // Saves everything, then writes the changed metadata into the page as one structural
  // change that undo can take back.
  async save(
    pageId: string,
    changes: Partial<Metadata>,
    basis: Metadata,
    written?: (record: WebsitePage) => void,
  ): Promise<void> {
    const host = this.#host;
    const { store } = host;
    store.assertCurrent();
    if (store.page?.id !== pageId) throw new Error(PAGE_INFO_CHANGED);
    host.flushEditor();
    await store.save();
    store.sync();
    const page = store.page;
    if (page?.id !== pageId) throw new Error(PAGE_INFO_CHANGED);
    const next = applyMetadata(page, changes, basis);
    if (next === page) return;
    await store.commitStructure(next, written);
    if (store.page) host.record(page, store.page);
  }

  // The form's unsaved changes, saved before other work.
  async saveIfDirty(): Promise<void> {
    if (this.#form?.dirty) await this.#form.save();
  }

  dispose(): void {
    this.#form?.dispose();
  }
}
