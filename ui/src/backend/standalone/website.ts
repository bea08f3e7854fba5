// Website page records in memory, with the offline asset fixtures. A page's draft lives
// twice, in its record and as its vault document: a save writes both, and a read takes
// over a draft document that was edited as an ordinary document.
import type { Backend, WebsiteAssetFetch, WebsitePage, WebsiteSectionFrame, WebsiteSummary } from '../types';
import { copyJson, fail } from './rules';
import { WEBSITE_TEXTS, checkWebsiteId, checkWebsitePage } from './websiteRules';
import type { OfflineVault } from './vault';

export type WebsiteOperations = Pick<
  Backend,
  'websiteFetch' | 'websiteAssetFetch' | 'websiteSave' | 'websiteList' | 'websiteRead'
>;

// An asset that the offline asset fetch answers for its address.
export type WebsiteAssetFixture = Omit<WebsiteAssetFetch, 'url'>;

const FETCH_UNAVAILABLE = 'URL fetching is unavailable in the offline platform. Import an HTML file.';
const T = WEBSITE_TEXTS;

// Whether a kept section frame still names the same source, under the same label.
function sameSectionSource(a: WebsiteSectionFrame, b: WebsiteSectionFrame): boolean {
  return (
    a.page_id === b.page_id &&
    a.source_hash === b.source_hash &&
    a.base_revision === b.base_revision &&
    JSON.stringify(a.source_path) === JSON.stringify(b.source_path) &&
    a.source_html === b.source_html &&
    a.label === b.label
  );
}

// Refuses a save over the stored page `old` that does not follow from it: another
// snapshot, targets or kept section sources changed without a structural change of
// the draft, or a changed draft without a newer revision.
function checkAgainstStored(page: WebsitePage, old: WebsitePage): void {
  if (page.original_html !== old.original_html || page.source_hash !== old.source_hash) fail(T.snapshotImmutable);
  const targetsChanged = JSON.stringify(page.targets) !== JSON.stringify(old.targets);
  const structural = page.draft_source_html !== old.draft_source_html;
  if (targetsChanged && !structural) fail(T.targetsNeedStructure);
  for (const frame of page.section_frames ?? []) {
    const kept = old.section_frames?.find((f) => f.frame_id === frame.frame_id);
    if (kept && !sameSectionSource(frame, kept)) fail(T.sectionImmutable);
  }
  if (page.draft_revision < old.draft_revision) fail(T.needsNewerRevision);
  if (
    page.draft_revision === old.draft_revision &&
    (page.draft_html !== old.draft_html || structural || targetsChanged)
  ) {
    fail(T.needsNewerRevision);
  }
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
  // revision raised and pending suggestions stale, once the page so changed passes the
  // checks. An unchanged document changes nothing, so reading never makes the next
  // save conflict.
  async #current(id: string): Promise<WebsitePage> {
    checkWebsiteId(id);
    const stored = this.#pages.get(id);
    if (!stored) fail(T.notFound);
    const text = this.#vault.readRaw(stored.doc_id);
    if (text === undefined) {
      this.#vault.writeRaw(stored.doc_id, stored.draft_html);
      return stored;
    }
    if (text === stored.draft_html) return stored;
    const page = copyJson(stored);
    page.draft_html = text;
    page.draft_revision += 1;
    page.updated_at = Date.now();
    for (const suggestion of page.suggestions) {
      if (suggestion.status === 'pending') suggestion.status = 'stale';
    }
    await checkWebsitePage(page, stored);
    this.#pages.set(id, page);
    return page;
  }

  readonly operations: WebsiteOperations = {
    websiteFetch: async () => fail(FETCH_UNAVAILABLE),
    websiteAssetFetch: async (url) => {
      const asset = this.#assets.get(url);
      if (!asset) fail(`No offline asset fixture: ${url}`);
      return { url, ...asset };
    },
    websiteList: async () => {
      const pages: WebsiteSummary[] = [];
      for (const id of [...this.#pages.keys()]) pages.push(summary(await this.#current(id)));
      return pages.sort((a, b) => b.updated_at - a.updated_at);
    },
    websiteRead: async (id) => copyJson(await this.#current(id)),
    websiteSave: async (incoming, expectedRevision, expectedVault, unchanged = []) => {
      if (expectedVault !== undefined && expectedVault !== null && expectedVault !== this.#vault.path) {
        fail(T.folderChanged);
      }
      const page = copyJson(incoming) as WebsitePage;
      const stored = this.#pages.get(page.id);
      // The members named unchanged come from the stored record, which must be the one
      // the page saved last.
      if (unchanged.length > 0 && (!stored || stored.draft_revision !== expectedRevision)) fail(T.revisionConflict);
      for (const name of unchanged) {
        if (name === 'id' || name in page || stored![name] === undefined) {
          fail(`invalid args \`unchanged\` for command \`website_save\`: ${name} is not a member the stored page holds and the page left out`);
        }
        (page as unknown as Record<string, unknown>)[name] = copyJson(stored![name]);
      }
      const before = unchanged.length > 0 ? copyJson(stored!) : null;
      await checkWebsitePage(page, stored);
      if (!stored) {
        if (expectedRevision !== null && expectedRevision !== undefined) fail(T.revisionConflict);
      } else {
        if (expectedRevision !== stored.draft_revision) fail(T.revisionConflict);
        if (page.design === undefined && stored.design !== undefined) page.design = copyJson(stored.design);
        checkAgainstStored(page, stored);
      }
      const onDisk = this.#vault.readRaw(page.doc_id);
      if (onDisk !== undefined && onDisk !== page.draft_html && onDisk !== stored?.draft_html) fail(T.draftConflict);
      page.updated_at = Date.now();
      this.#pages.set(page.id, page);
      if (onDisk !== page.draft_html) this.#vault.writeRaw(page.doc_id, page.draft_html);
      const answer = copyJson(page) as unknown as Record<string, unknown>;
      for (const name of unchanged) {
        if (JSON.stringify(answer[name]) === JSON.stringify(before![name])) delete answer[name];
      }
      return answer as unknown as WebsitePage;
    },
  };
}
