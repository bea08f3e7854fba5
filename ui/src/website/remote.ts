// Remote pages of the website workspace: downloading Orvane pages as local drafts bound to
// their remote page, opening a remote page directly (with the choice between the existing
// draft and a new snapshot when its source changed), and the brand context chosen for a
// bound page. Every step after an await checks that the workspace, the connection's scope
// and (when opening) the open page are still the ones it started from.
import type { WebsiteBackend } from '../backend/areas/website';
import type {
  OrvaneBrandContext,
  OrvaneConnectionStatus,
  OrvaneRemotePage,
  WebsiteFetch,
  WebsitePage,
  WebsiteSuggestion,
} from '../backend/types';
import { sha256Hex } from '../lib/crypto';
import { errorMessage } from '../lib/errors';
import { sortedJson } from '../lib/json';
import { Store } from '../lib/store';
import { MAX_LISTED, organizationOf, type OrvaneWorkspaceStore } from '../orvane/orvane';

export const CONNECT_FIRST = 'Connect and select a site first.';
export const SELECT_COUNT = 'Select between 1 and 100 pages to download.';
export const SELECT_DOWNLOADABLE = 'Select pages with a downloadable source.';
export const DOWNLOAD_CHANGED = 'The workspace or site changed. Select pages again.';
export const OPEN_CHANGED = 'The connection or page changed. Select the remote page again.';
export const SNAPSHOT_CHANGED = 'The connection changed. Select the page again.';
export const REMOTE_ELSEWHERE = 'Remote page belongs to another workspace or site.';
export const SOURCE_UNAVAILABLE = 'This page source is unavailable.';
export const SOURCE_CHANGED = 'The remote source changed. Your existing draft is preserved.';
export const CONTEXT_FOR_PAGE = "Select context for this page's workspace and site.";
export const REFERENCE_UNAVAILABLE = 'A selected reference is unavailable.';

export const STATUS_FETCHING = 'Fetching page from its website…';
export const downloadingStatus = (index: number, count: number) => `Downloading page ${index} of ${count}…`;

export type DownloadStatus = 'queued' | 'downloading' | 'downloaded' | 'existing' | 'failed';

export interface DownloadResult {
  pageId: string;
  // The page's title, or its URL.
  title: string;
  status: DownloadStatus;
  localId: string | null;
  error: string | null;
}

// The results of one scope (see scopeKey).
export interface DownloadResults {
  scope: string;
  results: readonly DownloadResult[];
}

// Offered when a remote page's source changed since it was downloaded.
export interface RemoteChoice {
  page: OrvaneRemotePage;
  input: WebsiteFetch;
  binding: RemoteBinding;
  // The existing local page bound to the same remote page.
  localId: string;
  generation: number;
  siteId: string;
}

export interface RemoteState {
  downloads: DownloadResults | null;
  remoteChoice: RemoteChoice | null;
}

export interface RemoteSource {
  input: WebsiteFetch;
  revision: string;
}

// The remote page a local page is bound to (kept on the record as `remote`).
export type RemoteBinding = NonNullable<WebsitePage['remote']>;

export type RemoteBackend = Pick<WebsiteBackend, 'websiteList' | 'websiteRead' | 'websiteFetch'>;

// What remote pages ask of the website store.
export interface RemoteHost {
  readonly connection: OrvaneWorkspaceStore | null;
  readonly page: WebsitePage | null;
  readonly epoch: number;
  assertCurrent(): void;
  setStatus(status: string): void;
  setPage(page: WebsitePage): void;
  rememberPage(page: WebsitePage): void;
  open(id: string): Promise<void>;
  prepare(page: WebsitePage): Promise<void>;
  readonly capture: {
    importPage(input: WebsiteFetch, binding?: RemoteBinding): Promise<WebsitePage>;
    captureLocalPage(input: WebsiteFetch, binding?: RemoteBinding): Promise<WebsitePage>;
  };
}

// The scope download results belong to: origin, connection, organization and site.
export function scopeKey(status: OrvaneConnectionStatus, siteId: string): string {
  return JSON.stringify([status.origin, status.connection?.connection_id ?? '', organizationOf(status) ?? '', siteId]);
}

// The download results to show for the connection's scope now: none of another scope.
export function shownDownloads(
  downloads: DownloadResults | null,
  connection: OrvaneWorkspaceStore | null,
): readonly DownloadResult[] {
  if (!downloads || !connection) return [];
  const { status, siteId } = connection.state;
  return downloads.scope === scopeKey(status, siteId) ? downloads.results : [];
}

// A step found the workspace or the connection changed; not one page's failure.
class Changed extends Error {}

function downloadable(page: { status: string; can_import_url: boolean }): boolean {
  return page.status === 'ready' || page.can_import_url;
}

// Connected, with a site chosen: the connection's parts the operations need.
function connectedScope(connection: OrvaneWorkspaceStore | null) {
  if (!connection || !connection.connected || !connection.state.siteId) throw new Error(CONNECT_FIRST);
  const { status, siteId, generation } = connection.state;
  return { status, siteId, generation, organizationId: organizationOf(status)!, scope: scopeKey(status, siteId) };
}

function sameRemote(page: WebsitePage, binding: RemoteBinding): boolean {
  const remote = page.remote;
  return (
    remote !== undefined &&
    remote.origin === binding.origin &&
    remote.organization_id === binding.organization_id &&
    remote.site_id === binding.site_id &&
    remote.page_id === binding.page_id
  );
}


export class RemotePages extends Store<RemoteState> {
  readonly #store: RemoteHost;
  readonly #backend: RemoteBackend;
  #downloading = false;

  constructor(store: RemoteHost, backend: RemoteBackend) {
    super({ downloads: null, remoteChoice: null });
    this.#store = store;
    this.#backend = backend;
  }

  get downloading(): boolean {
    return this.#downloading;
  }

  // Runs the check and turns the workspace's own refusal into the given text.
  #assertWorkspace(message: string): void {
    try {
      this.#store.assertCurrent();
    } catch {
      throw new Changed(message);
    }
  }

  // The input a remote page is captured from, and its source revision: the service's HTML,
  // or else the page fetched from its public address. The guard runs after each step.
  async remoteSource(page: OrvaneRemotePage, guard: () => void): Promise<RemoteSource> {
    if (page.status === 'ready' && typeof page.html === 'string') {
      return { input: { url: page.url, html: page.html, fetched_at: page.fetched_at }, revision: page.source_revision };
    }
    if (!page.can_import_url) throw new Error(page.reason || SOURCE_UNAVAILABLE);
    this.#store.setStatus(STATUS_FETCHING);
    const input = await this.#backend.websiteFetch(page.url);
    guard();
    const revision = `live:${await sha256Hex(input.html)}`;
    guard();
    return { input, revision };
  }

  // The remote page checked against the scope, its source and its binding.
  async #fetchRemote(
    connection: OrvaneWorkspaceStore,
    scope: ReturnType<typeof connectedScope>,
    pageId: string,
    guard: () => void,
  ): Promise<{ page: OrvaneRemotePage; source: RemoteSource; binding: RemoteBinding }> {
    const page = await connection.remotePage(scope.siteId, pageId);
    guard();
    if (page.site_id !== scope.siteId || page.organization_id !== scope.organizationId || page.id !== pageId) {
      throw new Error(REMOTE_ELSEWHERE);
    }
    const source = await this.remoteSource(page, guard);
    const binding: RemoteBinding = {
      origin: scope.status.origin,
      connection_id: scope.status.connection!.connection_id,
      organization_id: scope.organizationId,
      site_id: scope.siteId,
      page_id: pageId,
      source_revision: source.revision,
    };
    return { page, source, binding };
  }

  async #localPages(): Promise<WebsitePage[]> {
    const summaries = await this.#backend.websiteList();
    const pages: WebsitePage[] = [];
    for (const summary of summaries) pages.push(await this.#backend.websiteRead(summary.id));
    return pages;
  }

  // ---- Download ----

  async downloadRemotePages(ids: readonly string[]): Promise<void> {
    if (this.#downloading) return;
    const connection = this.#store.connection;
    const scope = connectedScope(connection);
    const wanted = [...new Set(ids)];
    if (wanted.length < 1 || wanted.length > MAX_LISTED) throw new Error(SELECT_COUNT);
    const listed = wanted.map((id) => connection!.state.pages.find((page) => page.id === id));
    if (listed.some((page) => !page || !downloadable(page))) throw new Error(SELECT_DOWNLOADABLE);
    const guard = () => {
      this.#assertWorkspace(DOWNLOAD_CHANGED);
      const now = connection!.state;
      if (
        this.#store.connection !== connection ||
        !connection!.isCurrent(scope.generation) ||
        scopeKey(now.status, now.siteId) !== scope.scope
      ) {
        throw new Changed(DOWNLOAD_CHANGED);
      }
    };
    guard();

    const earlier = this.state.downloads;
    const kept = earlier?.scope === scope.scope ? earlier.results.filter((result) => !wanted.includes(result.pageId)) : [];
    const queued: DownloadResult[] = listed.map((page) => ({
      pageId: page!.id,
      title: page!.title || page!.url,
      status: 'queued',
      localId: null,
      error: null,
    }));
    this.patch({ downloads: { scope: scope.scope, results: [...kept, ...queued] } });
    const update = (pageId: string, change: Partial<DownloadResult>) => {
      const downloads = this.state.downloads;
      if (!downloads || downloads.scope !== scope.scope) return;
      this.patch({
        downloads: {
          ...downloads,
          results: downloads.results.map((result) => (result.pageId === pageId ? { ...result, ...change } : result)),
        },
      });
    };

    this.#downloading = true;
    try {
      const locals = await this.#localPages();
      guard();
      for (const [index, pageId] of wanted.entries()) {
        update(pageId, { status: 'downloading' });
        this.#store.setStatus(downloadingStatus(index + 1, wanted.length));
        try {
          const { source, binding } = await this.#fetchRemote(connection!, scope, pageId, guard);
          const existing = locals.find(
            (local) => sameRemote(local, binding) && local.remote!.source_revision === binding.source_revision,
          );
          if (existing) {
            update(pageId, { status: 'existing', localId: existing.id });
            continue;
          }
          const saved = await this.#store.capture.captureLocalPage(source.input, binding);
          locals.push(saved);
          this.#store.rememberPage(saved);
          guard();
          update(pageId, { status: 'downloaded', localId: saved.id });
        } catch (error) {
          if (error instanceof Changed) throw error;
          update(pageId, { status: 'failed', error: errorMessage(error) });
        }
      }
    } catch (error) {
      const text = errorMessage(error);
      const downloads = this.state.downloads;
      if (downloads?.scope === scope.scope) {
        this.patch({
          downloads: {
            ...downloads,
            results: downloads.results.map((result) =>
              wanted.includes(result.pageId) && (result.status === 'queued' || result.status === 'downloading')
                ? { ...result, status: 'failed', error: text }
                : result,
            ),
          },
        });
      }
      throw error;
    } finally {
      this.#downloading = false;
      this.#store.setStatus('');
    }
  }

  // ---- Opening ----

  async openRemote(pageId: string): Promise<void> {
    const connection = this.#store.connection;
    const scope = connectedScope(connection);
    const epoch = this.#store.epoch;
    const openId = this.#store.page?.id ?? null;
    const guard = () => {
      this.#assertWorkspace(OPEN_CHANGED);
      if (
        this.#store.connection !== connection ||
        !connection!.isCurrent(scope.generation) ||
        connection!.state.siteId !== scope.siteId ||
        this.#store.epoch !== epoch ||
        (this.#store.page?.id ?? null) !== openId
      ) {
        throw new Changed(OPEN_CHANGED);
      }
    };
    guard();
    const { page, source, binding } = await this.#fetchRemote(connection!, scope, pageId, guard);
    const locals = (await this.#localPages()).filter((local) => sameRemote(local, binding));
    guard();
    const same = locals.find((local) => local.remote!.source_revision === binding.source_revision);
    if (same) {
      await this.#store.prepare(same);
      return;
    }
    if (locals.length > 0) {
      const latest = locals.reduce((a, b) => (b.updated_at > a.updated_at ? b : a));
      this.patch({
        remoteChoice: {
          page,
          input: source.input,
          binding,
          localId: latest.id,
          generation: scope.generation,
          siteId: scope.siteId,
        },
      });
      return;
    }
    await this.#store.capture.importPage(source.input, binding);
  }

  // Imports the remote page of the choice as a new local page; the existing draft stays.
  async newRemoteSnapshot(): Promise<void> {
    const choice = this.state.remoteChoice;
    if (!choice) return;
    const connection = this.#store.connection;
    if (!connection || !connection.isCurrent(choice.generation) || connection.state.siteId !== choice.siteId) {
      this.patch({ remoteChoice: null });
      throw new Error(SNAPSHOT_CHANGED);
    }
    await this.#store.capture.importPage(choice.input, choice.binding);
    this.patch({ remoteChoice: null });
  }

  // Opens the existing draft the choice names.
  async openExistingDraft(): Promise<void> {
    const choice = this.state.remoteChoice;
    if (!choice) return;
    await this.#store.open(choice.localId);
    this.patch({ remoteChoice: null });
  }

  cancelRemoteChoice(): void {
    this.patch({ remoteChoice: null });
  }

  // ---- Brand context ----

  // Keeps the chosen items of the context with the open page; a change raises the page's
  // revision and makes its pending suggestions stale. Saving is left to the workspace.
  selectContext(context: OrvaneBrandContext, itemIds: readonly string[]): void {
    const page = this.#store.page;
    const binding = page?.remote;
    const status = this.#store.connection?.state.status;
    if (
      !page ||
      !binding ||
      !status ||
      status.kind !== 'connected' ||
      status.origin !== binding.origin ||
      organizationOf(status) !== binding.organization_id ||
      context.organization_id !== binding.organization_id ||
      context.site_id !== binding.site_id
    ) {
      throw new Error(CONTEXT_FOR_PAGE);
    }
    const chosen = new Set(itemIds);
    for (const id of chosen) if (!context.items.some((item) => item.id === id)) throw new Error(REFERENCE_UNAVAILABLE);
    const selected: OrvaneBrandContext = {
      ...structuredClone(context),
      items: structuredClone(context.items.filter((item) => chosen.has(item.id))),
    };
    if (sortedJson(selected) === sortedJson(page.brand_context ?? null)) return;
    this.#store.setPage({
      ...page,
      brand_context: selected,
      draft_revision: page.draft_revision + 1,
      updated_at: Date.now(),
      suggestions: page.suggestions.map(
        (suggestion): WebsiteSuggestion =>
          suggestion.status === 'pending' ? { ...suggestion, status: 'stale' } : suggestion,
      ),
    });
  }
}
