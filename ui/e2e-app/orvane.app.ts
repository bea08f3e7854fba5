// The Orvane sign-in in the real program: the fake service program with a sign-in
// scenario, the program pointed at it, its links opened by the fake's browser mode
// (QUILLO_AUTOMATION_OPENER), and its keyring a private Secret Service. orvane_connect
// is called as the front end calls it, and orvane_status is polled until the browser's
// redirect has reached the loopback callback and the connection is saved. Then the
// website workspace's Orvane popover, signed in by hand (the browser did not open),
// downloading a page of the fake's site and reading its saved audit.
import { join } from 'node:path';
import { By, Key, until, type WebDriver, type WebElement } from 'selenium-webdriver';
import { afterEach, describe, expect, it } from 'vitest';
import {
  clickWhenReady,
  createFirstVault,
  invoke as invokeWith,
  startFakeOrvane,
  startWithOrvane,
  waitFor as waitUntil,
  type FakeOrvane,
  type Quillo,
} from './quillo.ts';
import { enterWebsite, pageRecords } from './website.ts';

const CONNECTION = {
  connection_id: 'conn-e2e',
  user: { id: 'user-e2e', display_name: 'Ada' },
  organization: { id: 'org-e2e', name: 'Lovelace Press' },
  scopes: ['website:read', 'brand:read'],
};

let quillo: Quillo | undefined;
let service: FakeOrvane | undefined;

afterEach(async () => {
  await quillo?.stop();
  quillo = undefined;
  await service?.stop();
  service = undefined;
});

interface Answer {
  ok?: Record<string, unknown>;
  error?: string;
}

const invoke = (driver: WebDriver, command: string) => invokeWith(driver, command) as Promise<Answer>;

async function waitFor<T>(what: string, ms: number, check: () => Promise<T | undefined>): Promise<T> {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check().catch(() => undefined);
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error(`${what}: not within ${ms} ms\n${quillo?.stderr() ?? ''}`);
    await new Promise((done) => setTimeout(done, 100));
  }
}

describe('Orvane sign-in', () => {
  it('connects through the browser and the loopback callback', async (context) => {
    service = await startFakeOrvane({ sign_in: { connection: CONNECTION } });
    const { origin, opener } = service;
    quillo = await startWithOrvane(service, {}, context);
    const { driver } = quillo;
    expect(quillo.stderr()).toContain(`quillo: automation mode: links open with ${opener}`);
    await waitFor('the script interface', 20_000, async () =>
      (await driver.executeScript<boolean>('return typeof window.__QUILLO__ === "object"')) || undefined,
    );

    const started = await invoke(driver, 'orvane_connect');
    expect(started.error).toBeUndefined();
    expect(started.ok?.kind).toBe('authorizing');
    expect(String(started.ok?.authorization_url)).toMatch(new RegExp(`^${origin}/oauth/authorize\\?client_id=orvane-quillo&`));

    const connected = await waitFor('the connection', 30_000, async () => {
      const status = await invoke(driver, 'orvane_status');
      return status.ok?.kind === 'connected' ? status.ok : undefined;
    });
    expect(connected).toEqual({ kind: 'connected', origin, connection: CONNECTION });
  });
});

const ORGANIZATION = CONNECTION.organization.id;
const SITE = 'site-e2e';
const HOME_HTML =
  '<html><head><title>Home</title></head><body><h1>Fresh bread daily</h1><p>Baked at dawn.</p></body></html>';

const SCENARIO = {
  sign_in: { connection: CONNECTION },
  sites: [{ id: SITE, name: 'Lovelace Shop', url: 'https://shop.example', capabilities: [] }],
  pages: {
    [SITE]: [
      { id: 'home', title: 'Home', url: 'https://shop.example/', html: HOME_HTML, organization_id: ORGANIZATION },
      {
        id: 'legal',
        title: 'Legal',
        url: 'https://shop.example/legal',
        status: 'unsupported',
        reason: 'Built with another editor',
        organization_id: ORGANIZATION,
      },
    ],
  },
  contexts: {
    [SITE]: {
      site_id: SITE,
      organization_id: ORGANIZATION,
      revision: 'ctx-1',
      fetched_at: 1_767_225_600_000,
      items: [{ id: 'tone', label: 'Tone', text: 'Warm and plain.' }],
      gaps: [],
    },
  },
  audits: {
    [SITE]: {
      site_id: SITE,
      organization_id: ORGANIZATION,
      fetched_at: 1_767_225_600_000,
      warnings: [],
      audit: {
        id: 'audit-1',
        status: 'completed',
        website_url: 'https://shop.example',
        created_at: '2026-01-01T09:00:00Z',
        scores: { site: 72, seo: 64.5, geo: null },
        counts: { total_pages: 2, scanned_pages: 2, completed_pages: 1, failed_pages: 1, total_recommendations: 1 },
        summary: { crawl_health: 'Steady' },
        pages: [{ id: 'p1', url: 'https://shop.example/', path: '/', title: 'Home', status: 'completed' }],
        recommendations: [
          {
            id: 'r1',
            page_url: null,
            page_path: '/',
            severity: 'high',
            category: 'meta_tags',
            title: 'Add a meta description',
            recommendation: 'Describe the page in one sentence.',
            evidence: [],
            source_signals: [],
            status: 'open',
          },
        ],
      },
    },
  },
};

interface PageRecord {
  id: string;
  title: string;
  remote?: { origin: string; site_id: string; page_id: string; source_revision: string };
  brand_context?: { revision: string; items: { id: string }[] };
}

const inside = (text: string) => By.xpath(`.//*[normalize-space()="${text}"]`);
const button = (text: string) => By.xpath(`.//button[normalize-space()="${text}"]`);

describe('the Orvane workspace in quillo', () => {
  it('signs in by hand, downloads a page once, keeps a brand reference with it and shows the audit', async (context) => {
    service = await startFakeOrvane(SCENARIO);
    quillo = await startWithOrvane(service, { 'Quillo/welcome.md': '# Welcome\n\nThis folder is your vault.\n' }, context, {
      QUILLO_ORVANE_MANUAL_BROWSER: '1',
    });
    const run = quillo;
    const { driver, home } = run;
    const vault = join(home, 'Quillo');
    const records = () => pageRecords<PageRecord>(vault);
    await createFirstVault(driver);
    await enterWebsite(driver);
    await clickWhenReady(driver, button('Open from Orvane'));
    const panelLocator = By.css('[role="dialog"][aria-label="Orvane workspace"]');
    let panel = await driver.wait(until.elementLocated(panelLocator), 10_000);
    await driver.wait(until.elementLocated(By.xpath('//p[normalize-space()="Not connected"]')), 10_000);

    // The browser does not open: the address is copied from the read-only field.
    await clickWhenReady(driver, button('Connect Orvane'));
    const field = await driver.wait(until.elementLocated(By.css('input[aria-label="Orvane sign-in URL"]')), 10_000);
    await panel.findElement(inside('Browser did not open?'));
    expect(await field.getAttribute('readonly')).not.toBeNull();
    const address = (await field.getAttribute('value')) ?? '';
    expect(address.startsWith(`${service.origin}/oauth/authorize?`)).toBe(true);
    await service.visit(address);
    await driver.wait(until.elementLocated(By.xpath('//p[normalize-space()="Connected · Lovelace Press"]')), 30_000);

    // The site's pages; the one that cannot be downloaded says why.
    await driver.wait(until.elementLocated(By.xpath('//option[@value="site-e2e"]')), 10_000);
    await driver.executeScript((id: string) => {
      const select = document.querySelector<HTMLSelectElement>('select[aria-label="Orvane site"]')!;
      select.value = id;
      select.dispatchEvent(new Event('change', { bubbles: true }));
    }, SITE);
    const homeRow = await driver.wait(until.elementLocated(By.css('.orvane-page[data-page-id="home"]')), 10_000);
    const legal = await panel.findElement(By.css('.orvane-page[data-page-id="legal"]'));
    expect(await legal.getText()).toContain('Built with another editor');
    expect(await legal.findElement(By.css('input[type="checkbox"]')).isEnabled()).toBe(false);

    const state = (row: WebElement) => row.findElement(By.css('.orvane-download-state')).getText();
    await homeRow.findElement(By.css('input[aria-label="Select Home"]')).click();
    await clickWhenReady(driver, button('Download selected (1)'));
    await waitUntil('the page downloaded', 30_000, async () => (await state(homeRow)) === 'Downloaded', run);
    const [downloaded, ...others] = [...(await records()).values()];
    expect(others).toEqual([]);
    expect(downloaded!.remote).toMatchObject({ origin: service.origin, site_id: SITE, page_id: 'home', source_revision: 'rev-1' });

    await clickWhenReady(driver, button('Download selected (1)'));
    await waitUntil('the page found on disk', 30_000, async () => (await state(homeRow)) === 'Already on this computer', run);
    expect([...(await records()).keys()]).toEqual([downloaded!.id]);

    // Opened as a local page; its brand reference chosen and saved with it.
    await clickWhenReady(driver, button('Open downloaded'));
    await waitUntil('the page open', 20_000, async () =>
      (await driver.executeScript(() => document.querySelector('.website-pages-button')?.textContent)) === 'Home',
    run);
    await clickWhenReady(driver, By.css('button[aria-label="Page actions"]'));
    await clickWhenReady(driver, button('Orvane connection…'));
    panel = await driver.wait(until.elementLocated(panelLocator), 10_000);
    await clickWhenReady(driver, button('Load brand context'));
    const tone = await driver.wait(until.elementLocated(By.css('input[aria-label="Select brand reference Tone"]')), 10_000);
    await driver.wait(until.elementIsEnabled(tone), 10_000);
    await tone.click();
    await waitUntil('the reference saved', 20_000, async () => {
      const saved = (await records()).get(downloaded!.id)?.brand_context;
      return saved?.revision === 'ctx-1' && saved.items.map((item) => item.id).join() === 'tone';
    }, run);

    // The saved audit, with the arrow keys between the tabs.
    const tab = (name: string) => panel.findElement(By.xpath(`.//button[@role="tab"][starts-with(normalize-space(), "${name}")]`));
    await (await tab('Pages')).click();
    await driver.actions().sendKeys(Key.ARROW_RIGHT).perform();
    await driver.wait(async () => (await (await tab('Cloud audit')).getAttribute('aria-selected')) === 'true', 10_000);
    const overview = await driver.wait(until.elementLocated(By.css('[aria-label="Audit overview"]')), 20_000);
    await waitUntil('the overview', 10_000, async () => (await overview.getText()).includes('1 of 2'), run);
    expect(await overview.getText()).toContain('Site score');
    await panel.findElement(inside('Add a meta description'));
    await driver.actions().sendKeys(Key.ARROW_LEFT).perform();
    await driver.wait(async () => (await (await tab('Pages')).getAttribute('aria-selected')) === 'true', 10_000);
  });
});
