// The document context panel on the stand-alone back end, which is always offline: a
// saved Brand Loom choice that can only be removed, a file dropped on the panel, the
// focus kept inside, and a connected organization stood in on the page's back end.
import { afterEach, beforeEach, describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { digest } from '../src/backend/standalone/rules.ts';
import { openApp, type Browser } from './browser.ts';
import { openSampleVault, showDocument, type StandalonePage } from './documents.ts';

const DOC = 'welcome.md';
const BRIEF = 'brief.md';

let browser: Browser;

beforeEach(async () => {
  browser = await openApp(inject('baseUrl'));
  await openSampleVault(browser.page);
});

afterEach(async () => {
  await browser?.close();
});

const toggle = (page: Page) => page.locator('[data-toggle="context"]');
const panel = (page: Page) => page.getByRole('dialog', { name: 'Document context' });

async function openContext(page: Page) {
  // The top bar shows while the pointer is at the window's top edge.
  await page.mouse.move(300, 2);
  await toggle(page).click();
  await panel(page).waitFor();
  await panel(page).getByText('Checking connection…').waitFor({ state: 'detached' });
  return panel(page);
}

const focusedLabel = (page: Page) =>
  page.evaluate(() => {
    const active = document.activeElement as HTMLElement | null;
    return active?.getAttribute('aria-label') ?? active?.textContent?.trim() ?? null;
  });

describe('the document context panel', () => {
  it('shows an unavailable Brand Loom choice disabled and removes it', async () => {
    const page = browser.page;
    // Saved before the document opens, as an earlier session left it.
    const key = `brand-loom/${digest(BRIEF)}`;
    await page.evaluate(
      ({ key, value }) => (window as unknown as StandalonePage).__QUILLO_STANDALONE__.stateWrite(key, value),
      {
        key,
        value: JSON.stringify({ document_id: BRIEF, organization_id: 'org-1', organization_name: 'Old Org', revision: 'r1' }),
      },
    );
    await showDocument(page, BRIEF, '# Spring brief\n\nNotes for the launch.\n');
    const context = await openContext(page);
    expect(await context.getByText('Not connected').count()).toBe(1);
    const brand = context.getByRole('checkbox', { name: "Company's Orvane Brand Loom" });
    expect(await brand.isDisabled()).toBe(true);
    expect(await brand.isChecked()).toBe(false);
    await context.getByText('Remove unavailable company context to continue with local sources.').waitFor();
    await context.getByRole('button', { name: 'Remove company context' }).click();
    await context.getByRole('button', { name: 'Remove company context' }).waitFor({ state: 'detached' });
    const stored = await page.evaluate((key) => (window as unknown as StandalonePage).__QUILLO_STANDALONE__.stateRead(key), key);
    expect(stored).toBe('null');
    expect(await context.getByText('Connect Orvane to choose your company’s workflow.').count()).toBe(1);
    expect(browser.errors).toEqual([]);
  });

  it('attaches a file dropped on the panel to the document and counts it on the toggle', async () => {
    const page = browser.page;
    const context = await openContext(page);
    expect(await toggle(page).getAttribute('aria-label')).toBe('Document context, 0 files');
    await context.locator('.context-footer').evaluate((element) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File(['Launch notes for the spring issue.'], 'brief.txt', { type: 'text/plain' }));
      element.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      element.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    });
    await context.getByRole('button', { name: 'Preview brief.txt' }).waitFor();
    await context.getByText('1 file', { exact: true }).waitFor();
    await expect.poll(() => toggle(page).getAttribute('aria-label')).toBe('Document context, 1 files');
    expect(await toggle(page).locator('.top-bar-count').textContent()).toBe('1');
    expect(browser.errors).toEqual([]);
  });

  it('keeps Tab inside and gives focus back to the toggle on Escape', async () => {
    const page = browser.page;
    const context = await openContext(page);
    expect(await focusedLabel(page)).toBe('Close document context');
    await page.keyboard.press('Shift+Tab');
    expect(await focusedLabel(page)).toBe('Done');
    await page.keyboard.press('Tab');
    expect(await focusedLabel(page)).toBe('Close document context');
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press('Tab');
      expect(await context.evaluate((element) => element.contains(document.activeElement))).toBe(true);
    }
    await page.keyboard.press('Escape');
    await context.waitFor({ state: 'detached' });
    expect(await page.evaluate(() => document.activeElement?.getAttribute('data-toggle'))).toBe('context');
    expect(browser.errors).toEqual([]);
  });

  it('offers the Orvane sign-in beside "Not connected" and shows the organization once it finishes', async () => {
    const page = browser.page;
    await page.evaluate(() => {
      const standalone = (window as unknown as StandalonePage).__QUILLO_STANDALONE__;
      const origin = 'https://orvane.test';
      let signedIn = false;
      standalone.orvaneConnect = async () => {
        signedIn = true;
        return { kind: 'authorizing', origin, stage: 'browser' };
      };
      standalone.orvaneStatus = async () =>
        signedIn
          ? {
              kind: 'connected',
              origin,
              connection: { connection_id: 'c', user: {}, organization: { id: 'org-3', name: 'Hopper Books' }, scopes: ['brand:read'] },
            }
          : { kind: 'disconnected', origin };
    });
    const context = await openContext(page);
    await context.getByText('Not connected', { exact: true }).waitFor();
    await context.getByText('Connect to an Orvane organization to use its company knowledge.').waitFor();
    await context.getByRole('button', { name: 'Connect Orvane' }).click();
    await context.getByText('Connected', { exact: true }).waitFor();
    await context.getByText('Let the agent search Hopper Books knowledge when answering a request.').waitFor();
    expect(await context.getByRole('button', { name: 'Connect Orvane' }).count()).toBe(0);
    expect(browser.errors).toEqual([]);
  });

  it('offers the sites of a connected organization and saves the chosen workflow', async () => {
    const page = browser.page;
    await page.evaluate(() => {
      const standalone = (window as unknown as StandalonePage).__QUILLO_STANDALONE__;
      const saved: unknown[][] = [];
      (window as unknown as { saved: unknown[][] }).saved = saved;
      const organization = { id: 'org-2', name: 'Lovelace Press' };
      standalone.orvaneStatus = async () => ({
        kind: 'connected',
        origin: 'https://orvane.test',
        connection: { connection_id: 'c', user: {}, organization, scopes: ['brand:read'] },
      });
      standalone.orvaneSites = async () => ({
        sites: [
          { id: 'site-1', name: 'Lovelace Journal', url: 'https://journal.test', capabilities: {} },
          { id: 'site-2', name: 'Lovelace Shop', url: 'https://shop.test', capabilities: {} },
        ],
        next_cursor: null,
      });
      standalone.companyWorkflowSet = async (documentId, siteId) => {
        saved.push([documentId, siteId]);
        return siteId
          ? { document_id: documentId, organization_id: organization.id, organization_name: organization.name, site_id: siteId, revision: 'r1' }
          : null;
      };
    });
    const context = await openContext(page);
    await context.getByText('Connected', { exact: true }).waitFor();
    await context.getByText('Let the agent search Lovelace Press knowledge when answering a request.').waitFor();
    const sites = context.getByRole('combobox', { name: 'Website for this document' });
    await expect.poll(() => sites.locator('option').allTextContents()).toEqual(['Lovelace Journal', 'Lovelace Shop']);
    await sites.selectOption('site-2');
    const workflow = context.getByRole('checkbox', { name: 'Company article workflow' });
    await workflow.check();
    await expect.poll(() => workflow.isChecked()).toBe(true);
    expect(await page.evaluate(() => (window as unknown as { saved: unknown[][] }).saved)).toEqual([[DOC, 'site-2']]);
    expect(browser.errors).toEqual([]);
  });
});
