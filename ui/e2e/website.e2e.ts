// The website workspace on the stand-alone back end: a new page edited and undone in the
// Text view, imports from a file and from an address, a draft changed on disk, and the
// frame's New, Open and mode keys while the workspace is shown.
import { afterEach, beforeEach, describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openApp, type Browser } from './browser.ts';
import { openSampleVault, type StandalonePage } from './documents.ts';
import { enterWebsite, heading, pauseClock, SETTLE, stateText, storedPages, textView, workspace } from './website.ts';

let browser: Browser;

beforeEach(async () => {
  browser = await openApp(inject('baseUrl'), { clock: true });
  await openSampleVault(browser.page);
});

afterEach(async () => {
  await browser?.close();
});

async function newPage(page: Page): Promise<void> {
  await workspace(page).getByRole('button', { name: 'New page' }).click();
  await page.locator('.website-design-frame').waitFor();
  await textView(page);
  await heading(page).waitFor();
  await expect.poll(() => stateText(page), SETTLE).toBe('Saved locally');
}

describe('the website workspace', () => {
  it('edits a new page in the Text view, saves it and undoes the edit', async () => {
    const page = browser.page;
    await enterWebsite(page);
    await workspace(page).getByRole('heading', { name: 'Work on a website page' }).waitFor();
    await newPage(page);
    const undo = page.getByRole('button', { name: 'Undo page change' });
    expect(await undo.getAttribute('title')).toBe('Undo (Ctrl+Z)');

    await heading(page).click();
    await page.keyboard.press('End');
    await page.keyboard.type(' today');
    await expect.poll(() => stateText(page), SETTLE).toBe('Saved locally');
    await expect.poll(async () => (await storedPages(page))[0]!.draft_html).toContain('Untitled page today');

    await undo.click();
    await expect.poll(() => heading(page).textContent()).toBe('Untitled page');
    await expect.poll(async () => (await storedPages(page))[0]!.draft_html).not.toContain('today');
    await expect.poll(() => stateText(page), SETTLE).toBe('Saved locally');

    // The Canvas tab shows the canvas of the page's draft document.
    await page.getByRole('tab', { name: 'Canvas' }).click();
    await page.locator('.website-side .canvas-screen .canvas-empty').waitFor();
    expect(browser.errors).toEqual([]);
  });

  it('imports an HTML file as a page with its title, and shows a refused address as the import error', async () => {
    const page = browser.page;
    await enterWebsite(page);
    await workspace(page)
      .getByLabel('HTML file')
      .setInputFiles({
        name: 'shop.html',
        mimeType: 'text/html',
        buffer: Buffer.from(
          '<html><head><title>Corner Shop</title><style>h1{color:#333}</style></head>' +
            '<body><h1 style="letter-spacing:1px">Fresh bread</h1><p>Every morning.</p></body></html>',
        ),
      });
    await expect.poll(() => page.locator('.website-pages-button').textContent()).toBe('Corner Shop');
    await expect.poll(() => heading(page).textContent()).toBe('Fresh bread');
    await expect.poll(() => stateText(page), SETTLE).toBe('Saved locally');
    const [stored] = await storedPages(page);
    expect(stored!.title).toBe('Corner Shop');
    expect(stored!.design!.stylesheets.map((sheet) => sheet.url)).toEqual(['quillo-inline:0']);

    await page.locator('.website-pages-button').click();
    const chooser = page.getByRole('dialog', { name: 'Website pages' });
    await chooser.getByLabel('Page URL').fill('example.com/post');
    await chooser.getByRole('button', { name: 'Import page' }).click();
    await chooser.getByRole('alert').waitFor();
    expect(await chooser.getByRole('alert').textContent()).toBe(
      'URL fetching is unavailable in the offline platform. Import an HTML file.',
    );
    expect(await storedPages(page)).toHaveLength(1);
    await page.keyboard.press('Escape');
    await chooser.waitFor({ state: 'detached' });
    expect(browser.errors).toEqual([]);
  });

  it('raises the conflict banner for a draft changed on disk, keeps mine, and leaves only once saved', async () => {
    const page = browser.page;
    await enterWebsite(page);
    await newPage(page);
    const [created] = await storedPages(page);

    // New and Open offer the page chooser here.
    await page.mouse.move(200, 2);
    await page.getByRole('button', { name: 'New website page' }).click();
    const chooser = page.getByRole('dialog', { name: 'Website pages' });
    await chooser.getByRole('heading', { name: 'Open or add a page' }).waitFor();
    await page.keyboard.press('Escape');
    await chooser.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Open website page' }).click();
    await chooser.waitFor();
    await page.keyboard.press('Escape');

    // On a busy machine the design view may still be taking the page in: the keys go
    // to the heading only once it holds the focus, and the outside change only after
    // the editor has taken them.
    await heading(page).click();
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.closest('.website-editor .ProseMirror') != null))
      .toBe(true);
    await page.keyboard.press('End');
    await pauseClock(page);
    await page.keyboard.type(' mine');
    await expect.poll(() => heading(page).textContent()).toContain('Untitled page mine');
    // The clock stays still until the banner shows. On a busy machine the draft may have
    // been opened longer than an automatic save's interval ago; the keys' first push then
    // plans a save at once, and moving the clock on would start it, racing the change
    // below. The change on disk takes the keys the editor has not pushed yet itself.
    await page.evaluate(async (id) => {
      const b = (window as unknown as StandalonePage).__QUILLO_STANDALONE__;
      await b.writeDoc(id, '<h1 data-website-target="wt-0-0-0">Theirs</h1>');
      b.emitVaultChanged(id);
    }, created!.doc_id);
    const banner = workspace(page).locator('.website-banner').filter({ has: page.getByRole('button', { name: 'Keep mine' }) });
    await banner.waitFor();
    await page.clock.resume();

    // Leaving needs a saved page.
    await page.keyboard.press('Control+1');
    await page.getByRole('alert').filter({ hasText: 'Resolve the document conflict' }).waitFor();
    expect(await workspace(page).count()).toBe(1);

    await banner.getByRole('button', { name: 'Keep mine' }).click();
    await banner.waitFor({ state: 'detached' });
    await expect.poll(async () => (await storedPages(page))[0]!.draft_html).toContain('Untitled page mine');
    await page.keyboard.press('Control+1');
    await workspace(page).waitFor({ state: 'detached' });
    expect(browser.errors).toEqual([]);
  });
});

describe('page information', () => {
  it('saves a new description into the page source, undoes it, and previews a fetched Open Graph image', async () => {
    const page = browser.page;
    await enterWebsite(page);
    await newPage(page);
    await page.getByRole('button', { name: 'Page actions' }).click();
    await page.getByRole('menuitem', { name: 'Page information…' }).click();
    const form = page.getByRole('region', { name: 'Page information' });
    await form.getByRole('textbox', { name: 'Meta description' }).fill('What we <offer>');
    await form.getByRole('button', { name: 'Save page details' }).click();
    await expect
      .poll(() => form.getByRole('status').textContent())
      .toBe('Page details saved locally. Edits stay in your local draft.');
    const meta = '<meta name="description" content="What we &lt;offer&gt;">';
    await expect.poll(async () => (await storedPages(page))[0]!.draft_source_html).toContain(meta);

    await form.getByRole('button', { name: 'Close page information' }).click();
    await page.getByRole('button', { name: 'Undo page change' }).click();
    await expect.poll(async () => (await storedPages(page))[0]!.draft_source_html ?? '').not.toContain(meta);

    const png = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
    await page.evaluate((data) => {
      (window as unknown as StandalonePage).__QUILLO_STANDALONE__.putWebsiteAsset('https://cdn.example.com/share.png', {
        mime_type: 'image/png',
        data_base64: data,
      });
    }, png);
    await page.getByRole('button', { name: 'Page actions' }).click();
    await page.getByRole('menuitem', { name: 'Page information…' }).click();
    await expect.poll(() => form.getByRole('textbox', { name: 'Meta description' }).inputValue()).toBe('');
    await form.getByRole('textbox', { name: 'Open Graph image URL' }).fill('https://cdn.example.com/share.png');
    const image = form.getByRole('img', { name: 'Open Graph preview image' });
    await image.waitFor();
    expect(await image.getAttribute('src')).toBe(`data:image/png;base64,${png}`);
    expect(browser.errors).toEqual([]);
  });
});
