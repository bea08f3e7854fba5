// The Orvane workspace popover on the stand-alone back end: offline as it ships, then
// with a connected service stood in on its global (the object the screens call).
import { afterEach, beforeEach, describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openApp, type Browser } from './browser.ts';
import { openSampleVault, type StandalonePage } from './documents.ts';
import { enterWebsite, workspace } from './website.ts';

let browser: Browser;

beforeEach(async () => {
  browser = await openApp(inject('baseUrl'));
  await openSampleVault(browser.page);
});

afterEach(async () => {
  await browser?.close();
});

const panel = (page: Page) => page.getByRole('dialog', { name: 'Orvane workspace' });

async function openPanel(page: Page) {
  await enterWebsite(page);
  await workspace(page).getByRole('button', { name: 'Open from Orvane' }).click();
  await panel(page).waitFor();
  return panel(page);
}

// A connected organization with one site of three pages (one only on its website, one
// not downloadable) and a saved audit.
async function standInService(page: Page): Promise<void> {
  await page.evaluate(() => {
    const b = (window as unknown as StandalonePage).__QUILLO_STANDALONE__;
    const origin = 'https://orvane.test';
    const organization_id = 'org-1';
    const pages = [
      { id: 'home', title: 'Home', url: 'https://shop.test/', status: 'ready' as const, can_import_url: false },
      { id: 'about', title: 'About us', url: 'https://shop.test/about', status: 'ready' as const, can_import_url: false },
      {
        id: 'legal',
        title: 'Legal',
        url: 'https://shop.test/legal',
        status: 'unsupported' as const,
        can_import_url: false,
        reason: 'Built with a form <b>builder</b>',
      },
    ];
    b.orvaneStatus = async () => ({
      kind: 'connected',
      origin,
      connection: { connection_id: 'c1', user: {}, organization: { id: organization_id, name: 'Lovelace Press' }, scopes: [] },
    });
    b.orvaneSites = async () => ({
      sites: [{ id: 'site-1', name: 'Lovelace Shop', url: 'https://shop.test', capabilities: {} }],
      next_cursor: null,
    });
    b.orvanePages = async () => ({ pages, next_cursor: null });
    b.orvanePage = async (siteId, pageId) => {
      const page = pages.find((p) => p.id === pageId)!;
      return {
        ...page,
        site_id: siteId,
        organization_id,
        html: `<html><head><title>${page.title}</title></head><body><h1>${page.title}</h1><p>Welcome.</p></body></html>`,
        fetched_at: Date.now(),
        source_revision: 'rev-1',
        capabilities: {},
        warnings: [],
      };
    };
    b.orvaneAudit = async (siteId) => ({
      site_id: siteId,
      organization_id,
      fetched_at: Date.UTC(2026, 0, 5),
      warnings: ['Two pages timed out.'],
      audit: {
        id: 'audit-1',
        website_url: 'https://shop.test',
        created_at: '2026-01-04T09:00:00Z',
        completed_at: '2026-01-04T10:00:00Z',
        scores: { site: null, seo: 64, geo: null },
        counts: { total_pages: 12, scanned_pages: 12, completed_pages: 10, failed_pages: 2, total_recommendations: 1 },
        summary: { crawl_health: { status: 'good' } },
        pages: [],
        recommendations: [
          {
            id: 'r1',
            page_url: 'https://shop.test/about',
            page_path: '/about',
            severity: 'high',
            category: 'meta_tags',
            title: 'Missing meta description',
            recommendation: 'Describe the page in one sentence.',
            current_value: null,
            suggested_value: 'About Lovelace Shop',
            evidence: [],
            source_signals: [],
            status: 'open',
          },
        ],
      },
    });
  });
}

describe('the Orvane workspace', () => {
  it('shows the stand-alone as not connected, and its refusal to connect', async () => {
    const page = browser.page;
    const orvane = await openPanel(page);
    await orvane.getByText('Not connected', { exact: true }).waitFor();
    await orvane.getByRole('button', { name: 'Connect Orvane' }).click();
    const alert = orvane.getByRole('alert');
    await alert.waitFor();
    expect(await alert.textContent()).toBe(
      'Orvane connection requires the native app. Local drafts remain available.',
    );
    await orvane.getByText('Connection failed', { exact: true }).waitFor();
    await orvane.getByRole('button', { name: 'Reconnect Orvane' }).waitFor();
    expect(browser.errors).toEqual([]);
  });

  it('searches, selects and downloads pages, shows the saved audit, and moves between the tabs with the keys', async () => {
    const page = browser.page;
    await standInService(page);
    const orvane = await openPanel(page);
    await orvane.getByText('Connected · Lovelace Press', { exact: true }).waitFor();
    await orvane.getByRole('combobox', { name: 'Orvane site' }).selectOption('site-1');
    const rows = orvane.locator('.orvane-page');
    await expect.poll(() => rows.count()).toBe(3);
    expect(await orvane.getByText('Built with a form <b>builder</b>').count()).toBe(1);
    expect(await orvane.getByRole('checkbox', { name: 'Select Legal' }).isDisabled()).toBe(true);

    // Search narrows the rows; the selection keeps what was chosen.
    const search = orvane.getByRole('searchbox', { name: 'Search Orvane pages' });
    await search.fill('ABOUT');
    await expect.poll(() => rows.count()).toBe(1);
    await orvane.getByRole('button', { name: 'Select available' }).click();
    await search.fill('nothing here');
    await orvane.getByText('No pages match “nothing here”.').waitFor();
    await orvane.getByRole('button', { name: 'Clear search' }).click();
    await expect.poll(() => rows.count()).toBe(3);
    await orvane.getByText('1 page selected', { exact: true }).waitFor();

    const about = rows.filter({ hasText: 'About us' });
    await orvane.getByRole('button', { name: 'Download selected (1)' }).click();
    await expect.poll(() => about.locator('.orvane-download-state').textContent()).toBe('Downloaded');
    const stored = () =>
      page.evaluate(async () => (await (window as unknown as StandalonePage).__QUILLO_STANDALONE__.websiteList()).length);
    expect(await stored()).toBe(1);
    // Downloaded before at the same revision: nothing new.
    await orvane.getByRole('button', { name: 'Download selected (1)' }).click();
    await expect.poll(() => about.locator('.orvane-download-state').textContent()).toBe('Already on this computer');
    expect(await stored()).toBe(1);
    // The downloaded page opens; its popover, opened again at the program's default
    // window size, has every control in view, the page's brand context included.
    await about.getByRole('button', { name: 'Open downloaded' }).click();
    await orvane.waitFor({ state: 'detached' });
    await workspace(page).getByRole('button', { name: 'Page actions' }).click();
    await page.getByRole('menuitem', { name: 'Orvane connection…' }).click();
    await orvane.getByRole('button', { name: 'Load brand context' }).waitFor();
    await rows.first().waitFor();
    const outOfView = await orvane.evaluate((popover) => {
      const frame = popover.getBoundingClientRect();
      return [...popover.querySelectorAll('button, select, input')]
        .filter((control) => !control.closest('.orvane-page-list'))
        .filter((control) => {
          const box = control.getBoundingClientRect();
          return box.top < frame.top || box.bottom > frame.bottom || box.bottom > window.innerHeight;
        })
        .map((control) => control.getAttribute('aria-label') ?? control.textContent);
    });
    expect(page.viewportSize()).toEqual({ width: 1100, height: 720 });
    expect(outOfView).toEqual([]);

    // The audit tab, reached with the arrow keys.
    const pagesTab = orvane.getByRole('tab', { name: /^Pages/ });
    const auditTab = orvane.getByRole('tab', { name: 'Cloud audit' });
    await pagesTab.focus();
    await page.keyboard.press('ArrowRight');
    await expect.poll(() => auditTab.getAttribute('aria-selected')).toBe('true');
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Cloud audit');
    const audit = orvane.getByRole('region', { name: 'Saved cloud audit' });
    await audit.getByText('Missing meta description').first().waitFor();
    const overview = audit.getByLabel('Audit overview');
    expect(await overview.textContent()).toContain('Site score— Not reported');
    expect(await overview.textContent()).toContain('Pages completed10 of 12');
    await audit.getByText('Two pages timed out.').waitFor();
    await audit.getByText('Crawl health').waitFor();
    await page.keyboard.press('Home');
    await expect.poll(() => pagesTab.getAttribute('aria-selected')).toBe('true');
    await page.keyboard.press('End');
    await expect.poll(() => auditTab.getAttribute('aria-selected')).toBe('true');
    await page.keyboard.press('ArrowLeft');
    await expect.poll(() => pagesTab.getAttribute('aria-selected')).toBe('true');
    expect(browser.errors).toEqual([]);
  });
});
