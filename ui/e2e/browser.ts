// Debian's Chromium driven by playwright-core: headless, no sandbox (tests run as
// root), nothing fetched in the background, and a fresh profile folder per launch.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';

export const CHROMIUM = '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export interface Browser {
  context: BrowserContext;
  page: Page;
  // Uncaught page errors, console errors and failed requests (the browser's own
  // favicon request aside: the page names no icon).
  errors: string[];
  close(): Promise<void>;
}

export async function openBrowser(): Promise<Browser> {
  const profile = await mkdtemp(join(tmpdir(), 'quillo-e2e-'));
  let context: BrowserContext;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: CHROMIUM_ARGS,
      viewport: { width: 1100, height: 720 },
    });
  } catch (error) {
    await rm(profile, { recursive: true, force: true });
    throw error;
  }
  const page = context.pages()[0] ?? (await context.newPage());
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    // Failed loads are reported with their address below.
    if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) errors.push(m.text());
  });
  page.on('requestfailed', (r) => {
    // A font load the browser gives up itself (the page reloaded or moved on while it was
    // still arriving on a busy machine) is not the page's fault; a missing font still
    // answers 404 below.
    if (r.resourceType() === 'font' && r.failure()?.errorText === 'net::ERR_ABORTED') return;
    errors.push(`${r.url()}: ${r.failure()?.errorText}`);
  });
  page.on('response', (r) => {
    if (r.status() >= 400 && new URL(r.url()).pathname !== '/favicon.ico') {
      errors.push(`${r.url()}: HTTP ${r.status()}`);
    }
  });
  return {
    context,
    page,
    errors,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// A browser showing the front end served at the address, once its first screen is up.
// With `clock`, the page runs on Playwright's clock: time flows as usual until a test
// pauses it or moves it on, so waits for timers take no real time.
export async function openApp(baseUrl: string, { clock = false }: { clock?: boolean } = {}): Promise<Browser> {
  const browser = await openBrowser();
  if (clock) await browser.page.clock.install();
  await browser.page.goto(baseUrl + '/');
  await browser.page.locator('#app h1').waitFor();
  return browser;
}
