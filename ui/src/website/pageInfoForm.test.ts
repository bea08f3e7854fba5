import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedBackend, type ScriptedBackend } from '../testing/scriptedBackend';
import { openWorkspace } from '../testing/websiteWorkspace';
import { until } from '../testing/until';
import { changedMeanwhile, readMetadata } from './pageInfo';
import {
  FOOTER_DRAFT,
  FOOTER_SAVED,
  FOOTER_SUFFIX,
  FOOTER_UNSAVED,
  ERROR_SUFFIX,
  IMAGE_FETCH_DELAY_MS,
  LOCAL_PAGE,
  NO_DESCRIPTION,
  NO_SEO_TITLE,
  NO_TITLE,
  previewsOf,
} from './pageInfoForm';
import { emptyMetadata } from './pageInfo';

let t: ScriptedBackend;

const PNG = btoa(String.fromCharCode(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3));

beforeEach(() => {
  vi.useFakeTimers();
  t = scriptedBackend();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('saving page information', () => {
  it('writes the changes into the saved page, and undo takes them back', async () => {
    const controller = await openWorkspace(t);
    const form = controller.pageInfo.form!;
    const before = controller.store.page!;
    expect(form.footer).toBe(FOOTER_DRAFT + FOOTER_SUFFIX);
    form.set('description', 'About us');
    form.set('title', 'Home');
    expect(form.dirty).toBe(true);
    expect(form.footer).toBe(FOOTER_UNSAVED + FOOTER_SUFFIX);
    // A second call while the first runs shares it.
    const first = form.save();
    expect(form.save()).toBe(first);
    await first;
    expect(t.timesOf('websiteSave', 0)).toHaveLength(1);
    const stored = await t.standalone.websiteRead(before.id);
    expect(readMetadata(stored)).toMatchObject({ description: 'About us', title: 'Home' });
    expect(stored.title).toBe('Home');
    expect(stored.draft_source_html).toBe(
      before.original_html
        .replace('<head>', '<head><meta name="description" content="About us">')
        .replace('<title>Untitled page</title>', '<title>Home</title>'),
    );
    expect(form.dirty).toBe(false);
    expect(form.footer).toBe(FOOTER_SAVED + FOOTER_SUFFIX);

    await controller.edits.undo();
    expect(controller.store.state.error).toBeNull();
    expect(readMetadata(await t.standalone.websiteRead(before.id)).description).toBe('');
    expect(form.state.values.description).toBe('');
    controller.dispose();
  });

  it('counts as saved as soon as the record holds its text, while the draft is still read again', async () => {
    const controller = await openWorkspace(t);
    const form = controller.pageInfo.form!;
    const pageId = controller.store.page!.id;
    form.set('title', 'Home');
    // The draft's reading again after the record is written waits for the test.
    const reads = t.defer('readDoc');
    const saving = form.save();
    let passed = 0;
    const written = () => t.callsOf('websiteSave').length === 1;
    await until(() => {
      while (!written() && passed < reads.calls.length) reads.calls[passed++]!.pass();
      return written() && reads.calls.length > passed;
    });
    expect(readMetadata(await t.standalone.websiteRead(pageId)).title).toBe('Home');
    expect(form.footer).toBe(FOOTER_SAVED + FOOTER_SUFFIX);
    // What is typed meanwhile is not in the record.
    form.set('title', 'Home page');
    expect(form.footer).toBe(FOOTER_UNSAVED + FOOTER_SUFFIX);
    form.set('title', 'Home');
    while (passed < reads.calls.length) reads.calls[passed++]!.pass();
    await saving;
    expect(form.footer).toBe(FOOTER_SAVED + FOOTER_SUFFIX);
    controller.dispose();
  });

  it('refuses a field changed elsewhere meanwhile, keeping the edits; untouched fields follow', async () => {
    const controller = await openWorkspace(t);
    const form = controller.pageInfo.form!;
    const pageId = controller.store.page!.id;
    form.set('description', 'Mine');
    const fresh = readMetadata(controller.store.page!);
    await controller.pageInfo.save(pageId, { description: 'Theirs', author: 'Them' }, fresh);
    // The author was untouched here: it follows the page.
    expect(form.state.values.author).toBe('Them');
    const source = controller.store.page!.draft_source_html;
    await expect(form.save()).rejects.toThrow(changedMeanwhile('Meta description'));
    expect(form.state.values.description).toBe('Mine');
    expect(form.footer).toBe(changedMeanwhile('Meta description') + ERROR_SUFFIX);
    expect(controller.store.page!.draft_source_html).toBe(source);
    // Reset loads the latest details, and then the save goes through.
    form.reset();
    form.set('description', 'Mine again');
    await form.save();
    expect(readMetadata(controller.store.page!).description).toBe('Mine again');
    controller.dispose();
  });

  it('is saved by the workspace before other work', async () => {
    const controller = await openWorkspace(t);
    controller.pageInfo.form!.set('keywords', 'a, b');
    expect(await controller.work.flush()).toBe(true);
    expect(readMetadata(await t.standalone.websiteRead(controller.store.page!.id)).keywords).toBe('a, b');
    expect(controller.pageInfo.form!.dirty).toBe(false);
    controller.dispose();
  });
});

describe('the Open Graph image preview', () => {
  it('fetches the address 400 ms after the last change, once, and shows only images', async () => {
    const controller = await openWorkspace(t);
    const form = controller.pageInfo.form!;
    t.standalone.putWebsiteAsset('https://cdn.example.com/a.png', { mime_type: 'image/png', data_base64: PNG });
    t.standalone.putWebsiteAsset('https://cdn.example.com/a.css', { mime_type: 'text/css', data_base64: btoa('p{}') });
    form.setShown(true);
    expect(form.state.image.state).toBe('none');
    form.set('ogImage', 'https://cdn.example.com/a.p');
    form.set('ogImage', 'https://cdn.example.com/a.png');
    expect(form.state.image.state).toBe('loading');
    await vi.advanceTimersByTimeAsync(IMAGE_FETCH_DELAY_MS);
    expect(form.state.image).toEqual({ state: 'shown', dataUrl: `data:image/png;base64,${PNG}` });
    expect(t.calls.filter((call) => call.op === 'websiteAssetFetch')).toHaveLength(1);

    form.set('ogImage', 'https://cdn.example.com/a.css');
    await vi.advanceTimersByTimeAsync(IMAGE_FETCH_DELAY_MS);
    expect(form.state.image.state).toBe('unavailable');
    form.set('ogImage', 'https://cdn.example.com/a.png');
    expect(form.state.image.state).toBe('shown');
    expect(t.calls.filter((call) => call.op === 'websiteAssetFetch')).toHaveLength(2);
    controller.dispose();
  });

  it('takes the image from the design package first, and fetches nothing while hidden', async () => {
    const controller = await openWorkspace(t);
    const page = controller.store.page!;
    const url = 'https://cdn.example.com/kept.png';
    const dataUrl = `data:image/png;base64,${PNG}`;
    (page as { design?: unknown }).design = {
      version: 1,
      captured_at: 0,
      assets: [{ url, mime_type: 'image/png', data_url: dataUrl }],
      stylesheets: [],
      warnings: [],
    };
    const form = controller.pageInfo.form!;
    form.set('ogImage', 'https://cdn.example.com/other.png');
    await vi.advanceTimersByTimeAsync(IMAGE_FETCH_DELAY_MS);
    expect(form.state.image.state).toBe('none');
    form.set('ogImage', url);
    form.setShown(true);
    expect(form.state.image).toEqual({ state: 'shown', dataUrl });
    expect(t.calls.filter((call) => call.op === 'websiteAssetFetch')).toHaveLength(0);
    controller.dispose();
  });
});

describe('the previews', () => {
  const PAGE = 'https://example.com/blog/post';
  it.each([
    [
      'falls back everywhere on an empty form',
      {},
      { host: 'example.com', address: PAGE, title: NO_SEO_TITLE, description: NO_DESCRIPTION },
      { host: 'example.com', title: NO_TITLE, description: '', urlHost: 'example.com' },
    ],
    [
      'uses the site name, the canonical and Open Graph addresses, and the SEO texts',
      { title: 'T', description: 'D', canonical: '/c', ogUrl: 'https://share.example.org/x', ogSiteName: 'Site' },
      { host: 'Site', address: 'https://example.com/c', title: 'T', description: 'D' },
      { host: 'Site', title: 'T', description: 'D', urlHost: 'share.example.org' },
    ],
    [
      'shows an unsafe address as the page itself',
      { canonical: 'javascript:alert(1)', ogTitle: 'O' },
      { host: 'example.com', address: PAGE },
      { title: 'O', urlHost: 'example.com' },
    ],
  ])('%s', (_name, values, search, sharing) => {
    const previews = previewsOf({ ...emptyMetadata(), ...values }, PAGE);
    expect(previews.search).toMatchObject(search);
    expect(previews.sharing).toMatchObject(sharing);
  });

  it('names a page imported from a file a local page', () => {
    const local = 'https://local-import.quillo.invalid/page.html';
    expect(previewsOf(emptyMetadata(), local).search.host).toBe(LOCAL_PAGE);
  });
});
