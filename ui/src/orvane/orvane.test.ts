import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type {
  OrvaneBrandContext,
  OrvaneConnectionStatus,
  OrvanePageSummary,
  OrvaneRemotePage,
  WebsitePage,
  WebsiteSuggestion,
} from '../backend/types';
import { sha256Hex } from '../lib/crypto';
import { scriptedBackend, type ScriptedBackend } from '../testing/scriptedBackend';
import { until } from '../testing/until';
import {
  AUDIT_ELSEWHERE,
  CONNECTION_CANCELLED,
  CONTEXT_ELSEWHERE,
  mergeListed,
  OrvaneWorkspaceStore,
  POLL_MS,
} from './orvane';
import {
  CONNECT_FIRST,
  CONTEXT_FOR_PAGE,
  DOWNLOAD_CHANGED,
  REFERENCE_UNAVAILABLE,
  REMOTE_ELSEWHERE,
  SELECT_COUNT,
  SELECT_DOWNLOADABLE,
  shownDownloads,
  SNAPSHOT_CHANGED,
} from '../website/remote';
import { WebsiteStore } from '../website/store';
import { WorkspaceController } from '../website/workspace';

const VAULT = '~/Quillo';
const ORIGIN = 'https://app.orvane.test';

// A connected Orvane service in memory: one organization, two sites, pages on site-1
// served 50 at a time.
interface Service {
  status: OrvaneConnectionStatus;
  pages: OrvanePageSummary[];
  // Per page id: the HTML the service holds and its revision.
  sources: Map<string, { html?: string; revision: string }>;
  // Remote pages answered as belonging elsewhere.
  foreign: Set<string>;
}

let t: ScriptedBackend;
let service: Service;

const connected = (organization = 'org-1', connection = 'conn-1'): OrvaneConnectionStatus => ({
  kind: 'connected',
  origin: ORIGIN,
  connection: { connection_id: connection, user: null, organization: { id: organization, name: 'Acme' }, scopes: [] },
});

const summary = (id: string, extra: Partial<OrvanePageSummary> = {}): OrvanePageSummary => ({
  id,
  title: `Page ${id}`,
  url: `https://acme.test/${id}`,
  status: 'ready',
  can_import_url: false,
  ...extra,
});

const pageHtml = (text: string) =>
  `<html><head><title>${text}</title></head><body><main><h1>${text}</h1></main></body></html>`;

function newService(): Service {
  return {
    status: connected(),
    pages: [
      summary('p1'),
      summary('p2'),
      summary('live', { status: 'unsupported', can_import_url: true }),
      summary('gone', { status: 'unavailable', reason: 'Login required.' }),
    ],
    sources: new Map([
      ['p1', { html: pageHtml('One'), revision: 'r1' }],
      ['p2', { html: pageHtml('Two'), revision: 'r1' }],
    ]),
    foreign: new Set(),
  };
}

function newBackend(): ScriptedBackend {
  return scriptedBackend({
    orvaneStatus: async () => structuredClone(service.status),
    orvaneConnect: async () => structuredClone(service.status),
    orvaneDisconnect: async () => ({ kind: 'disconnected', origin: ORIGIN }),
    orvaneCancel: async () => ({ kind: 'disconnected', origin: ORIGIN }),
    orvaneSites: async () => ({
      sites: [
        { id: 'site-1', name: 'Acme', url: 'https://acme.test', capabilities: null },
        { id: 'site-2', name: 'Shop', url: 'https://shop.test', capabilities: null },
      ],
      next_cursor: null,
    }),
    orvanePages: async (_site, cursor) => {
      const start = cursor ? Number(cursor) : 0;
      const next = start + 50 < service.pages.length ? String(start + 50) : null;
      return { pages: service.pages.slice(start, start + 50), next_cursor: next };
    },
    orvanePage: async (siteId, pageId): Promise<OrvaneRemotePage> => {
      const listed = service.pages.find((page) => page.id === pageId)!;
      const source = service.sources.get(pageId);
      return {
        ...listed,
        site_id: service.foreign.has(pageId) ? 'site-9' : siteId,
        organization_id: 'org-1',
        ...(source?.html !== undefined ? { html: source.html } : {}),
        fetched_at: 5,
        source_revision: source?.revision ?? '',
        capabilities: null,
        warnings: [],
      };
    },
    orvaneContext: async (siteId) => context(siteId),
    orvaneAudit: async (siteId) => ({ site_id: siteId, organization_id: 'org-1', fetched_at: 1, audit: {}, warnings: [] }),
    websiteFetch: async (url) => ({ url, html: pageHtml('Live'), fetched_at: 9 }),
  });
}

const context = (siteId = 'site-1', organization = 'org-1'): OrvaneBrandContext => ({
  site_id: siteId,
  organization_id: organization,
  revision: 'ctx-1',
  fetched_at: 3,
  items: [
    { id: 'voice', label: 'Voice', text: 'Warm and plain.' },
    { id: 'claims', label: 'Claims', text: 'No superlatives.' },
  ],
  gaps: [],
});

// A connected workspace with site-1 chosen and its pages loaded.
async function connectedStore(): Promise<OrvaneWorkspaceStore> {
  const orvane = new OrvaneWorkspaceStore(t.backend);
  await orvane.connect();
  await until(() => orvane.state.sites.length > 0 && !orvane.state.busy);
  await orvane.selectSite('site-1');
  return orvane;
}

async function websiteStore(): Promise<WebsiteStore> {
  const store = new WebsiteStore({ backend: t.backend, vaultPath: () => VAULT });
  store.connection = await connectedStore();
  return store;
}

const localPages = async (): Promise<WebsitePage[]> =>
  Promise.all((await t.standalone.websiteList()).map((s) => t.standalone.websiteRead(s.id)));

beforeEach(async () => {
  service = newService();
  t = newBackend();
  await t.backend.openVault(VAULT);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('OrvaneWorkspaceStore', () => {
  it('connects, loads the sites and the chosen site pages', async () => {
    const orvane = await connectedStore();
    expect(orvane.state).toMatchObject({
      siteId: 'site-1',
      pagesLoaded: true,
      pagesError: null,
      busy: false,
      nextPages: null,
    });
    expect(orvane.state.pages.map((p) => p.id)).toEqual(['p1', 'p2', 'live', 'gone']);
    await orvane.cancel();
    expect(orvane.state).toMatchObject({ sites: [], siteId: '', notice: CONNECTION_CANCELLED });
  });

  it('drops a page list that answers after the connection was cleared', async () => {
    const orvane = new OrvaneWorkspaceStore(t.backend);
    await orvane.connect();
    await until(() => orvane.state.sites.length > 0);
    const pages = t.defer('orvanePages');
    const loading = orvane.selectSite('site-1');
    await until(() => pages.calls.length === 1);
    const generation = orvane.state.generation;
    await orvane.disconnect();
    pages.calls[0]!.pass();
    await loading;
    expect(orvane.state.generation).toBeGreaterThan(generation);
    expect(orvane.state).toMatchObject({ pages: [], pagesLoaded: false, siteId: '', status: { kind: 'disconnected' } });
  });

  it('keeps at most 100 pages and stops paging at the limit or at a cursor sent back unchanged', async () => {
    service.pages = Array.from({ length: 150 }, (_, i) => summary(`p${i}`));
    const orvane = await connectedStore();
    expect(orvane.state.nextPages).toBe('50');
    await orvane.loadPages(true);
    expect(orvane.state.pages).toHaveLength(100);
    expect(orvane.state.nextPages).toBeNull();

    const cases: [string | null, string | null | undefined, string | null][] = [
      ['c1', 'c1', null],
      ['c1', 'c2', 'c2'],
      [null, '', null],
      [null, undefined, null],
    ];
    for (const [sent, cursor, next] of cases) {
      expect(mergeListed([{ id: 'a' }], [{ id: 'a' }, { id: 'b' }], true, sent, cursor)).toEqual({
        items: [{ id: 'a' }, { id: 'b' }],
        next,
      });
    }
  });

  it('polls once a second while authorizing and stops when the sign-in ends', async () => {
    vi.useFakeTimers();
    service.status = { kind: 'authorizing', origin: ORIGIN, stage: 'browser' };
    const orvane = new OrvaneWorkspaceStore(t.backend);
    await orvane.connect();
    const start = Date.now();
    await vi.advanceTimersByTimeAsync(POLL_MS * 2);
    expect(t.timesOf('orvaneStatus', start)).toEqual([POLL_MS, POLL_MS * 2]);
    service.status = connected();
    await vi.advanceTimersByTimeAsync(POLL_MS);
    await vi.advanceTimersByTimeAsync(POLL_MS * 5);
    expect(t.callsOf('orvaneStatus')).toHaveLength(3);
    expect(orvane.state.status.kind).toBe('connected');
    orvane.dispose();
  });

  it('marks network failures offline, strips "Error: " and reconciles with the status read again', async () => {
    const cases: [string, boolean][] = [
      ['Error: The request TIMED OUT', true],
      ['Orvane is Offline.', true],
      ['Network unreachable', true],
      ['Could not reach the service', true],
      ['Forbidden', false],
    ];
    for (const [text, offline] of cases) {
      const orvane = await connectedStore();
      t.queue('orvanePages', { fail: text });
      await orvane.loadPages(false);
      expect(orvane.state.pagesError).toBe(text.replace(/^Error: /, ''));
      expect(orvane.state).toMatchObject({ offline, error: text.replace(/^Error: /, ''), siteId: 'site-1' });
    }

    // The organization changed meanwhile: the scope is cleared with the new status.
    const orvane = await connectedStore();
    t.queue('orvanePages', { fail: 'timed out' });
    service.status = connected('org-2');
    await orvane.loadPages(false);
    expect(orvane.state).toMatchObject({ siteId: '', sites: [], pages: [], offline: true, error: 'timed out' });
    expect(orvane.state.status.connection?.organization.id).toBe('org-2');

    // An expired connection is shown as such, not as offline.
    const again = await connectedStore();
    t.queue('orvanePages', { fail: 'timed out' });
    service.status = { kind: 'expired', origin: ORIGIN, error: 'Sign in again.' };
    await again.loadPages(false);
    expect(again.state).toMatchObject({ offline: false, error: 'Sign in again.', siteId: '', status: { kind: 'expired' } });
  });

  it('refuses brand context and audits of another site', async () => {
    const orvane = await connectedStore();
    t.queue('orvaneContext', { reply: context('site-2') });
    await orvane.loadContext();
    expect(orvane.state).toMatchObject({ context: null, error: CONTEXT_ELSEWHERE });
    await orvane.loadContext();
    expect(orvane.state.context?.site_id).toBe('site-1');

    const foreign = { site_id: 'site-1', organization_id: 'org-2', fetched_at: 1, audit: {}, warnings: [] };
    t.queue('orvaneAudit', { reply: foreign });
    await orvane.loadAudit();
    expect(orvane.state).toMatchObject({ audit: null, auditError: AUDIT_ELSEWHERE, auditBusy: false });
    await orvane.loadAudit();
    expect(orvane.state).toMatchObject({ audit: { site_id: 'site-1' }, auditError: null });
  });
});

describe('downloading remote pages', () => {
  it('downloads bound drafts once per source revision, and fetches pages without a source from their address', async () => {
    const store = await websiteStore();
    await store.remote.downloadRemotePages(['p1', 'live', 'p1']);
    const first = store.remote.state.downloads!.results;
    expect(first.map((r) => [r.pageId, r.status, r.error])).toEqual([
      ['p1', 'downloaded', null],
      ['live', 'downloaded', null],
    ]);
    const locals = await localPages();
    expect(locals).toHaveLength(2);
    const live = locals.find((page) => page.id === first[1]!.localId)!;
    expect(live.remote).toEqual({
      origin: ORIGIN,
      connection_id: 'conn-1',
      organization_id: 'org-1',
      site_id: 'site-1',
      page_id: 'live',
      source_revision: `live:${await sha256Hex(pageHtml('Live'))}`,
    });
    expect(store.state.status).toBe('');
    expect(shownDownloads(store.remote.state.downloads, store.connection)).toHaveLength(2);
    await store.connection!.selectSite('site-2');
    expect(shownDownloads(store.remote.state.downloads, store.connection)).toEqual([]);
    await store.connection!.selectSite('site-1');

    const saves = t.callsOf('websiteSave').length;
    await store.remote.downloadRemotePages(['p1']);
    expect(store.remote.state.downloads!.results.find((r) => r.pageId === 'p1')).toMatchObject({
      status: 'existing',
      localId: first[0]!.localId,
    });
    expect(t.callsOf('websiteSave')).toHaveLength(saves);
    expect(store.page).toBeNull();

    // A changed source is a new snapshot beside the first.
    service.sources.set('p1', { html: pageHtml('One, revised'), revision: 'r2' });
    await store.remote.downloadRemotePages(['p1']);
    const again = store.remote.state.downloads!.results.find((r) => r.pageId === 'p1')!;
    expect(again.status).toBe('downloaded');
    expect(again.localId).not.toBe(first[0]!.localId);
    expect(await localPages()).toHaveLength(3);
  });

  it('fails only the entry of a remote page that belongs to another site', async () => {
    service.foreign.add('p1');
    const store = await websiteStore();
    await store.remote.downloadRemotePages(['p1', 'p2']);
    expect(store.remote.state.downloads!.results.map((r) => [r.pageId, r.status, r.error])).toEqual([
      ['p1', 'failed', REMOTE_ELSEWHERE],
      ['p2', 'downloaded', null],
    ]);
    expect(await localPages()).toHaveLength(1);
  });

  it('refuses a selection it cannot download, and a scope that changes midway', async () => {
    service.pages = [...service.pages, ...Array.from({ length: 97 }, (_, i) => summary(`x${i}`))];
    const store = await websiteStore();
    await store.connection!.loadPages(true);
    const all = store.connection!.state.pages.map((p) => p.id);
    expect(all).toHaveLength(100);
    const refusals: [string[], string][] = [
      [[], SELECT_COUNT],
      [[...all, 'extra'], SELECT_COUNT],
      [['gone'], SELECT_DOWNLOADABLE],
      [['p1', 'unlisted'], SELECT_DOWNLOADABLE],
    ];
    for (const [ids, text] of refusals) await expect(store.remote.downloadRemotePages(ids)).rejects.toThrow(text);
    expect(t.callsOf('orvanePage')).toHaveLength(0);

    const pages = t.defer('orvanePage');
    const running = store.remote.downloadRemotePages(['p1', 'p2']);
    await until(() => pages.calls.length === 1);
    await store.connection!.disconnect();
    pages.calls[0]!.pass();
    await expect(running).rejects.toThrow(DOWNLOAD_CHANGED);
    expect(store.remote.state.downloads!.results.map((r) => [r.status, r.error])).toEqual([
      ['failed', DOWNLOAD_CHANGED],
      ['failed', DOWNLOAD_CHANGED],
    ]);
    expect(await localPages()).toHaveLength(0);
    await expect(store.remote.downloadRemotePages(['p1'])).rejects.toThrow(CONNECT_FIRST);
  });
});

describe('opening remote pages', () => {
  it('opens the same source at once and offers a choice when the source changed', async () => {
    const store = await websiteStore();
    await store.remote.openRemote('p1');
    const first = store.page!;
    expect(first.remote?.source_revision).toBe('r1');

    service.sources.set('p1', { html: pageHtml('One, revised'), revision: 'r2' });
    await store.remote.openRemote('p1');
    expect(store.remote.state.remoteChoice).toMatchObject({ localId: first.id, binding: { source_revision: 'r2' } });
    expect(store.page!.id).toBe(first.id);
    expect(await localPages()).toHaveLength(1);

    await store.remote.newRemoteSnapshot();
    expect(store.remote.state.remoteChoice).toBeNull();
    expect(store.page!.id).not.toBe(first.id);
    expect(store.page!.remote?.source_revision).toBe('r2');
    const locals = await localPages();
    expect(locals).toHaveLength(2);
    const kept = locals.find((page) => page.id === first.id)!;
    expect(kept.draft_html).toBe(first.draft_html);
    expect(kept.remote?.source_revision).toBe('r1');
  });

  it('refuses a new snapshot once the connection changed', async () => {
    const store = await websiteStore();
    await store.remote.downloadRemotePages(['p1']);
    service.sources.set('p1', { html: pageHtml('Changed'), revision: 'r2' });
    await store.remote.openRemote('p1');
    expect(store.remote.state.remoteChoice).not.toBeNull();
    await store.connection!.refresh();
    expect(store.remote.state.remoteChoice).not.toBeNull();
    store.connection!.clearScope();
    await expect(store.remote.newRemoteSnapshot()).rejects.toThrow(SNAPSHOT_CHANGED);
    expect(await localPages()).toHaveLength(1);
  });
});

describe('brand context of a bound page', () => {
  it('keeps only the chosen items of a context for the page site, once', async () => {
    const store = await websiteStore();
    await store.remote.openRemote('p1');
    const suggestion = (id: string, status: string): WebsiteSuggestion => ({
      id,
      page_id: store.page!.id,
      skill: 'content',
      target_id: store.page!.targets[0]!.id,
      source_hash: store.page!.source_hash,
      base_revision: 0,
      old_text: 'One',
      new_text: 'Uno',
      reason: 'Shorter.',
      status,
    });
    // Suggestions of an earlier analysis, saved with the page.
    const page = store.page!;
    await t.standalone.websiteSave(
      {
        ...page,
        suggestions: [suggestion('s1', 'pending'), suggestion('s2', 'accepted')],
        draft_revision: page.draft_revision + 1,
      },
      page.draft_revision,
      VAULT,
    );
    await store.open(page.id);
    const revision = store.page!.draft_revision;

    expect(() => store.remote.selectContext(context('site-2'), ['voice'])).toThrow(CONTEXT_FOR_PAGE);
    expect(() => store.remote.selectContext(context(), ['voice', 'nope'])).toThrow(REFERENCE_UNAVAILABLE);
    expect(store.page!.draft_revision).toBe(revision);

    store.remote.selectContext(context(), ['voice']);
    store.remote.selectContext(context(), ['voice']);
    expect(store.page!.draft_revision).toBe(revision + 1);
    expect(store.page!.brand_context?.items.map((item) => item.id)).toEqual(['voice']);
    expect(store.page!.suggestions.map((s) => s.status)).toEqual(['stale', 'accepted']);
    await store.save();
    expect((await t.standalone.websiteRead(store.page!.id)).brand_context?.items).toHaveLength(1);
  });
});

describe('the workspace around the Orvane store', () => {
  it('makes the connection with the store, opens a remote page, saves chosen references and hands refusals back', async () => {
    const controller = new WorkspaceController({ backend: t.backend, vaultPath: () => VAULT, orvane: t.backend });
    const orvane = controller.store.connection!;
    await orvane.connect();
    await until(() => orvane.state.sites.length > 0 && !orvane.state.busy);
    await orvane.selectSite('site-1');
    const failures: string[] = [];
    const failed = (text: string) => failures.push(text);

    await controller.actions.openRemote('p1', failed);
    expect(failures).toEqual([]);
    const pageId = controller.store.page!.id;
    expect(controller.store.page!.remote?.page_id).toBe('p1');

    await controller.actions.selectBrandContext(context('site-2'), ['voice'], failed);
    expect(failures).toEqual([CONTEXT_FOR_PAGE]);
    expect((await t.standalone.websiteRead(pageId)).brand_context).toBeUndefined();
    await controller.actions.selectBrandContext(context(), ['claims'], failed);
    expect(failures).toHaveLength(1);
    expect((await t.standalone.websiteRead(pageId)).brand_context?.items.map((item) => item.id)).toEqual(['claims']);

    controller.dispose();
    expect(orvane.disposed).toBe(true);
  });
});
