// The start of the real program: from starting it to the window, to the page's first
// paint, and (for a returning writer) to the last document shown again. The window is
// shown when the page has loaded (its load event ended), so the page's navigation and
// paint timings give both ends; they are read through WebDriver from the page's
// performance entries, in the same wall clock as the start. The document's showing is
// polled through WebDriver, so it is an upper bound. Three first launches (no vault
// yet) and three returning starts (the vault and its document reopened).
// Prints a Markdown table; the figures are kept in bench/RESULTS.md.
import { mkdtemp } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, until } from 'selenium-webdriver';
import { afterAll, it } from 'vitest';
import { createFirstVault, startQuillo, type Quillo } from './quillo.ts';

const RUNS = 3;

let quillo: Quillo | undefined;
afterAll(async () => quillo?.stop());

interface PageTimes {
  origin: number;
  loaded: number;
  firstPaint: number;
}

// The page's navigation start (wall clock), the end of its load event and its first
// contentful paint, both from the navigation start, once the page has both (WebDriver
// can be attached before either).
async function pageTimes(run: Quillo): Promise<PageTimes> {
  let times: PageTimes | undefined;
  await run.driver.wait(async () => {
    times = await run.driver.executeScript<PageTimes>(() => {
      const navigation = performance.getEntriesByType('navigation')[0] as PerformanceNavigationTiming | undefined;
      const paint = performance.getEntriesByName('first-contentful-paint')[0];
      return { origin: performance.timeOrigin, loaded: navigation?.loadEventEnd ?? 0, firstPaint: paint?.startTime ?? 0 };
    });
    return times.loaded > 0 && times.firstPaint > 0;
  }, 30_000);
  return times!;
}

interface Start {
  window: number;
  firstPaint: number;
  shown?: number;
}

function measured(began: number, times: PageTimes): Start {
  const window = times.origin + times.loaded - began;
  return { window, firstPaint: times.origin + times.firstPaint - began };
}

const ms = (value: number | undefined) => (value === undefined ? '-' : `${Math.round(value)} ms`);

function rows(what: string, starts: Start[]): string[] {
  return starts.map(
    (start, i) =>
      `| ${what} ${i + 1} | ${ms(start.window)} | ${ms(start.firstPaint)} | ${ms(start.firstPaint - start.window)} | ${ms(start.shown)} |`,
  );
}

const WELCOME = { 'Quillo/welcome.md': '# Welcome\n\nThis folder is your vault.\n' };

it('starts the program', async () => {
  const first: Start[] = [];
  const returning: Start[] = [];
  const home = await mkdtemp(join(tmpdir(), 'quillo-start-'));
  for (let i = 0; i < RUNS; ++i) {
    const began = Date.now();
    quillo = await startQuillo(WELCOME);
    first.push(measured(began, await pageTimes(quillo)));
    await quillo.stop();
    quillo = undefined;
  }
  // One start creates the vault; the next ones reopen it and its document.
  quillo = await startQuillo(WELCOME, {}, { home });
  await createFirstVault(quillo.driver);
  await quillo.stop({ keepHome: true });
  for (let i = 0; i < RUNS; ++i) {
    const began = Date.now();
    quillo = await startQuillo({}, {}, { home });
    const times = await pageTimes(quillo);
    await quillo.driver.wait(until.elementLocated(By.css('[data-document="welcome.md"] .ProseMirror p')), 60_000);
    returning.push({ ...measured(began, times), shown: Date.now() - began });
    await quillo.stop({ keepHome: i < RUNS - 1 });
    quillo = undefined;
  }
  console.log(
    [
      '\nThe start of the program, from starting it (wall clock)\n',
      '| start | to the window (load event ended) | to the first paint | window to first paint | to the document shown |',
      '|---|---|---|---|---|',
      ...rows('first launch', first),
      ...rows('returning', returning),
    ].join('\n'),
  );
});
