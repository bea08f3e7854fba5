import { beforeEach, describe, expect, it } from 'vitest';
import type { WebsitePage } from '../backend/types';
import { scriptedBackend, type ScriptedBackend } from '../testing/scriptedBackend';
import { until } from '../testing/until';
import { pageHtml, storedPage as storedPageIn } from '../testing/websitePages';
import { editTarget } from './model';
import { STATUS_RECOVERED, STATUS_SAVED, STRUCTURE_STALE, WebsiteStore, WORKSPACE_CHANGED } from './store';

const VAULT = '~/Quillo';

let t: ScriptedBackend;
let vault: string | null;

function newStore(): WebsiteStore {
  return new WebsiteStore({ backend: t.backend, vaultPath: () => vault });
}

const storedPage = (html: string) => storedPageIn(t, VAULT, html);

// Types into the open page's draft: the first heading's text replaced.
function typeHeading(store: WebsiteStore, text: string): void {
  const session = store.session!;
  session.edit(session.buffer.replace(/(<h1[^>]*>)[^<]*/, `$1${text}`));
}

beforeEach(async () => {
  t = scriptedBackend();
  vault = VAULT;
  await t.backend.openVault(VAULT);
});

describe('WebsiteStore saving', () => {
  it('saves a new page, skips a save with nothing changed, and saves typing with the next revision', async () => {
    const store = newStore();
    const page = await store.capture.createPage();
    expect(store.state).toMatchObject({ persistedRevision: 0, status: STATUS_SAVED, saveError: null });
    expect(store.state.inventory.map((s) => s.id)).toEqual([page.id]);
    expect((await t.standalone.websiteRead(page.id)).title).toBe('Untitled page');
    const before = t.calls.length;
    await store.save();
    expect(t.calls.slice(before).filter((c) => c.op === 'websiteSave' || c.op === 'writeDoc')).toEqual([]);

    typeHeading(store, 'Spring sale');
    await store.save();
    const stored = await t.standalone.websiteRead(page.id);
    expect(stored.draft_revision).toBe(1);
    expect(stored.draft_html).toContain('Spring sale');
    expect(await t.disk(page.doc_id)).toBe(stored.draft_html);
    expect(store.state).toMatchObject({ persistedRevision: 1, status: STATUS_SAVED });
    expect(store.savedLocally).toBe(true);
  });

  it('sends what typing changed and names the large members it left as they were stored', async () => {
    const store = newStore();
    const page = await store.capture.createPage();
    for (const text of ['Spring sale', 'Summer sale']) {
      const before = store.page!;
      typeHeading(store, text);
      await store.save();
      const [sent, , , unchanged = []] = t.argsOf('websiteSave').at(-1)!;
      expect(unchanged).toContain('targets');
      expect(unchanged).not.toContain('draft_html');
      for (const name of unchanged) expect(sent).not.toHaveProperty(name);
      expect(sent.draft_html).toContain(text);
      // The page keeps the members the save left out as the objects it had.
      expect(store.page!.targets).toBe(before.targets);
      expect(await t.standalone.websiteRead(page.id)).toEqual(store.page);
    }
    expect(store.state).toMatchObject({ persistedRevision: 2, status: STATUS_SAVED });
  });

  it('shows a refused save as the back end says and keeps the saved revision', async () => {
    const store = newStore();
    const page = await store.capture.createPage();
    // Saved elsewhere meanwhile.
    await t.standalone.websiteSave({ ...(await t.standalone.websiteRead(page.id)), draft_revision: 1 }, 0, VAULT);
    typeHeading(store, 'Mine');
    await expect(store.save()).rejects.toThrow('Website revision conflict; reopen the page');
    expect(store.state).toMatchObject({
      persistedRevision: 0,
      saveError: 'Website revision conflict; reopen the page',
      status: 'Save failed',
    });
    expect(store.page!.draft_html).toContain('Mine');
  });

  it('runs saves in call order while the first is held', async () => {
    const store = newStore();
    await store.capture.createPage();
    const saves = t.defer('websiteSave');
    typeHeading(store, 'One');
    const first = store.save();
    const second = store.save(true);
    await until(() => saves.calls.length === 1);
    for (let i = 0; i < 100; i++) await Promise.resolve();
    expect(saves.calls).toHaveLength(1);
    expect(saves.calls[0]!.args[1]).toBe(0);
    saves.calls[0]!.pass();
    await first;
    await until(() => saves.calls.length === 2);
    expect(saves.calls[1]!.args[1]).toBe(1);
    saves.calls[1]!.pass();
    await second;
    expect(store.state.saving).toBe(false);
  });

  it("saves typing that reached the draft while the draft's own save ran, then the page", async () => {
    const store = newStore();
    const page = await store.capture.createPage();
    typeHeading(store, 'One');
    const release = t.hold('writeDoc');
    const writes = t.calls.filter((c) => c.op === 'writeDoc').length;
    const saved = store.save();
    await until(() => t.calls.filter((c) => c.op === 'writeDoc').length > writes);
    typeHeading(store, 'Two');
    release();
    await saved;
    expect(store.state).toMatchObject({ saveError: null, status: STATUS_SAVED });
    expect((await t.standalone.websiteRead(page.id)).draft_html).toContain('Two');
    expect(await t.disk(page.doc_id)).toContain('Two');
  });

  it('refuses every step once the vault was switched', async () => {
    const store = newStore();
    const page = await store.capture.createPage();
    vault = '~/Other';
    const steps: [string, () => Promise<unknown>][] = [
      ['refresh', () => store.refresh()],
      ['open', () => store.open(page.id)],
      ['save', () => store.save(true)],
      ['commitStructure', () => store.commitStructure(page)],
      ['createPage', () => store.capture.createPage()],
      ['captureAssets', () => store.capture.captureAssets(async () => undefined)],
    ];
    for (const [, step] of steps) await expect(step()).rejects.toThrow(WORKSPACE_CHANGED);
    expect(t.callsOf('websiteSave').length).toBe(1);
  });
});

describe('WebsiteStore switching pages', () => {
  it('saves the open page before opening another', async () => {
    const store = newStore();
    const first = await store.capture.createPage();
    const second = await storedPage(pageHtml('<h1>Other</h1>'));
    typeHeading(store, 'Unsaved words');
    await store.open(second.id);
    expect((await t.standalone.websiteRead(first.id)).draft_html).toContain('Unsaved words');
    expect(store.page!.id).toBe(second.id);
    expect(store.session!.id).toBe(second.doc_id);
  });

  it('keeps the open page when its save fails, closing the new session', async () => {
    const store = newStore();
    const first = await store.capture.createPage();
    const firstSession = store.session!;
    const second = await storedPage(pageHtml('<h1>Other</h1>'));
    typeHeading(store, 'Unsaved words');
    t.failing.websiteSave = 'Website record too large';
    await expect(store.open(second.id)).rejects.toThrow('Website record too large');
    expect(store.page!.id).toBe(first.id);
    expect(store.session).toBe(firstSession);
    expect(firstSession.disposed).toBe(false);
    expect(store.state.saveError).toBe('Website record too large');
  });
});

describe('WebsiteStore structure commits', () => {
  // The open page with its heading moved into a structural copy, one revision ahead.
  function nextOf(page: WebsitePage): WebsitePage {
    const edited = editTarget(page, page.targets[0]!.id, 'Restructured');
    return { ...edited, draft_source_html: page.original_html.replace('<section>', '<section class="x">') };
  }

  it('takes a save that failed after writing as done when the stored page reads back equal', async () => {
    const store = newStore();
    await store.capture.createPage();
    const oldSession = store.session!;
    const saves = t.defer('websiteSave');
    const commit = store.commitStructure(nextOf(store.page!));
    await until(() => saves.calls.length === 1);
    const [page, revision, expected] = saves.calls[0]!.args;
    await t.standalone.websiteSave(page, revision, expected);
    saves.calls[0]!.reject('disk full');
    saves.stop();
    await commit;
    expect(store.state).toMatchObject({ status: STATUS_RECOVERED, persistedRevision: 1, saveError: null });
    expect(oldSession.disposed).toBe(true);
    expect(store.session!.buffer).toBe(store.page!.draft_html);
    expect(store.page!.draft_html).toContain('Restructured');
  });

  it('passes the failure on when the stored page differs, and refuses a page not one revision ahead', async () => {
    const store = newStore();
    await store.capture.createPage();
    const session = store.session!;
    t.queue('websiteSave', { fail: 'disk full' });
    await expect(store.commitStructure(nextOf(store.page!))).rejects.toBe('disk full');
    expect(store.state).toMatchObject({ saveError: 'disk full', persistedRevision: 0, replacing: false });
    expect(store.session).toBe(session);

    const skipping = { ...nextOf(store.page!), draft_revision: store.page!.draft_revision + 2 };
    await expect(store.commitStructure(skipping)).rejects.toThrow(STRUCTURE_STALE);
  });
});
