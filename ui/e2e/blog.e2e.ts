// The blog import dialog on the stand-alone back end, which refuses to fetch pages.
import { afterEach, beforeEach, describe, expect, inject, it } from 'vitest';
import { openApp, type Browser } from './browser.ts';
import { openSampleVault, type StandalonePage } from './documents.ts';

let browser: Browser;

beforeEach(async () => {
  browser = await openApp(inject('baseUrl'));
});

afterEach(async () => {
  await browser?.close();
});

describe('the blog import dialog', () => {
  it('opens from the open choice with the field focused and shows the offline refusal', async () => {
    const page = browser.page;
    await openSampleVault(page);
    await page.keyboard.press('Control+o');
    await page.getByRole('button', { name: /Import a blog from URL/ }).click();
    const dialog = page.getByRole('dialog', { name: 'Bring in a blog post' });
    await dialog.waitFor();
    const focusedId = () => page.evaluate(() => document.activeElement?.id);
    await expect.poll(focusedId).toBe('blog-import-url');

    await page.keyboard.type('blog.example.com/post');
    await dialog.getByRole('button', { name: 'Import blog' }).click();
    await dialog
      .getByRole('alert')
      .filter({ hasText: 'URL fetching is unavailable in the offline platform. Import an HTML file.' })
      .waitFor();
    const docs = await page.evaluate(async () =>
      (await (window as unknown as StandalonePage).__QUILLO_STANDALONE__.openVault('~/Quillo')).map((doc) => doc.id),
    );
    expect(docs).toEqual(['welcome.md']);

    // Tab stays inside; Escape closes the dialog when nothing runs.
    for (let i = 0; i < 6; i++) await page.keyboard.press('Tab');
    expect(await page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]'))).toBe(true);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });
});
