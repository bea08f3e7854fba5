// Debian's Chromium driven by playwright-core: headless, no sandbox (tests run as
// root), nothing fetched in the background. One browser per test file, started with
// the file's first test and closed after its last; each test gets a fresh context of
// its own (no storage, cookies or cache shared with another test), which costs a
// fraction of a browser's start.
import { chromium, type Browser as Chromium, type BrowserContext, type Page } from 'playwright-core';
import { afterAll } from 'vitest';

export const CHROMIUM = '/usr/bin/chromium';
// A list of ours replaces the one Playwright passes, so its names come first, as it has
// them. Then the address bar's pop-ups: full headless Chromium loads them into a renderer
// of their own for every new window, that is for every test: with them the browser tests
// took 1,160 s of processor time, without them 640 s.
const DISABLED_FEATURES = [
  'AvoidUnnecessaryBeforeUnloadCheckSync',
  'DestroyProfileOnBrowserClose',
  'HttpsUpgrades',
  'HttpsFirstBalancedModeAutoEnable',
  'LensOverlay',
  'MediaRouter',
  'PaintHolding',
  'SuppressFullscreenFromUnfocusedView',
  'ThirdPartyStoragePartitioning',
  'AvoidCorsURLLoaderRestartOnRedirect',
  'OptimizationHints',
  'NetworkTimeServiceQuerying',
  'AimEnabled',
  'PreconnectToSearch',
  'WebUIOmniboxPopup',
  'WebUIOmniboxAimPopup',
];
export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  `--disable-features=${DISABLED_FEATURES.join(',')}`,
];

export interface Browser {
  context: BrowserContext;
  page: Page;
  // Uncaught page errors, console errors and failed requests (the browser's own
  // favicon request aside: the page names no icon).
  errors: string[];
  close(): Promise<void>;
}

let running: Promise<Chromium> | null = null;

// The file's browser, started again if it went away (a crash ends no more than the
// test that saw it).
async function fileBrowser(): Promise<Chromium> {
  const current = await running?.catch(() => null);
  if (current?.isConnected()) return current;
  running = chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
  return running;
}

afterAll(async () => {
  const current = await running?.catch(() => null);
  running = null;
  await current?.close();
});

export async function openBrowser(): Promise<Browser> {
  const context = await (await fileBrowser()).newContext({ viewport: { width: 1100, height: 720 } });
  const page = await context.newPage();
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
