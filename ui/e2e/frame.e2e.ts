// The application frame on the stand-alone back end: first launch, the top bar, the
// palette and the dialogs.
import { afterEach, beforeEach, describe, expect, inject, it } from 'vitest';
import { openApp, type Browser } from './browser.ts';
import { diskText, openSampleVault } from './documents.ts';

let browser: Browser;

beforeEach(async () => {
  browser = await openApp(inject('baseUrl'), { clock: true });
});

afterEach(async () => {
  await browser?.close();
});

const options = () => browser.page.getByRole('option');
const optionIds = () => options().evaluateAll((items) => items.map((item) => item.getAttribute('data-id')));

async function query(text: string): Promise<void> {
  await browser.page.getByRole('combobox').fill(text);
}

describe('the application frame', () => {
  it('opens the sample vault from the first launch, with the top bar shown near the top edge', async () => {
    const page = browser.page;
    const start = page.getByRole('region', { name: 'Start' });
    expect(await start.locator('.first-hint').textContent()).toBe('Everything you write stays in one folder on this machine.');
    expect(await start.locator('.key-hint').allTextContents()).toEqual(['Ctrl+KCommands', 'Ctrl+1Write', 'Ctrl+2Augmented']);

    await openSampleVault(page);
    expect(await page.locator('[data-document="welcome.md"] .ProseMirror').textContent()).toBe('WelcomeFake vault.');
    expect(await page.evaluate(() => localStorage.getItem('quillo.lastVault'))).toBe('~/Quillo');
    await page.getByRole('status', { name: 'All changes saved' }).waitFor();
    expect(await page.locator('.status-footer').textContent()).toBe('3 words · 1 min');

    const bar = page.locator('.top-bar');
    const shown = () => bar.evaluate((element) => !element.hasAttribute('inert') && element.classList.contains('is-revealed'));
    await page.mouse.move(400, 300);
    await expect.poll(shown).toBe(false);
    // It shows where it stands: from the moment it is revealed, each control is where it
    // stays, so a click aimed at one while the bar appears lands on it.
    type Watched = Window & { revealedAt?: Promise<number[]> };
    await page.evaluate(() => {
      const element = document.querySelector('.top-bar')!;
      (window as Watched).revealedAt = new Promise((resolve) =>
        new MutationObserver((_changes, observer) => {
          if (!element.classList.contains('is-revealed')) return;
          observer.disconnect();
          const box = element.querySelector('[aria-label="New document"]')!.getBoundingClientRect();
          resolve([box.x, box.y]);
        }).observe(element, { attributes: true, attributeFilter: ['class'] }),
      );
    });
    await page.mouse.move(400, 4);
    await expect.poll(shown).toBe(true);
    await bar.evaluate((element) => Promise.all(element.getAnimations().map((animation) => animation.finished)));
    const settled = (await bar.getByRole('button', { name: 'New document' }).boundingBox())!;
    expect(await page.evaluate(() => (window as Watched).revealedAt)).toEqual([settled.x, settled.y]);
    expect(await bar.locator('.top-bar-title').textContent()).toBe('Welcome');
    expect(await bar.getByRole('button', { name: 'New document' }).getAttribute('title')).toBe('New document (Ctrl+N)');
    await page.mouse.move(400, 40);
    await page.clock.runFor(100);
    expect(await shown()).toBe(true);
    await page.mouse.move(400, 60);
    await expect.poll(shown).toBe(false);

    // The augmented mode keeps it shown and puts the canvas beside the document.
    await page.keyboard.press('Control+2');
    await expect.poll(shown).toBe(true);
    expect(await bar.getByRole('button', { name: 'Augmented' }).getAttribute('aria-pressed')).toBe('true');
    expect(await page.locator('.canvas-caption').textContent()).toBe('0 frames · pan to explore');
    expect(await page.locator('.status-footer').count()).toBe(0);
    expect(browser.errors).toEqual([]);
  });

  it('creates an HTML document from the palette, titled with the query', async () => {
    const page = browser.page;
    await openSampleVault(page);
    await page.keyboard.press('Control+k');
    await query('New HTML');
    await expect.poll(optionIds).toEqual(['new-html-doc']);
    await page.keyboard.press('Enter');
    await page.locator('[data-document="new-html.html"] .ProseMirror h1').waitFor();
    expect(await page.locator('[data-document="new-html.html"] .ProseMirror h1').textContent()).toBe('New HTML');
    expect(await page.getByRole('dialog').count()).toBe(0);
    expect(await diskText(page, 'new-html.html')).toBe(
      '<!doctype html><html><head><meta charset="utf-8"><title>New HTML</title></head><body><h1>New HTML</h1></body></html>',
    );
    expect(browser.errors).toEqual([]);
  });

  it('lists only commands for a one-letter query, and documents found for longer ones', async () => {
    const page = browser.page;
    await openSampleVault(page);
    await page.keyboard.press('Control+k');
    const palette = page.getByRole('dialog', { name: 'Commands' });
    expect(await page.getByRole('combobox').getAttribute('placeholder')).toBe('Search documents, run a command…');
    await query('w');
    // Time for a search to answer, were one made.
    await page.clock.runFor(200);
    expect(await optionIds()).toEqual([
      'new-doc',
      'new-html-doc',
      'import-docx',
      'export-docx',
      'mode-write',
      'mode-augmented',
      'toggle-typewriter',
      'review',
    ]);
    await query('we');
    await expect.poll(optionIds).toEqual(['open:welcome.md']);
    expect(await options().first().textContent()).toBe('Open Welcomewelcome.md');
    await query('zzz');
    await palette.getByText('Nothing matches.').waitFor();

    // Arrows wrap around, Enter runs the active row and the palette closes.
    await query('mode');
    await page.keyboard.press('ArrowUp');
    await expect.poll(() => palette.locator('[aria-selected="true"]').getAttribute('data-id')).toBe('mode-augmented');
    await page.keyboard.press('Enter');
    await palette.waitFor({ state: 'detached' });
    await page.locator('.frame-canvas').waitFor();
    expect(browser.errors).toEqual([]);
  });

  it('never shows two dialogs at once, and gives focus back when one closes', async () => {
    const page = browser.page;
    await openSampleVault(page);
    await page.locator('.ProseMirror p').click();
    const dialogs = () =>
      page
        .getByRole('dialog')
        .evaluateAll((all) =>
          all.map((d) => d.getAttribute('aria-label') ?? document.getElementById(d.getAttribute('aria-labelledby') ?? '')?.textContent),
        );

    await page.keyboard.press('Control+k');
    await expect.poll(dialogs).toEqual(['Commands']);
    await page.keyboard.press('Control+o');
    await expect.poll(dialogs).toEqual(['Open document']);
    await page.getByRole('button', { name: /Import a blog from URL/ }).click();
    await expect.poll(dialogs).toEqual(['Bring in a blog post']);
    await page.keyboard.press('Control+k');
    await expect.poll(dialogs).toEqual(['Commands']);
    await page.keyboard.press('Escape');
    await expect.poll(dialogs).toEqual([]);

    // Tab stays inside the open choice; Escape closes it and focus returns to the editor.
    await page.locator('.ProseMirror p').click();
    await page.keyboard.press('Control+o');
    const choice = page.getByRole('dialog');
    const focused = () => page.evaluate(() => document.activeElement?.querySelector('.choice-title')?.textContent ?? '');
    await expect.poll(focused).toBe('Choose a file');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    expect(await focused()).toBe('');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Close open document');
    await page.keyboard.press('Escape');
    await choice.waitFor({ state: 'detached' });
    expect(await page.evaluate(() => document.activeElement?.classList.contains('ProseMirror'))).toBe(true);

    // A press outside closes the palette; choosing a file says where dialogs are.
    await page.keyboard.press('Control+k');
    await page.mouse.click(20, 600);
    await expect.poll(dialogs).toEqual([]);
    await page.keyboard.press('Control+o');
    await page.getByRole('button', { name: /Choose a file/ }).click();
    await expect.poll(dialogs).toEqual([]);
    await page.getByRole('alert').filter({ hasText: 'File dialogs are available in the Quillo desktop app.' }).waitFor();

    // Panels opened from the editor close with Escape too, though the editor keeps Escape
    // to itself.
    await page.locator('.ProseMirror p').click();
    await page.keyboard.press('Control+,');
    const settings = page.getByRole('complementary', { name: 'Settings' });
    await settings.waitFor();
    await page.keyboard.press('Escape');
    await settings.waitFor({ state: 'detached' });
    expect(await page.evaluate(() => document.activeElement?.classList.contains('ProseMirror'))).toBe(true);
    expect(browser.errors).toEqual([]);
  });
});
