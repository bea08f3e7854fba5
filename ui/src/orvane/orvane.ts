// The Orvane workspace store: the connection status, the company's sites and their pages,
// the brand context and the saved audit of the chosen site. The back end sends no events,
// so the store polls while a sign-in runs and reads the status again after a failed read.
// Every answer is checked against the scope it was asked for: a connection, organization
// or site that changed meanwhile raises the generation and the late answer is dropped.
import type {
  OrvaneBackend,
  OrvaneBrandContext,
  OrvaneConnectionStatus,
  OrvanePageSummary,
  OrvaneRemotePage,
  OrvaneSite,
  OrvaneSiteAudit,
} from '../backend/types';
import { errorMessage } from '../lib/errors';
import { Store } from '../lib/store';

export const CONNECTION_CANCELLED = 'Connection cancelled. Local drafts remain available.';
export const CONTEXT_ELSEWHERE = 'Brand context belongs to another workspace or site.';
export const AUDIT_ELSEWHERE = 'The audit belongs to another workspace or site.';

// The most sites or pages kept loaded.
export const MAX_LISTED = 100;
// How often the status is read again while a sign-in runs.
export const POLL_MS = 1000;

export type OrvaneWorkspaceBackend = OrvaneBackend;

export interface OrvaneWorkspaceState {
  status: OrvaneConnectionStatus;
  sites: readonly OrvaneSite[];
  // The chosen site, or ''.
  siteId: string;
  pages: readonly OrvanePageSummary[];
  pagesLoaded: boolean;
  pagesError: string | null;
  context: OrvaneBrandContext | null;
  audit: OrvaneSiteAudit | null;
  auditBusy: boolean;
  auditError: string | null;
  nextSites: string | null;
  nextPages: string | null;
  busy: boolean;
  error: string | null;
  offline: boolean;
  notice: string | null;
  // Raised whenever the scope is cleared.
  generation: number;
}

const OFFLINE_WORDS = /offline|network|could not reach|timed out/i;

// A failure's text as shown: without a leading "Error: ".
export function readError(error: unknown): string {
  return errorMessage(error).replace(/^Error: /, '');
}

export function organizationOf(status: OrvaneConnectionStatus): string | null {
  return status.connection?.organization.id ?? null;
}

// Whether two statuses name the same connection (origin, connection and organization).
function sameConnection(a: OrvaneConnectionStatus, b: OrvaneConnectionStatus): boolean {
  return (
    a.origin === b.origin &&
    (a.connection?.connection_id ?? null) === (b.connection?.connection_id ?? null) &&
    organizationOf(a) === organizationOf(b)
  );
}

// The loaded entries with the answer's merged in (more) or the answer alone; each id once,
// at most MAX_LISTED. The next cursor is kept only while there is room and the service
// moved on from the cursor sent.
export function mergeListed<T extends { id: string }>(
  loaded: readonly T[],
  answer: readonly T[],
  more: boolean,
  sent: string | null,
  cursor: string | null | undefined,
): { items: T[]; next: string | null } {
  const byId = new Map<string, T>();
  for (const item of more ? [...loaded, ...answer] : answer) {
    if (byId.has(item.id) || byId.size < MAX_LISTED) byId.set(item.id, item);
  }
  const items = [...byId.values()];
  const next = items.length < MAX_LISTED && cursor != null && cursor !== '' && cursor !== sent ? cursor : null;
  return { items, next };
}

const disconnected = (): OrvaneConnectionStatus => ({ kind: 'disconnected', origin: '' });

// The workspace before anything is known: not connected, nothing listed or loaded.
export function emptyWorkspaceState(): OrvaneWorkspaceState {
  return {
    status: disconnected(),
    sites: [],
    siteId: '',
    pages: [],
    pagesLoaded: false,
    pagesError: null,
    context: null,
    audit: null,
    auditBusy: false,
    auditError: null,
    nextSites: null,
    nextPages: null,
    busy: false,
    error: null,
    offline: false,
    notice: null,
    generation: 0,
  };
}

type Timer = ReturnType<typeof setTimeout>;

export class OrvaneWorkspaceStore extends Store<OrvaneWorkspaceState> {
  readonly #backend: OrvaneWorkspaceBackend;
  #reads = 0;
  #audits = 0;
  #operations = 0;
  #timer: Timer | undefined;
  #disposed = false;

  constructor(backend: OrvaneWorkspaceBackend) {
    super(emptyWorkspaceState());
    this.#backend = backend;
  }

  get disposed(): boolean {
    return this.#disposed;
  }

  // Connected, with a connection record.
  get connected(): boolean {
    const { status } = this.state;
    return status.kind === 'connected' && status.connection !== undefined;
  }

  isCurrent(generation: number): boolean {
    return !this.#disposed && generation === this.state.generation;
  }

  clearScope(): void {
    this.#reads++;
    this.#audits++;
    this.patch({
      generation: this.state.generation + 1,
      sites: [],
      pages: [],
      context: null,
      siteId: '',
      pagesLoaded: false,
      pagesError: null,
      auditError: null,
      audit: null,
      auditBusy: false,
      nextSites: null,
      nextPages: null,
    });
  }

  // ---- Status ----

  refresh(): Promise<void> {
    return this.#statusCall(() => this.#backend.orvaneStatus(), false);
  }

  connect(): Promise<void> {
    return this.#statusCall(() => this.#backend.orvaneConnect(), true);
  }

  async cancel(): Promise<void> {
    await this.#statusCall(() => this.#backend.orvaneCancel(), true);
    if (!this.#disposed) this.patch({ notice: CONNECTION_CANCELLED });
  }

  disconnect(): Promise<void> {
    return this.#statusCall(() => this.#backend.orvaneDisconnect(), true);
  }

  async #statusCall(call: () => Promise<OrvaneConnectionStatus>, clear: boolean): Promise<void> {
    if (this.#disposed) return;
    this.#stopPolling();
    if (clear) this.clearScope();
    const operation = ++this.#operations;
    const generation = this.state.generation;
    this.patch({ busy: true, error: null, offline: false, notice: null });
    try {
      const status = await call();
      if (!this.isCurrent(generation)) return;
      const previous = this.state.status;
      if ((status.kind !== 'connected' && status.kind !== 'authorizing') || !sameConnection(previous, status)) {
        this.clearScope();
      }
      this.patch({ status, error: status.error ?? null });
      if (status.kind === 'authorizing') {
        this.#stopPolling();
        this.#timer = setTimeout(() => {
          this.#timer = undefined;
          void this.refresh();
        }, POLL_MS);
      } else if (this.connected && this.state.sites.length === 0) {
        void this.loadSites(false);
      }
    } catch (error) {
      if (this.isCurrent(generation)) this.patch({ error: errorMessage(error), offline: true });
    } finally {
      if (operation === this.#operations && !this.#disposed) this.patch({ busy: false });
    }
  }

  #stopPolling(): void {
    clearTimeout(this.#timer);
    this.#timer = undefined;
  }

  // ---- Reads ----

  // Runs one read: its failure, when still current, becomes the error (and the offline
  // mark for a network failure) and the status is read again. The error text, or null.
  async #read(generation: number, read: () => Promise<void>): Promise<string | null> {
    const operation = ++this.#operations;
    this.patch({ busy: true, error: null, offline: false });
    try {
      await read();
      return null;
    } catch (error) {
      const text = readError(error);
      if (!this.isCurrent(generation)) return text;
      this.patch({ error: text, offline: OFFLINE_WORDS.test(text) });
      await this.#reconcile(generation, text, true);
      return text;
    } finally {
      if (operation === this.#operations && !this.#disposed) this.patch({ busy: false });
    }
  }

  // Reads the status after a failure: a connection that changed clears the scope; an
  // expired, failed or lost connection is no longer shown as offline.
  async #reconcile(generation: number, text: string, showError: boolean): Promise<void> {
    let status: OrvaneConnectionStatus;
    try {
      status = await this.#backend.orvaneStatus();
    } catch {
      return;
    }
    if (!this.isCurrent(generation)) return;
    if (status.kind !== 'connected' || !sameConnection(this.state.status, status)) this.clearScope();
    const lost = status.kind === 'expired' || status.kind === 'failed' || status.kind === 'disconnected';
    this.patch({
      status,
      ...(lost ? { offline: false } : {}),
      ...(showError ? { error: status.error ?? text } : status.error ? { error: status.error } : {}),
    });
  }

  async loadSites(more = false): Promise<void> {
    if (!this.connected) return;
    const sent = more ? this.state.nextSites : null;
    if (more && sent === null) return;
    const generation = this.state.generation;
    const reads = this.#reads;
    await this.#read(generation, async () => {
      const answer = await this.#backend.orvaneSites(sent);
      if (!this.isCurrent(generation) || reads !== this.#reads) return;
      const { items, next } = mergeListed(this.state.sites, answer.sites, more, sent, answer.next_cursor);
      this.patch({ sites: items, nextSites: next });
    });
  }

  selectSite(id: string): Promise<void> {
    if (!this.state.sites.some((site) => site.id === id)) return Promise.resolve();
    this.#reads++;
    this.#audits++;
    this.patch({
      siteId: id,
      pages: [],
      pagesLoaded: false,
      pagesError: null,
      context: null,
      nextPages: null,
      audit: null,
      auditBusy: false,
      auditError: null,
    });
    return this.loadPages(false);
  }

  async loadPages(more = false): Promise<void> {
    const { siteId } = this.state;
    if (!siteId || !this.connected) return;
    const sent = more ? this.state.nextPages : null;
    if (more && sent === null) return;
    const generation = this.state.generation;
    const reads = this.#reads;
    const current = () => this.isCurrent(generation) && reads === this.#reads && this.state.siteId === siteId;
    const error = await this.#read(generation, async () => {
      const answer = await this.#backend.orvanePages(siteId, sent);
      if (!current()) return;
      const { items, next } = mergeListed(this.state.pages, answer.pages, more, sent, answer.next_cursor);
      this.patch({ pages: items, nextPages: next, pagesLoaded: true });
    });
    if (current()) this.patch({ pagesError: error });
  }

  async loadContext(): Promise<void> {
    const { siteId } = this.state;
    if (!siteId || !this.connected) return;
    const generation = this.state.generation;
    const reads = this.#reads;
    await this.#read(generation, async () => {
      const context = await this.#backend.orvaneContext(siteId);
      if (!this.isCurrent(generation) || reads !== this.#reads) return;
      if (context.site_id !== this.state.siteId || context.organization_id !== organizationOf(this.state.status)) {
        throw new Error(CONTEXT_ELSEWHERE);
      }
      this.patch({ context });
    });
  }

  async loadAudit(): Promise<void> {
    const { siteId } = this.state;
    if (!siteId || !this.connected) return;
    const audits = ++this.#audits;
    const generation = this.state.generation;
    const current = () => this.isCurrent(generation) && audits === this.#audits && this.state.siteId === siteId;
    this.patch({ auditBusy: true, auditError: null });
    try {
      const audit = await this.#backend.orvaneAudit(siteId);
      if (!current()) return;
      if (audit.site_id !== siteId || audit.organization_id !== organizationOf(this.state.status)) {
        throw new Error(AUDIT_ELSEWHERE);
      }
      this.patch({ audit });
    } catch (error) {
      if (!current()) return;
      const text = readError(error);
      this.patch({ auditError: text });
      await this.#reconcile(generation, text, false);
    } finally {
      if (audits === this.#audits && !this.#disposed) this.patch({ auditBusy: false });
    }
  }

  // The remote page with its source; a failure reads the status again and is passed on.
  async remotePage(siteId: string, pageId: string): Promise<OrvaneRemotePage> {
    const generation = this.state.generation;
    try {
      return await this.#backend.orvanePage(siteId, pageId);
    } catch (error) {
      if (this.isCurrent(generation)) await this.#reconcile(generation, readError(error), true);
      throw error;
    }
  }

  // ---- End ----

  dispose(): void {
    if (this.#disposed) return;
    this.#disposed = true;
    this.#stopPolling();
    this.clearScope();
  }
}
