// Website page records in memory, with the offline asset fixtures. A page's draft lives
// twice, in its record and as its vault document: a save writes both, and a read takes
// over a draft document that was edited as an ordinary document.
import type { Backend, WebsiteAssetFetch, WebsitePage, WebsiteSummary } from '../types';
import { copyJson, fail } from './rules';
import type { OfflineVault } from './vault';

export type WebsiteOperations = Pick<
  Backend,
  'websiteFetch' | 'websiteAssetFetch' | 'websiteSave' | 'websiteList' | 'websiteRead'
>;

// An asset that the offline asset fetch answers for its address.
export type WebsiteAssetFixture = Omit<WebsiteAssetFetch, 'url'>;

const FETCH_UNAVAILABLE = 'URL fetching is unavailable in the offline platform. Import an HTML file.';
const PAGE_NOT_FOUND = 'Page not found';
const VAULT_CHANGED = 'Vault changed';
const REVISION_CONFLICT = 'Page changed on disk. Reopen it before saving.';
const SNAPSHOT_IMMUTABLE = 'Original snapshot is immutable';
const NEEDS_NEWER_REVISION = 'Changed draft requires a newer revision';
const DRAFT_CONFLICT = 'Draft changed on disk';

const PAGE_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

// The page's identity and draft document. A save writes the draft into `doc_id`, so a
// page may name no other document than its own.
function checkIdentity(page: WebsitePage): void {
  if (!PAGE_ID.test(page.id)) fail('Invalid website UUID');
  if (page.schema_version !== 1 || page.doc_id !== `.quillo/websites/${page.id}.html`) {
    fail('Invalid website schema or document path');
  }
}

// Whether the draft's content (its text, structural source or targets) differs.
function draftChanged(a: WebsitePage, b: WebsitePage): boolean {
  return (
    a.draft_html !== b.draft_html ||
    a.draft_source_html !== b.draft_source_html ||
    JSON.stringify(a.targets) !== JSON.stringify(b.targets)
  );
}

function summary({ id, url, title, doc_id, draft_revision, updated_at }: WebsitePage): WebsiteSummary {
  return { id, url, title, doc_id, draft_revision, updated_at };
}

export class OfflineWebsites {
  readonly #vault: OfflineVault;
  readonly #pages = new Map<string, WebsitePage>();
  readonly #assets = new Map<string, WebsiteAssetFixture>();

  // Draft documents are read and written through the vault.
  constructor(vault: OfflineVault) {
    this.#vault = vault;
  }

  // Registers the asset answered for the address.
  putAsset(url: string, asset: WebsiteAssetFixture): void {
    this.#assets.set(url, { mime_type: asset.mime_type, data_base64: asset.data_base64 });
  }

  // The stored page with its draft document folded in: a missing document is written
  // again from the record; a document whose text differs becomes the draft, with the
  // revision raised and pending suggestions stale. An unchanged document changes
  // nothing, so reading never makes the next save conflict.
  #current(id: string): WebsitePage {
    const page = this.#pages.get(id);
    if (!page) fail(PAGE_NOT_FOUND);
    const text = this.#vault.readRaw(page.doc_id);
    if (text === undefined) {
      this.#vault.writeRaw(page.doc_id, page.draft_html);
    } else if (text !== page.draft_html) {
      page.draft_html = text;
      page.draft_revision += 1;
      page.updated_at = Date.now();
      for (const suggestion of page.suggestions) {
        if (suggestion.status === 'pending') suggestion.status = 'stale';
      }
    }
    return page;
  }

  readonly operations: WebsiteOperations = {
    websiteFetch: async () => fail(FETCH_UNAVAILABLE),
    websiteAssetFetch: async (url) => {
      const asset = this.#assets.get(url);
      if (!asset) fail(`No offline asset fixture: ${url}`);
      return { url, ...asset };
    },
    websiteList: async () =>
      [...this.#pages.keys()]
        .map((id) => summary(this.#current(id)))
        .sort((a, b) => b.updated_at - a.updated_at),
    websiteRead: async (id) => copyJson(this.#current(id)),
    websiteSave: async (incoming, expectedRevision, expectedVault) => {
      if (expectedVault !== undefined && expectedVault !== null && expectedVault !== this.#vault.path) {
        fail(VAULT_CHANGED);
      }
      checkIdentity(incoming);
      const page = copyJson(incoming);
      const stored = this.#pages.get(page.id);
      if (!stored) {
        if (expectedRevision !== null && expectedRevision !== undefined) fail(REVISION_CONFLICT);
      } else {
        if (expectedRevision !== stored.draft_revision) fail(REVISION_CONFLICT);
        if (page.design === undefined && stored.design !== undefined) page.design = copyJson(stored.design);
        if (page.original_html !== stored.original_html || page.source_hash !== stored.source_hash) {
          fail(SNAPSHOT_IMMUTABLE);
        }
        if (
          page.draft_revision < stored.draft_revision ||
          (page.draft_revision === stored.draft_revision && draftChanged(page, stored))
        ) {
          fail(NEEDS_NEWER_REVISION);
        }
      }
      const onDisk = this.#vault.readRaw(page.doc_id);
      if (onDisk !== undefined && onDisk !== page.draft_html && onDisk !== stored?.draft_html) fail(DRAFT_CONFLICT);
      page.updated_at = Date.now();
      this.#pages.set(page.id, page);
      if (onDisk !== page.draft_html) this.#vault.writeRaw(page.doc_id, page.draft_html);
      return copyJson(page);
    },
  };
}
