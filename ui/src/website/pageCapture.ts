// New pages and the design captured with them: a blank page, a page from an address or
// from HTML, each saved with its design package and opened; capturing the open page's
// design again (keeping what the new capture lacks), and the repair that does so once per
// page when the saved design lacks something.
import type { WebsiteBackend } from '../backend/areas/website';
import type { ReferenceBackend } from '../backend/areas/references';
import type { WebsiteAssetFetch, WebsiteDesignPackage, WebsiteFetch, WebsitePage } from '../backend/types';
import { isGeneratedImagePath } from '../editor/rules';
import { randomUuid } from '../lib/crypto';
import { errorMessage } from '../lib/errors';
import { Store } from '../lib/store';
import { recordSince } from '../lib/timings';
import {
  captureDesign,
  emptyPackage,
  embedGeneratedImages,
  INTERNAL_ASSET_ORIGIN,
  isProperDataUrl,
  MAX_PACKAGE_BYTES,
  MAX_RESOURCES,
  MAX_SHEET_BYTES,
  MAX_STYLESHEETS,
  needsRepair,
  newPageInput,
  normalizeUrl,
  packageBytes,
  type AssetFetch,
} from './capture';
import { normalizeDraftInSlices, type DraftMoment } from './draft';
import { newPageRecord } from './model';
import type { RemoteBinding } from './remote';

export const CAPTURE_CHANGED = 'The page changed during asset capture. Capture assets again.';
export const ASSETS_BUSY = 'Page assets are already being applied. Try again.';
export const ASSETS_TOO_BIG =
  'The refreshed page and its images exceed the saved preview limits. The previous preview has been kept.';
export const ASSETS_STILL_MISSING =
  'Some page assets are still unavailable. Your saved draft and available preview have been kept. Retry when you are online.';

export const STATUS_CAPTURING = 'Capturing page assets…';

export const captureFailedWarning = (error: string) => `Asset capture did not finish: ${error}. Capture assets to retry.`;

export interface CaptureState {
  // A refreshed design package is being applied.
  applyingAssets: boolean;
  repairing: boolean;
  repairError: string | null;
}

export type CaptureBackend = Pick<WebsiteBackend, 'websiteSave' | 'websiteFetch' | 'websiteAssetFetch'> &
  Pick<ReferenceBackend, 'readAsset'>;

// What the capture asks of the website store.
export interface CaptureHost {
  readonly page: WebsitePage | null;
  // The vault the store was made for, named in every save.
  readonly expectedVault: string | null;
  assertCurrent(): void;
  moment(): DraftMoment | null;
  unchanged(moment: DraftMoment, message: string): void;
  setStatus(status: string): void;
  setPage(page: WebsitePage): void;
  save(force?: boolean): Promise<void>;
  prepare(page: WebsitePage): Promise<void>;
}

export class PageCapture extends Store<CaptureState> {
  readonly #host: CaptureHost;
  readonly #backend: CaptureBackend;
  // Pages ("<id>:<source hash>") whose assets were repaired, or captured, already.
  readonly #repaired = new Set<string>();

  constructor(host: CaptureHost, backend: CaptureBackend) {
    super({ applyingAssets: false, repairing: false, repairError: null });
    this.#host = host;
    this.#backend = backend;
  }

  // Another page opened: the last one's repair failure is no longer shown.
  clearRepairError(): void {
    this.patch({ repairError: null });
  }

  // A new blank page, saved and opened.
  createPage(): Promise<WebsitePage> {
    return this.importPage(newPageInput());
  }

  // A page from an address: the open page is saved first, then the page is fetched.
  async importUrl(text: string): Promise<WebsitePage> {
    const url = normalizeUrl(text);
    this.#host.assertCurrent();
    await this.#host.save(false);
    const fetched = await this.#backend.websiteFetch(url.href);
    return this.importPage(fetched);
  }

  // Captures the page from its HTML, saves it as a new page and opens it.
  async importPage(input: WebsiteFetch, binding?: RemoteBinding): Promise<WebsitePage> {
    const saved = await this.captureLocalPage(input, binding);
    const start = performance.now();
    await this.#host.prepare(saved);
    recordSince('import: open', start);
    return saved;
  }

  // A new page record with its design captured, saved; the open page stays as it is.
  async captureLocalPage(input: WebsiteFetch, binding?: RemoteBinding): Promise<WebsitePage> {
    const host = this.#host;
    host.assertCurrent();
    let start = performance.now();
    const page = await newPageRecord(input, randomUuid());
    recordSince('import: page record', start);
    host.setStatus(STATUS_CAPTURING);
    let design: WebsiteDesignPackage;
    start = performance.now();
    try {
      design = await captureDesign(input.html, input.url, this.#assetFetch());
    } catch (error) {
      design = emptyPackage(Date.now(), [captureFailedWarning(errorMessage(error))]);
    }
    recordSince('import: design', start);
    start = performance.now();
    this.#repaired.add(`${page.id}:${page.source_hash}`);
    const record: WebsitePage = {
      ...page,
      design,
      ...(binding ? { remote: binding } : {}),
      draft_html: await normalizeDraftInSlices(page.doc_id, page.draft_html),
    };
    recordSince('import: normalise', start);
    host.assertCurrent();
    start = performance.now();
    const saved = await this.#backend.websiteSave(record, null, host.expectedVault);
    recordSince('import: save', start);
    return saved;
  }

  #assetFetch(fallback?: WebsiteDesignPackage): AssetFetch {
    return async (url) => {
      try {
        return await this.#backend.websiteAssetFetch(url);
      } catch (error) {
        const kept = fallback?.assets.find((asset) => asset.url === url && isProperDataUrl(asset.data_url, asset.mime_type));
        if (!kept) throw error;
        return { url, mime_type: kept.mime_type, data_base64: kept.data_url.slice(kept.data_url.indexOf(',') + 1) };
      }
    };
  }

  // One public asset, checked by the back end (the page information's image preview).
  fetchAsset(url: string): Promise<WebsiteAssetFetch> {
    return this.#backend.websiteAssetFetch(url);
  }

  // A stored image of the vault (a section preview's generated images).
  readAsset(path: string): Promise<Uint8Array> {
    return this.#backend.readAsset(path);
  }

  // Captures the open page's design again, keeping what the new capture lacks, and saves
  // it once `flush` (saving everything typed) has run.
  async captureAssets(flush: () => Promise<void>): Promise<void> {
    const host = this.#host;
    host.assertCurrent();
    const page = host.page;
    const moment = host.moment();
    if (!page || !moment) return;
    const revision = page.draft_revision;
    const stillSame = () => {
      host.unchanged(moment, CAPTURE_CHANGED);
      if (host.page!.draft_revision !== revision) throw new Error(CAPTURE_CHANGED);
    };
    host.setStatus(STATUS_CAPTURING);
    const old = page.design;
    const fresh = await captureDesign(page.original_html, page.url, this.#assetFetch(old));
    const design = old ? keepPrevious(fresh, old) : fresh;
    const withImages = await embedGeneratedImages(
      { ...page, design },
      page.draft_source_html ?? page.original_html,
      (path) => this.#backend.readAsset(path),
    );
    stillSame();
    if (this.state.applyingAssets) throw new Error(ASSETS_BUSY);
    this.patch({ applyingAssets: true });
    try {
      await flush();
      host.unchanged(moment, CAPTURE_CHANGED);
      const next = withImages.design!;
      if (
        next.assets.length > MAX_RESOURCES ||
        next.stylesheets.length > MAX_STYLESHEETS ||
        packageBytes(next) > MAX_PACKAGE_BYTES
      ) {
        throw new Error(ASSETS_TOO_BIG);
      }
      const before = host.page!;
      const installed = { ...before, design: next };
      host.setPage(installed);
      try {
        await host.save(true);
      } catch (error) {
        if (host.page === installed) host.setPage({ ...installed, design: before.design });
        throw error;
      }
    } finally {
      this.patch({ applyingAssets: false });
    }
  }

  // Once per page and source in this workspace: captures the design again when the saved
  // one lacks something.
  async repairAssetsIfNeeded(flush: () => Promise<void>): Promise<void> {
    const page = this.#host.page;
    if (!page) return;
    const key = `${page.id}:${page.source_hash}`;
    if (this.#repaired.has(key)) return;
    this.#repaired.add(key);
    if (!needsRepair(page)) return;
    this.patch({ repairing: true, repairError: null });
    try {
      await this.captureAssets(flush);
      const now = this.#host.page;
      if (now && needsRepair(now)) this.patch({ repairError: ASSETS_STILL_MISSING });
    } catch (error) {
      this.patch({ repairError: errorMessage(error) });
    } finally {
      this.patch({ repairing: false });
    }
  }
}

// The new package with what the previous one had and the new capture lacks: proper data
// URLs (stored generated images only as PNGs), and style sheets with text.
function keepPrevious(fresh: WebsiteDesignPackage, old: WebsiteDesignPackage): WebsiteDesignPackage {
  const assets = [...fresh.assets];
  for (const asset of old.assets) {
    if (assets.some((kept) => kept.url === asset.url)) continue;
    if (!isProperDataUrl(asset.data_url, asset.mime_type)) continue;
    if (asset.url.startsWith(INTERNAL_ASSET_ORIGIN)) {
      const path = asset.url.slice(INTERNAL_ASSET_ORIGIN.length);
      if (!isGeneratedImagePath(path) || asset.mime_type !== 'image/png') continue;
    }
    assets.push(asset);
  }
  const stylesheets = [...fresh.stylesheets];
  for (const sheet of old.stylesheets) {
    if (sheet.css === '' || new TextEncoder().encode(sheet.css).length > MAX_SHEET_BYTES) continue;
    const at = stylesheets.findIndex((kept) => kept.url === sheet.url);
    if (at < 0) stylesheets.push(sheet);
    else if (stylesheets[at]!.css === '') stylesheets[at] = sheet;
  }
  return { ...fresh, assets, stylesheets };
}
