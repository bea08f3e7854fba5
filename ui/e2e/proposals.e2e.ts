// The agent's proposed edits in the article: marks in the text, the banner, and accepting
// or rejecting them on the stand-alone back end.
import type { Page } from 'playwright-core';
import { afterEach, beforeEach, describe, expect, inject, it } from 'vitest';
import type { ProposalRequest } from '../src/backend/standalone/vault.ts';
import { openApp, type Browser } from './browser.ts';
import { diskText, openSampleVault, showDocument, type StandalonePage } from './documents.ts';

let browser: Browser;

beforeEach(async () => {
  browser = await openApp(inject('baseUrl'));
});

afterEach(async () => {
  await browser?.close();
});

const ID = 'plan.md';
const RAW = '# Plan\n\nWe keep a **simple** plan.\n';

// Puts the document into the vault with the agent's proposals for it, then opens it.
async function showWithProposals(page: Page, edits: Omit<ProposalRequest, 'doc_id'>[], raw = RAW): Promise<void> {
  await openSampleVault(page);
  const kept = await page.evaluate(
    async ({ id, raw, edits }) => {
      const b = (window as unknown as StandalonePage).__QUILLO_STANDALONE__;
      await b.writeDoc(id, raw);
      return edits.map((edit) => b.propose({ doc_id: id, ...edit })?.id ?? null);
    },
    { id: ID, raw, edits },
  );
  expect(kept).toEqual(edits.map((_, i) => i));
  await showDocument(page, ID, raw);
}

// Whether the element lies wholly inside the window.
const inView = (locator: ReturnType<Page['locator']>) =>
  locator.evaluate((element) => {
    const box = element.getBoundingClientRect();
    return box.height > 0 && box.top >= 0 && box.bottom <= window.innerHeight;
  });

const editor = () => browser.page.locator(`[data-document="${ID}"] .ProseMirror`);
const banner = () => browser.page.getByRole('region', { name: 'Proposed edits' });
const removed = () => editor().locator('.pm-removed').allTextContents();
const pending = () =>
  browser.page.evaluate(
    async (id) => (await (window as unknown as StandalonePage).__QUILLO_STANDALONE__.listProposals(id)).map((p) => p.id),
    ID,
  );

describe('proposal review', () => {
  // In the long note the edit's block is far from the view, drawn only once asked for.
  it.each([
    ['longer than the window', 80, 80, ''],
    ['so long that far blocks are placeholders', 1200, 1180, ` ${'with words that fill a line or two '.repeat(4).trim()}.`],
  ])('keeps the banner in view in a note %s, and its count leads to the edit', async (_case, count, target, filler) => {
    const page = browser.page;
    const paragraphs = Array.from({ length: count }, (_, i) => `Paragraph ${i + 1} of a long plan.${filler}`);
    await showWithProposals(page, [{ old_text: `Paragraph ${target} of`, new_text: 'The last paragraph of' }], `# Plan\n\n${paragraphs.join('\n\n')}\n`);
    await banner().waitFor();
    const mark = editor().locator('.pm-proposal');
    expect(await inView(banner())).toBe(true);
    if ((await mark.count()) > 0) expect(await inView(mark)).toBe(false);

    // In the augmented mode the marks wait for the review; the count starts it.
    await page.keyboard.press('Control+2');
    await page.locator('.frame-canvas').waitFor();
    await expect.poll(() => mark.count()).toBe(0);
    expect(await inView(banner())).toBe(true);
    await banner().getByRole('button', { name: 'The agent proposed 1 edit' }).click();
    await expect.poll(() => inView(mark)).toBe(true);
    expect(await inView(banner())).toBe(true);
    expect(browser.errors).toEqual([]);
  });

  // The banner is held 12 px above the window's bottom edge.
  it.each([
    ['wholly under the banner', false],
    ['under its lower edge, reaching below it', true],
  ])('keeps an edit near the bottom of a 1600×1000 window clear of the banner: %s', async (_case, straddling) => {
    const page = browser.page;
    await page.setViewportSize({ width: 1600, height: 1000 });
    const paragraphs = Array.from({ length: 60 }, (_, i) => `Paragraph ${i + 1} of a long plan.`);
    const raw = `# Plan\n\n${paragraphs.join('\n\n')}\n`;
    // The same text without edits shows which paragraph the banner's place falls on.
    await showDocument(page, 'copy.md', raw);
    const [under, bottom] = await page.evaluate(() => {
      const found = [...document.querySelectorAll('[data-document] .ProseMirror p')].map((p) => p.getBoundingClientRect().bottom);
      const at = found.findIndex((bottom) => bottom > window.innerHeight - 40);
      return [at, found[at]!];
    });
    // The window a little shorter, so that the banner's lower edge runs 8 px above the
    // paragraph's.
    if (straddling) await page.setViewportSize({ width: 1600, height: Math.round(bottom + 4) });
    await showWithProposals(page, [{ old_text: `Paragraph ${under + 1} of`, new_text: 'Near the end of' }], raw);
    await banner().waitFor();
    const mark = editor().locator('.pm-proposal');
    await expect
      .poll(() =>
        mark.evaluate((widget) => {
          const cover = document.querySelector('.proposal-banner')!.getBoundingClientRect();
          // Each part of the edit is in the window, above the banner, and the topmost
          // element at its middle.
          return [widget.querySelector('.pm-added')!, ...widget.querySelectorAll('.pm-pill')].every((part) => {
            const box = part.getBoundingClientRect();
            const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
            return box.top >= 0 && box.bottom <= cover.top && !!hit && part.contains(hit);
          });
        }),
      )
      .toBe(true);
    await mark.getByRole('button', { name: 'Accept this edit' }).click();
    await expect.poll(() => diskText(page, ID)).toContain(`Near the end of a long plan.`);
    expect(browser.errors).toEqual([]);
  });

  it('accepts all: the first applies, the second no longer fits and stays as stale', async () => {
    const page = browser.page;
    await showWithProposals(page, [
      { old_text: 'We keep', new_text: 'Today we keep a **simple** plan. We keep' },
      { old_text: 'a **simple** plan', new_text: 'an easy plan' },
    ]);
    await banner().waitFor();
    expect(await banner().locator('.proposal-count').textContent()).toBe('The agent proposed 2 edits');
    expect(await banner().textContent()).toContain('·nothing changes until you accept');
    // The second old text spans bold: its markers are left out and the mark runs across
    // the bold word (one piece per text node).
    expect(await removed()).toEqual(['We keep', 'a ', 'simple', ' plan']);
    expect(await editor().locator('.pm-added').allTextContents()).toEqual([
      'Today we keep a **simple** plan. We keep',
      'an easy plan',
    ]);

    // In the augmented mode only the banner shows, until the edits are reviewed.
    await page.keyboard.press('Control+2');
    await page.locator('.frame-canvas').waitFor();
    await expect.poll(() => editor().locator('.pm-proposal').count()).toBe(0);
    expect(await banner().isVisible()).toBe(true);
    await page.keyboard.press('Control+k');
    await page.getByRole('combobox').fill('Review');
    await page.locator('[role="option"][data-id="review"]').click();
    await expect.poll(() => editor().locator('.pm-proposal').count()).toBe(2);
    await page.keyboard.press('Control+1');

    await banner().getByRole('button', { name: 'Accept all' }).click();
    await expect.poll(() => diskText(page, ID)).toBe('# Plan\n\nToday we keep a **simple** plan. We keep a **simple** plan.\n');
    await expect.poll(() => banner().locator('.proposal-count').textContent()).toBe('The agent proposed 1 edit');
    expect(await banner().locator('.proposal-notice').textContent()).toBe(
      'One of these edits no longer fits the document and was left alone.',
    );
    // The document reloads with the change; the stale edit marks its first occurrence.
    await expect.poll(() => editor().locator('p').textContent()).toBe(
      'Today we keep a simple planan easy planno longer applies. We keep a simple plan.',
    );
    const stale = editor().locator('.pm-proposal.is-stale[data-proposal="1"]');
    expect(await stale.locator('.pm-proposal-note').textContent()).toBe('no longer applies');
    expect(await stale.getByRole('button', { name: 'Accept this edit' }).isDisabled()).toBe(true);
    expect(await stale.getByRole('button', { name: 'Reject this edit' }).isDisabled()).toBe(true);
    expect(await removed()).toEqual(['a ', 'simple', ' plan']);
    expect(browser.errors).toEqual([]);
  });

  it('rejects an edit and leaves the document as it was', async () => {
    const page = browser.page;
    await showWithProposals(page, [{ old_text: 'plan.', new_text: 'route.' }]);
    await editor().locator('.pm-proposal').waitFor();
    await editor().getByRole('button', { name: 'Reject this edit' }).click();
    await banner().waitFor({ state: 'detached' });
    expect(await editor().locator('.pm-proposal, .pm-removed').count()).toBe(0);
    expect(await editor().locator('p').textContent()).toBe('We keep a simple plan.');
    expect(await diskText(page, ID)).toBe(RAW);
    expect(await pending()).toEqual([]);
    expect(browser.errors).toEqual([]);
  });

  it('saves the words just typed before accepting, so the edit lands on the newest text', async () => {
    const page = browser.page;
    await showWithProposals(page, [{ old_text: 'simple', new_text: 'steady' }]);
    await editor().locator('.pm-proposal').waitFor();
    await editor().locator('h1').click();
    await page.keyboard.press('End');
    await page.keyboard.type(' for May');
    await editor().getByRole('button', { name: 'Accept this edit' }).click();
    await expect.poll(() => diskText(page, ID)).toBe('# Plan for May\n\nWe keep a **steady** plan.\n');
    await expect.poll(() => editor().textContent()).toBe('Plan for MayWe keep a steady plan.');
    expect(await pending()).toEqual([]);
    expect(browser.errors).toEqual([]);
  });
});
