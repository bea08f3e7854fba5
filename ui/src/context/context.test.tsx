import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { digest } from '../backend/standalone/rules';
import type { BrandLoomPreference, OrvaneConnectionStatus, OrvaneSite, WorkflowPreference } from '../backend/types';
import { CANVASES } from '../canvas/CanvasRegistry';
import { CanvasStore } from '../canvas/CanvasStore';
import { DOCUMENT_CONTEXT } from '../canvas/naming';
import { appFeatures } from '../shell/features';
import { FrameStore } from '../shell/FrameStore';
import { scriptedBackend, type ScriptedBackend } from '../testing/scriptedBackend';
import { screenRoot } from '../testing/screenRoot';
import { BRAND_LOOM_OF_OTHER_ORGANIZATION, ConnectionCheck, CONNECTION_NOT_CHECKED, contextView } from './connection';
import { BRAND_LOOM_NOT_UPDATED, ContextPanel } from './ContextPanel';
import { contextFramePart, SHOWN_CONTEXT } from './framePart';
import { MAX_SITES, SITE_LIST_REPEATED, WorkflowStore, WORKFLOW_NOT_SAVED, WORKFLOW_OF_OTHER_ORGANIZATION } from './workflow';

const VAULT = '/home/ada/Notes';
const DOC = 'notes.md';
const ORG = { id: 'org-2', name: 'Lovelace Press' };

const connectedStatus = (organization = ORG): OrvaneConnectionStatus => ({
  kind: 'connected',
  origin: 'https://orvane.test',
  connection: { connection_id: 'c', user: {}, organization, scopes: ['brand:read'] },
});
const site = (n: number): OrvaneSite => ({ id: `site-${n}`, name: `Site ${n}`, url: `https://s${n}.test`, capabilities: {} });
const sites = (from: number, count: number) => Array.from({ length: count }, (_, i) => site(from + i));

const brandLoomOf = (organization_id: string, document_id = DOC): BrandLoomPreference => ({
  document_id,
  organization_id,
  organization_name: 'Old Org',
  revision: 'r1',
});
const workflowOf = (organization_id: string, site_id = 'site-1'): WorkflowPreference => ({
  ...brandLoomOf(organization_id),
  site_id,
});

let t: ScriptedBackend;

beforeEach(async () => {
  // A connected Orvane in front of the offline stand-alone back end.
  t = scriptedBackend({
    orvaneStatus: async () => connectedStatus(),
    orvaneSites: async () => ({ sites: sites(1, 3), next_cursor: null }),
    companyWorkflowSet: async (documentId, siteId) =>
      siteId ? { ...workflowOf(ORG.id, siteId), document_id: documentId, organization_name: ORG.name } : null,
    brandLoomSet: async (documentId, enabled) =>
      enabled ? { document_id: documentId, organization_id: ORG.id, organization_name: ORG.name, revision: 'r2' } : null,
  });
  await t.standalone.openVault(VAULT);
});

const seed = (kind: 'brand-loom' | 'company-workflow', value: unknown) =>
  t.standalone.stateWrite(`${kind}/${digest(DOC)}`, JSON.stringify(value));

const connected = { documentId: DOC, organizationId: ORG.id, connected: true };

describe('the company workflow store', () => {
  it('lists the websites page by page, keeping the saved site or choosing the first', async () => {
    t.queue('orvaneSites', { reply: { sites: sites(1, 2), next_cursor: 'c1' } }, { reply: { sites: sites(3, 2) } });
    await seed('company-workflow', workflowOf(ORG.id, 'site-4'));
    const store = new WorkflowStore(t.backend);
    await store.load(connected);
    expect(t.argsOf('orvaneSites')).toEqual([[undefined], ['c1']]);
    expect(store.state).toMatchObject({ busy: false, error: null, selected: 'site-4' });
    expect(store.state.sites.map((s) => s.id)).toEqual(['site-1', 'site-2', 'site-3', 'site-4']);
    expect(store.active).toBe(true);

    await seed('company-workflow', workflowOf(ORG.id, 'gone'));
    await store.load(connected);
    expect(store.state.selected).toBe('site-1');
  });

  it('stops after one repeated cursor with the retry text and asks no more', async () => {
    t.queue('orvaneSites', { reply: { sites: sites(1, 1), next_cursor: 'c1' } }, { reply: { sites: sites(2, 1), next_cursor: 'c1' } });
    const store = new WorkflowStore(t.backend);
    await store.load(connected);
    expect(t.argsOf('orvaneSites')).toEqual([[undefined], ['c1']]);
    expect(store.state).toMatchObject({ busy: false, error: SITE_LIST_REPEATED });
  });

  it('stops at 1000 websites however many pages follow', async () => {
    let page = 0;
    t = scriptedBackend({
      orvaneSites: async () => ({ sites: sites(page * 300, 300), next_cursor: `c${++page}` }),
    });
    const store = new WorkflowStore(t.backend);
    await store.load(connected);
    expect(t.argsOf('orvaneSites')).toHaveLength(4);
    expect(store.state.sites).toHaveLength(MAX_SITES);
    expect(store.state.error).toBeNull();
  });

  it('names a workflow of another organization and replaces it with a save for the current one', async () => {
    await seed('company-workflow', workflowOf('org-1', 'site-9'));
    const store = new WorkflowStore(t.backend);
    await store.load(connected);
    expect(store.state).toMatchObject({ error: WORKFLOW_OF_OTHER_ORGANIZATION, selected: 'site-1' });
    expect(store.active).toBe(false);
    await store.save('site-2');
    expect(t.argsOf('companyWorkflowSet')).toEqual([[DOC, 'site-2']]);
    expect(store.state).toMatchObject({ error: null, preference: { organization_id: ORG.id, site_id: 'site-2' } });
    expect(store.active).toBe(true);
  });

  it('lists nothing and saves nothing while Orvane is not connected', async () => {
    await seed('company-workflow', workflowOf(ORG.id));
    const store = new WorkflowStore(t.backend);
    await store.load({ ...connected, connected: false });
    expect(t.argsOf('orvaneSites')).toEqual([]);
    expect(store.state).toMatchObject({ busy: false, sites: [], selected: 'site-1' });
    expect(store.active).toBe(false);
  });

  it('drops a load overtaken by another document, and a save whose load is gone', async () => {
    const reads = t.defer('companyWorkflowRead');
    const store = new WorkflowStore(t.backend);
    const first = store.load(connected);
    const second = store.load({ ...connected, documentId: 'other.md' });
    reads.calls[1]!.resolve(null);
    await second;
    reads.calls[0]!.resolve(workflowOf(ORG.id, 'site-3'));
    await first;
    expect(store.state).toMatchObject({ preference: null, selected: 'site-1', busy: false });
    expect(t.argsOf('orvaneSites')).toHaveLength(1);
    reads.stop();

    const saves = t.defer('companyWorkflowSet');
    const saving = store.save('site-2');
    void store.load(connected);
    saves.calls[0]!.resolve(workflowOf(ORG.id, 'site-2'));
    await saving;
    expect(store.state.preference).toBeNull();
  });

  it('keeps the stored preference when a save fails', async () => {
    await seed('company-workflow', workflowOf(ORG.id, 'site-1'));
    const store = new WorkflowStore(t.backend);
    await store.load(connected);
    t.queue('companyWorkflowSet', { fail: 'Choose an available site.' }, { fail: '' });
    await store.save('site-2');
    expect(store.state).toMatchObject({ error: 'Choose an available site.', preference: { site_id: 'site-1' }, busy: false });
    await store.save(null);
    expect(store.state.error).toBe(WORKFLOW_NOT_SAVED);
    expect(await t.standalone.companyWorkflowRead(DOC)).toMatchObject({ site_id: 'site-1' });
  });
});

describe('what the frame derives on opening', () => {
  it.each([
    ['no preference', null, null, { brandLoomEnabled: false, saved: false, error: null }],
    ['this organization', brandLoomOf(ORG.id), null, { brandLoomEnabled: true, saved: true, error: null }],
    ['another organization', brandLoomOf('org-1'), null, { brandLoomEnabled: false, error: BRAND_LOOM_OF_OTHER_ORGANIZATION }],
    ['a store error first', brandLoomOf('org-1'), 'Saved Brand Loom preference is unreadable.', { error: 'Saved Brand Loom preference is unreadable.' }],
  ] as const)('with %s', async (_case, brandLoom, brandLoomError, expected) => {
    const check = new ConnectionCheck(t.backend);
    await check.check();
    expect(contextView({ brandLoom, brandLoomError }, check.state)).toMatchObject({
      connected: true,
      checking: false,
      organization: ORG,
      ...expected,
    });
  });

  it('checks again on each opening; a failed check is the error and drops older answers', async () => {
    const statuses = t.defer('orvaneStatus');
    const check = new ConnectionCheck(t.backend);
    const first = check.check();
    expect(contextView({ brandLoom: null, brandLoomError: null }, check.state)).toMatchObject({ checking: true, connected: false });
    const second = check.check();
    statuses.calls[1]!.reject('network down');
    await second;
    statuses.calls[0]!.resolve(connectedStatus());
    await first;
    expect(contextView({ brandLoom: brandLoomOf('org-1'), brandLoomError: null }, check.state)).toMatchObject({
      connected: false,
      checking: false,
      error: CONNECTION_NOT_CHECKED,
    });
  });
});

describe('the panel', () => {
  const root = screenRoot();

  async function show(view: { brandLoom?: BrandLoomPreference | null }) {
    const store = new CanvasStore(t.backend, DOC, VAULT);
    if (view.brandLoom !== undefined) await seed('brand-loom', view.brandLoom);
    await store.load();
    const check = new ConnectionCheck(t.backend);
    await check.check();
    const workflow = new WorkflowStore(t.backend);
    const draw = () => {
      const derived = contextView(store.brand.state, check.state);
      render(
        <ContextPanel
          store={store}
          workflow={workflow}
          {...derived}
          busy={store.brand.brandLoomBusy}
          onChange={async (enabled) => {
            const saved = await store.brand.set(enabled);
            act(draw);
            return saved;
          }}
          onClose={() => undefined}
        />,
        root(),
      );
    };
    await act(async () => {
      draw();
      await workflow.load({ documentId: DOC, organizationId: ORG.id, connected: true });
    });
    return { store, workflow };
  }

  const alert = () => root().querySelector('[role="alert"]')?.textContent ?? null;
  const box = (label: string) =>
    [...root().querySelectorAll('label')].find((l) => l.textContent?.includes(label))!.querySelector('input')!;

  it('shows a Brand Loom choice of another organization unchecked, and checking it saves it for this one', async () => {
    const { store } = await show({ brandLoom: brandLoomOf('org-1') });
    const brand = box('Brand Loom');
    expect(brand.checked).toBe(false);
    expect(brand.disabled).toBe(false);
    expect(root().querySelector('[role="alert"]')?.textContent).toBe(BRAND_LOOM_OF_OTHER_ORGANIZATION);
    expect(root().textContent).toContain('Let the agent search Lovelace Press knowledge when answering a request.');
    // A refused save leaves the box as it was and says why, or gives the panel's own text.
    t.queue('brandLoomSet', { fail: 'Reconnect Orvane with brand context access.' }, { fail: '' });
    await act(async () => brand.click());
    await vi.waitFor(() => expect(alert()).toBe('Reconnect Orvane with brand context access.'));
    expect(brand.checked).toBe(false);
    await act(async () => box('Brand Loom').click());
    await vi.waitFor(() => expect(alert()).toBe(BRAND_LOOM_NOT_UPDATED));

    await act(async () => box('Brand Loom').click());
    expect(t.argsOf('brandLoomSet')).toEqual([[DOC, true], [DOC, true], [DOC, true]]);
    await vi.waitFor(() => expect(box('Brand Loom').checked).toBe(true));
    expect(store.brand.brandLoom?.organization_id).toBe(ORG.id);
    expect(alert()).toBeNull();
  });

  it('offers no website without sites and keeps the workflow box disabled', async () => {
    t.queue('orvaneSites', { reply: { sites: [], next_cursor: null } });
    await show({});
    const select = root().querySelector('select')!;
    expect([...select.options].map((o) => o.textContent)).toEqual(['No connected websites available']);
    expect(select.disabled).toBe(true);
    expect(box('Company article workflow').disabled).toBe(true);
  });
});

describe('the frame’s document context', () => {
  it('follows the document on screen and tells of its file count', async () => {
    const frame = new FrameStore({ backend: t.backend, insideShell: false, features: appFeatures(t.backend) });
    const part = contextFramePart(frame.host(t.backend), frame.shared(CANVASES), () => frame.shared(SHOWN_CONTEXT)?.() ?? null);
    expect(part.available()).toBe(false);
    let told = 0;
    const stop = part.subscribe(() => told++);
    await t.standalone.writeDoc('notes.md', '# Notes\n');
    await t.standalone.writeDoc('other.md', '# Other\n');
    await frame.controller.openVault(VAULT);
    await frame.files.openDocument('notes.md');
    const store = part.store()!;
    expect(store.docId).toBe('notes.md');
    await store.load();
    told = 0;
    expect(await store.references.attach(DOCUMENT_CONTEXT, new File(['hello'], 'brief.txt', { type: 'text/plain' }))).not.toBeNull();
    expect(part.fileCount()).toBe(1);
    expect(told).toBeGreaterThan(0);

    await frame.files.openDocument('other.md');
    expect(part.store()!.docId).toBe('other.md');
    expect(part.fileCount()).toBe(0);
    stop();
    told = 0;
    await store.references.attach(DOCUMENT_CONTEXT, new File(['more'], 'more.txt', { type: 'text/plain' }));
    expect(told).toBe(0);
  });
});
