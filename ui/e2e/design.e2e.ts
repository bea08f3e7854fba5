// The website workspace's design view on the stand-alone back end: checkpoints while
// typing in the frame, automatic saves, refused messages, pasting, the frame's keys and
// the original view.
import { afterEach, beforeEach, describe, expect, inject, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { openApp, type Browser } from './browser.ts';
import { openSampleVault, type StandalonePage } from './documents.ts';
import { design, enterWebsite, importShop, pauseClock, SETTLE, stateText, storedPages, workspace } from './website.ts';

let browser: Browser;

beforeEach(async () => {
  browser = await openApp(inject('baseUrl'), { clock: true });
  await openSampleVault(browser.page);
});

afterEach(async () => {
  await browser?.close();
});

// The frame's config: its identity.
async function identity(page: Page): Promise<{ token: string; page: string; revision: number }> {
  const text = await design(page).locator('script[type="application/json"]').textContent();
  const { token, page: id, revision } = JSON.parse(text!);
  return { token, page: id, revision };
}

// Counts the workspace's saves by wrapping the stand-alone's websiteSave.
async function countSaves(page: Page): Promise<void> {
  await page.evaluate(() => {
    const b = (window as unknown as StandalonePage).__QUILLO_STANDALONE__;
    const save = b.websiteSave.bind(b);
    const w = window as unknown as { saves: number };
    w.saves = 0;
    b.websiteSave = (...args: Parameters<typeof save>) => {
      w.saves++;
      return save(...args);
    };
  });
}

const saves = (page: Page) => page.evaluate(() => (window as unknown as { saves: number }).saves);
const banner = (page: Page) => workspace(page).locator('.website-banner.is-error');
const draftOf = async (page: Page) => (await storedPages(page))[0]!.draft_html;

// A paste of plain text into the element, as the clipboard would deliver it.
const paste = (target: Locator, text: string) =>
  target.evaluate((element, pasted) => {
    const data = new DataTransfer();
    data.setData('text/plain', pasted);
    element.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);

// Ctrl and a key typed in the frame whose answer replaces the frame's document or removes
// the frame. The keys are let go only once that answer has shown (`settled`): a key-up
// Chromium routes to the frame while its document is being replaced can go unanswered, and
// the press would wait for it for ever.
async function pressHolding(page: Page, key: string, settled: () => Promise<void>): Promise<void> {
  await page.keyboard.down('Control');
  await page.keyboard.down(key);
  await settled();
  await page.keyboard.up(key);
  await page.keyboard.up('Control');
}

// Ctrl+1 or Ctrl+2 typed in the frame, which leaves the workspace.
const pressLeaving = (page: Page, key: '1' | '2') =>
  pressHolding(page, key, () => expect.poll(() => workspace(page).count(), SETTLE).toBe(0));

// Ctrl+S typed in the frame right after typing there: the save applies the typing its
// checkpoint has not taken yet as a new revision of the page, whose document replaces the
// frame's. The keys are held until the page is saved with `text` and shown again (the state
// reads "Saved locally" only once the design view has rendered it).
const pressSaving = (page: Page, text: string) =>
  pressHolding(page, 's', async () => {
    await expect.poll(() => draftOf(page), SETTLE).toContain(text);
    await expect.poll(() => stateText(page), SETTLE).toBe('Saved locally');
  });

// Imports the page from a file and waits for its design to be shown, taking input.
async function importShown(page: Page, name: string, html: string): Promise<void> {
  await enterWebsite(page);
  await workspace(page).getByLabel('HTML file').setInputFiles({ name, mimeType: 'text/html', buffer: Buffer.from(html) });
  await expect.poll(() => stateText(page), SETTLE).toBe('Saved locally');
  const frame = page.locator('iframe[title="Editable website design"]');
  await expect.poll(() => frame.getAttribute('inert'), SETTLE).toBeNull();
}

const TOO_LONG = 'Use one text block of at most 20,000 characters. Shorten the edit or undo it before saving.';

describe('the design view', () => {
  it('checkpoints typing about every 1.5 s without reloading the frame, and saves about every 2 s', async () => {
    const page = browser.page;
    await importShop(page);
    const before = (await storedPages(page))[0]!;
    const first = await identity(page);
    await design(page).locator('html').evaluate(() => ((window as unknown as { mark: number }).mark = 7));
    await countSaves(page);

    const heading = design(page).locator('h1');
    await heading.click();
    await page.keyboard.press('End');
    await pauseClock(page);
    for (let tick = 0; tick < 50; tick++) {
      await page.keyboard.type('a');
      await page.clock.runFor(100);
    }
    const typed = await saves(page);
    await page.clock.resume();

    // Five seconds of typing: three checkpoints and two or three saves.
    const after = await identity(page);
    expect(after.token).toBe(first.token);
    expect(await design(page).locator('html').evaluate(() => (window as unknown as { mark: number }).mark)).toBe(7);
    await expect.poll(async () => (await storedPages(page))[0]!.draft_revision, SETTLE).toBeGreaterThanOrEqual(before.draft_revision + 3);
    expect((await storedPages(page))[0]!.draft_revision).toBeLessThanOrEqual(before.draft_revision + 4);
    expect(typed).toBeGreaterThanOrEqual(2);
    expect(typed).toBeLessThanOrEqual(3);
    await expect.poll(async () => (await storedPages(page))[0]!.draft_html, SETTLE).toContain(`Fresh bread${'a'.repeat(40)}`);
    expect(browser.errors).toEqual([]);
  });

  // As the text editor's typing, the frame's reaches the recovery journal at once after a
  // pause, before any checkpoint puts it in the draft; a quit right after loses nothing.
  it('journals typing in the frame before its checkpoint, as the text editor journals', async () => {
    const page = browser.page;
    await importShop(page);
    const journal = () =>
      page.evaluate(async () =>
        (await (window as unknown as StandalonePage).__QUILLO_STANDALONE__.recoverJournal()).map((entry) => entry.buffer),
      );
    const heading = design(page).locator('h1');
    await heading.click();
    await page.keyboard.press('End');
    await pauseClock(page);
    await page.clock.runFor(2500);
    const revision = (await storedPages(page))[0]!.draft_revision;
    await page.keyboard.type('s');
    await page.clock.runFor(100);
    const entries = await journal();
    expect(entries).toHaveLength(1);
    expect(entries[0]).toContain('Fresh breads');
    // Not applied yet: the checkpoint comes after the pause.
    expect((await storedPages(page))[0]!.draft_revision).toBe(revision);
    await page.clock.resume();
    await expect.poll(async () => (await storedPages(page))[0]!.draft_html, SETTLE).toContain('Fresh breads');
    expect(browser.errors).toEqual([]);
  });

  it('ignores a message with an extra key and one from the top window, and refuses one for an unknown target', async () => {
    const page = browser.page;
    await importShop(page);
    const stamp = await identity(page);
    await design(page)
      .locator('html')
      .evaluate((_, id) => {
        const checkpoint = { ...id, kind: 'checkpoint', request: 'checkpoint-1', target: 'wt-0' };
        parent.postMessage({ ...checkpoint, text: 'Extra key', extra: true }, '*');
        parent.postMessage({ ...checkpoint, target: 'wt-99', text: 'Unknown target' }, '*');
      }, stamp);
    // The checkpoint is answered refused, so the frame never waits on it.
    await expect.poll(() => banner(page).textContent(), SETTLE).toContain(TOO_LONG);
    await banner(page).getByRole('button', { name: 'Undo last edit' }).click();
    await expect.poll(() => banner(page).count(), SETTLE).toBe(0);
    await page.evaluate(
      (id) => window.postMessage({ ...id, kind: 'checkpoint', request: 'checkpoint-1', target: 'wt-0', text: 'From the top' }, '*'),
      stamp,
    );
    // A proper edit after them is applied.
    await design(page)
      .locator('html')
      .evaluate((_, id) => parent.postMessage({ ...id, kind: 'edit', target: 'wt-1', text: 'Every evening.' }, '*'), stamp);
    await expect.poll(() => draftOf(page), SETTLE).toContain('Every evening.');
    const draft = await draftOf(page);
    expect(draft).toContain('Fresh bread');
    for (const refused of ['Extra key', 'Unknown target', 'From the top']) expect(draft).not.toContain(refused);
    expect(await banner(page).count()).toBe(0);
    expect(browser.errors).toEqual([]);
  });

  it('pastes two lines joined by a space, and refuses an over-long paste until Undo last edit', async () => {
    const page = browser.page;
    await importShop(page);
    const paragraph = design(page).locator('p').first();
    await paragraph.click();
    await page.keyboard.press('End');
    await paste(paragraph, ' Fresh\nloaves');
    expect(await paragraph.textContent()).toBe('Every morning. Fresh loaves');
    await pressSaving(page, 'Every morning. Fresh loaves');

    const kept = design(page).locator('p').first();
    await kept.click();
    await page.keyboard.press('End');
    await paste(kept, 'x'.repeat(20_001));
    await expect.poll(() => banner(page).locator('p').textContent(), SETTLE).toBe(TOO_LONG);
    // Saving is refused while the edit stands.
    await kept.click();
    await page.keyboard.press('Control+s');
    await expect.poll(() => stateText(page), SETTLE).toBe('Unsaved changes');
    expect(await banner(page).locator('p').textContent()).toBe(TOO_LONG);
    expect(await draftOf(page)).not.toContain('xxxx');

    await banner(page).getByRole('button', { name: 'Undo last edit' }).click();
    await expect.poll(() => banner(page).count(), SETTLE).toBe(0);
    await expect.poll(() => design(page).locator('p').first().textContent(), SETTLE).toBe('Every morning. Fresh loaves');
    await design(page).locator('p').first().click();
    await page.keyboard.press('Control+s');
    await expect.poll(() => stateText(page), SETTLE).toBe('Saved locally');
    expect(await draftOf(page)).not.toContain('xxxx');
    expect(browser.errors).toEqual([]);
  });

  it('saves on Ctrl+S typed in the frame, and Ctrl+Z on committed text undoes through the workspace', async () => {
    const page = browser.page;
    await importShop(page);
    await design(page).locator('h1').click();
    await page.keyboard.press('End');
    await page.keyboard.type(' rolls');
    await pressSaving(page, 'Fresh bread rolls');

    await design(page).locator('h1').click();
    // The undone draft is shown in a new document in the frame.
    await pressHolding(page, 'z', async () => {
      await expect.poll(() => draftOf(page), SETTLE).not.toContain('rolls');
      await expect.poll(() => design(page).locator('h1').textContent(), SETTLE).toBe('Fresh bread');
    });
    expect(browser.errors).toEqual([]);
  });

  it('leaves for Write and Augmented on Ctrl+1 and Ctrl+2 typed in the frame, saving the typing first', async () => {
    const page = browser.page;
    await importShop(page);
    await design(page).locator('h1').click();
    await page.keyboard.press('End');
    await page.keyboard.type(' rolls');
    await pressLeaving(page, '1');
    expect(await draftOf(page)).toContain('Fresh bread rolls');

    // Back in, the page chosen again (the switch stays on).
    await page.mouse.move(200, 2);
    await page.getByRole('button', { name: 'Website', exact: true }).click();
    await workspace(page).getByLabel('Saved pages').selectOption({ label: 'Corner Shop' });
    await design(page).locator('h1[contenteditable="plaintext-only"]').focus();
    await pressLeaving(page, '2');
    await expect.poll(() => page.locator('.canvas-caption').count(), SETTLE).toBe(1);
    expect(browser.errors).toEqual([]);
  });

  it('shows the original of a page with a structural copy without editable targets', async () => {
    const page = browser.page;
    await importShop(page);
    await page.getByRole('button', { name: 'Page actions' }).click();
    await page.getByRole('menuitem', { name: 'Page information…' }).click();
    const form = page.getByRole('region', { name: 'Page information' });
    await form.getByRole('textbox', { name: 'Meta description' }).fill('Bread every day');
    await form.getByRole('button', { name: 'Save page details' }).click();
    await expect.poll(async () => (await storedPages(page))[0]!.draft_source_html ?? '', SETTLE).toContain('Bread every day');
    await form.getByRole('button', { name: 'Close page information' }).click();

    await page.getByRole('button', { name: 'View', exact: true }).click();
    await page.getByRole('dialog', { name: 'Page view' }).getByRole('button', { name: 'Show original' }).click();
    await page.keyboard.press('Escape');
    const original = page.frameLocator('iframe[title="Original website design"]');
    await original.locator('h1').waitFor();
    expect(await original.locator('[contenteditable]').count()).toBe(0);
    expect(await original.locator('[data-website-target]').count()).toBe(0);

    await workspace(page).getByRole('button', { name: 'Return to draft' }).click();
    await design(page).locator('h1[contenteditable="plaintext-only"]').waitFor();
    expect(browser.errors).toEqual([]);
  });

  // A large page lays out and paints only what is on screen while the writer types: the
  // design view lets the engine leave its blocks off screen unrendered, each where that
  // changes nothing shown.
  it('leaves off screen only the blocks whose containment changes nothing shown', async () => {
    const page = browser.page;
    const section = (id: string, inner: string, kind = '') => `<section id="${id}"${kind && ` class="${kind}"`}>${inner}<div class="tall"></div></section>`;
    const html =
      '<html><head><title>Long bakery page</title><style>body{margin:0}section{padding:16px}.bare{padding:0}' +
      'h2{margin:24px 0}.tall{height:700px}.anchored{position:relative}.badge{position:absolute;top:0;left:0}' +
      '.short{height:100px}</style></head><body>' +
      section('padded', '<h2>Bread</h2>') +
      // The heading's margin passes through the section's top edge.
      section('through', '<h2>Rolls</h2>', 'bare') +
      // The badge is placed against the body.
      section('escaping', '<span class="badge">New</span><p>Cakes</p>') +
      section('anchored', '<span class="badge">New</span><p>Pies</p>', 'anchored') +
      // The content overflows the section's box.
      section('overflowing', '<p>Tarts</p>', 'short') +
      ['Monday', 'Tuesday', 'Wednesday', 'Thursday'].map((day) => section(day, `<p>${day} hours</p>`)).join('') +
      '</body></html>';
    // Contained once the page is shown, at the latest before its first target is edited.
    await importShown(page, 'long.html', html);
    await design(page).locator('#padded h2').focus();
    const contained = () =>
      design(page)
        .locator('section')
        .evaluateAll((sections) => sections.filter((s) => (s as HTMLElement).style.contentVisibility === 'auto').map((s) => s.id));
    await expect.poll(contained, SETTLE).toEqual(['padded', 'anchored', 'Monday', 'Tuesday', 'Wednesday', 'Thursday']);
    // The size a block keeps off screen is its content's: the heading with its margins and
    // the tall box, within the padding.
    const [size, box] = await design(page)
      .locator('#padded')
      .evaluate((s) => [(s as HTMLElement).style.containIntrinsicSize, s.getBoundingClientRect().height] as const);
    const height = Number(/^auto [\d.]+px auto ([\d.]+)px$/.exec(size)?.[1]);
    expect(height).toBeCloseTo(box - 32, 1);
    expect(height).toBeGreaterThan(748);
    // What the view sets for the engine is never saved with the page.
    await page.keyboard.press('End');
    await page.keyboard.type(' loaves');
    await expect.poll(() => draftOf(page), SETTLE).toContain('Bread loaves');
    expect(await draftOf(page)).not.toMatch(/content-visibility|contain-intrinsic-size/);
    expect(browser.errors).toEqual([]);
  });

  it('hands a large page to its frame in pieces, all in place once the frame is ready', async () => {
    const page = browser.page;
    const sections = Array.from(
      { length: 450 },
      (_, n) => `<section class="s"><h5>Day ${n}</h5><p>Opening hours ${n}</p><div class="d"><i></i><i></i><i></i><i></i></div></section>`,
    );
    // Besides the sections, blocks the view must leave as the page has them: a flex box, a
    // table, one whose content overflows it, each with the page's own style or none.
    const kept = '<aside style="display:flex">Note</aside><table><tr><td>Prices</td></tr></table>';
    const html =
      `<html><head><title>Calendar</title><style>section{padding:1px}</style></head><body><p>First</p><div id="app"><main>${sections.slice(0, 200).join('')}${kept}` +
      `${sections.slice(200).join('')}</main></div><div id="over" style="height:4px">${'<p>Overflowing</p>'.repeat(3)}</div><p>Last</p></body></html>`;
    await importShown(page, 'calendar.html', html);
    const config = JSON.parse((await design(page).locator('script[type="application/json"]').textContent())!);
    expect(config.pieces).toBeGreaterThan(1);
    // Everything in its place: the sections in order inside their holders, the script last.
    const shape = await design(page)
      .locator('body')
      .evaluate((body) => ({
        children: Array.from(body.children, (child) => child.id || child.localName),
        days: Array.from(body.querySelectorAll('#app > main > section > h5'), (h5) => h5.textContent),
      }));
    expect(shape.children).toEqual(['p', 'app', 'over', 'p', 'script', 'script']);
    expect(shape.days).toEqual(sections.map((_, n) => `Day ${n}`));
    // Held out of rendering while the pieces arrived, each block has its own style back:
    // those the view contains, their laid-out size; the others, exactly the page's style.
    await design(page).locator('main p').first().focus();
    const styles = () =>
      design(page)
        .locator('body')
        .evaluate((body) => ({
          kept: ['aside', 'table', '#over'].map((selector) => body.querySelector(selector)!.getAttribute('style')),
          sections: [
            ...new Set(Array.from(body.querySelectorAll('main > section'), (section) => String(section.getAttribute('style')).replace(/[\d.]+px/g, 'Npx'))),
          ],
        }));
    await expect
      .poll(styles, SETTLE)
      .toEqual({ kept: ['display:flex', null, 'height:4px'], sections: ['contain-intrinsic-size: auto Npx auto Npx; content-visibility: auto;'] });
    expect(browser.errors).toEqual([]);
  });
});
