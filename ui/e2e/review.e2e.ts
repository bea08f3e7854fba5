// The page review on the stand-alone back end, with scripted agent turns that write the
// suggestions into the analysis frame: apply and undo, a stale run, two focuses, cancel.
import { createHash } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openApp, type Browser } from './browser.ts';
import { openSampleVault, type StandalonePage } from './documents.ts';
import { design, heading, importShop, SETTLE, storedPages, textView } from './website.ts';

let browser: Browser;

beforeEach(async () => {
  browser = await openApp(inject('baseUrl'), { clock: true });
  await openSampleVault(browser.page);
});

afterEach(async () => {
  await browser?.close();
});

const panel = (page: Page) => page.getByRole('region', { name: 'Page review' });
const reviewStatus = (page: Page) => panel(page).locator('.website-review-status').textContent();

// The analysis frame n of the page's canvas, and a turn that replaces its text by the
// suggestions.
async function scriptSuggestions(page: Page, frame: number, suggestions: unknown[]): Promise<void> {
  const [stored] = await storedPages(page);
  const slug = createHash('sha256').update(stored!.doc_id).digest('hex');
  const doc = `.quillo/canvas/${slug}/frame-${frame}.md`;
  await page.evaluate(
    ({ doc, heading, json }) =>
      (window as unknown as StandalonePage).__QUILLO_STANDALONE__.scriptAgent({
        proposals: [{ doc_id: doc, old_text: heading, new_text: json }],
        events: [{ kind: 'tool_use', data: 'propose_edit' }, { kind: 'done' }],
      }),
    { doc, heading: `# Frame ${frame}`, json: JSON.stringify({ suggestions }) },
  );
}

const MORNING = { target_id: 'wt-1', old_text: 'Every morning.', new_text: 'Baked fresh every morning.', reason: 'Says what happens.' };
const TITLE = { target_id: 'wt-0', old_text: 'Fresh bread', new_text: 'Fresh bread in Riverside', reason: 'Names the place.' };

async function findImprovements(page: Page, focus: 'Content' | 'SEO / GEO'): Promise<void> {
  await panel(page).getByRole('combobox', { name: 'Review focus' }).selectOption({ label: focus });
  await panel(page).getByRole('button', { name: 'Find improvements' }).click();
}

describe('the page review', () => {
  it('finds a suggestion, applies it to the page and undoes it back into the queue', async () => {
    const page = browser.page;
    await importShop(page);
    await scriptSuggestions(page, 1, [MORNING]);
    await findImprovements(page, 'Content');
    await expect.poll(() => reviewStatus(page), SETTLE).toBe('Suggestions ready for review');
    const card = panel(page).locator('.website-review-card');
    expect(await card.locator('.website-review-nav span').textContent()).toBe('1 of 1 to review');
    expect(await card.locator('.website-review-new').textContent()).toBe('Baked fresh every morning.');

    await card.getByRole('button', { name: 'Apply change' }).click();
    await panel(page).getByText('Change applied locally').waitFor();
    await expect.poll(() => design(page).locator('p').first().textContent(), SETTLE).toBe('Baked fresh every morning.');
    await expect.poll(async () => (await storedPages(page))[0]!.draft_html, SETTLE).toContain('Baked fresh every morning.');
    expect(await panel(page).getByRole('heading', { name: 'Review history · 1' }).count()).toBe(1);

    await panel(page).locator('.website-review-applied').getByRole('button', { name: 'Undo' }).click();
    await expect.poll(() => card.locator('.website-review-nav span').textContent(), SETTLE).toBe('1 of 1 to review');
    await expect.poll(async () => (await storedPages(page))[0]!.draft_html, SETTLE).not.toContain('Baked fresh');
    expect(browser.errors).toEqual([]);
  });

  it('stores the suggestions of a run whose draft changed meanwhile as stale', async () => {
    const page = browser.page;
    await importShop(page);
    await scriptSuggestions(page, 1, [MORNING]);
    // The agent's turn is held until the page was edited.
    await page.evaluate(() => {
      const b = (window as unknown as StandalonePage).__QUILLO_STANDALONE__;
      const prompt = b.agentPrompt.bind(b);
      const w = window as unknown as { play: () => void; held: boolean };
      w.held = false;
      b.agentPrompt = (...args: Parameters<typeof prompt>) =>
        new Promise((resolve) => {
          w.held = true;
          w.play = () => resolve(prompt(...args));
        });
    });
    await findImprovements(page, 'Content');
    await expect.poll(() => page.evaluate(() => (window as unknown as { held: boolean }).held), SETTLE).toBe(true);
    await textView(page);
    await heading(page).click();
    await page.keyboard.press('End');
    await page.keyboard.type(' daily');
    await page.evaluate(() => (window as unknown as { play: () => void }).play());

    await expect
      .poll(() => reviewStatus(page), SETTLE)
      .toBe('The draft changed during analysis. Run again for fresh suggestions.');
    const [stored] = await storedPages(page);
    expect(stored!.suggestions.map((suggestion) => suggestion.status)).toEqual(['stale']);
    expect(stored!.draft_html).toContain('Fresh bread daily');
    expect(stored!.draft_html).toContain('Every morning.');
    expect(browser.errors).toEqual([]);
  });

  it('keeps the SEO / GEO suggestions through a Content run, and the earlier ones through a cancelled run', async () => {
    const page = browser.page;
    await importShop(page);
    await scriptSuggestions(page, 1, [TITLE]);
    await findImprovements(page, 'SEO / GEO');
    await expect.poll(() => reviewStatus(page), SETTLE).toBe('Suggestions ready for review');
    await scriptSuggestions(page, 2, [MORNING]);
    await findImprovements(page, 'Content');
    await expect.poll(async () => (await storedPages(page))[0]!.suggestions.map((s) => s.skill).sort(), SETTLE).toEqual(['content', 'seo-geo']);
    const card = panel(page).locator('.website-review-card');
    await expect.poll(() => card.locator('.website-review-nav span').textContent(), SETTLE).toBe('1 of 2 to review');

    // A turn that never finishes, cancelled.
    await page.evaluate(() => (window as unknown as StandalonePage).__QUILLO_STANDALONE__.scriptAgent({ events: [] }));
    await findImprovements(page, 'Content');
    await panel(page).getByRole('button', { name: 'Cancel analysis' }).click();
    await expect.poll(() => reviewStatus(page), SETTLE).toBe('Analysis cancelled');
    await expect.poll(() => card.locator('.website-review-nav span').textContent(), SETTLE).toBe('1 of 2 to review');
    expect((await storedPages(page))[0]!.suggestions.filter((s) => s.status === 'pending')).toHaveLength(2);
    expect(browser.errors).toEqual([]);
  });
});
