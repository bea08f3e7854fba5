// The first vault open of the program: a writer opens a vault once per start, so the
// figure that counts is the first `open_vault` of a new process, not the median of many.
// Each launch is a new program on a new home folder:
//   - the first open of the 10,000-document vault (a new copy of the generated vault),
//     timed in the page from `window.__QUILLO__.invoke` to its promise settling, then a
//     second open of another copy in the same process, timed the same way;
//   - the same vault as ~/Quillo, opened through the first-launch button, timed in the
//     page from the click to the end of the frame that first shows the editor of the
//     document the page picked.
// Prints a Markdown table; the figures are kept in bench/RESULTS.md.
// QUILLO_MEASURE_LAUNCHES changes the number of launches (5).
import { execFileSync } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, until } from 'selenium-webdriver';
import { afterAll, expect, it } from 'vitest';
import { generateVault } from './corpus.ts';
import { startQuillo, type Quillo } from './quillo.ts';

const LAUNCHES = Number(process.env.QUILLO_MEASURE_LAUNCHES ?? 5);
const CREATE = By.xpath('//button[normalize-space()="Create your vault in ~/Quillo"]');

let quillo: Quillo | undefined;
let template: string | undefined;
afterAll(async () => {
  await quillo?.stop();
  if (template) await rm(template, { recursive: true, force: true });
});

interface Timed {
  ms?: number;
  size?: number;
  error?: string;
}

const OPEN = `
  const [path, done] = arguments;
  const start = performance.now();
  window.__QUILLO__.invoke('open_vault', { path }).then(
    (value) => done({ ms: performance.now() - start, size: value.length }),
    (error) => done({ error: String(error) }));
`;

// Set up before the click: the click's time, and the end of the frame in which an editor
// first shows (a zero-delay timer set in the frame's animation callback runs once the
// frame was laid out and painted).
const PROBE = `
  const probe = (window.quilloFirstEditor = { clicked: 0, shown: 0 });
  document.addEventListener('click', () => { if (!probe.clicked) probe.clicked = performance.now(); }, true);
  const seen = () => document.querySelector('[data-document] .ProseMirror');
  new MutationObserver((_, observer) => {
    if (!probe.clicked || !seen()) return;
    observer.disconnect();
    requestAnimationFrame(() => setTimeout(() => (probe.shown = performance.now()), 0));
  }).observe(document.body, { subtree: true, childList: true });
`;

const quantile = (values: number[], q: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? Number.NaN;
};
const ms = (value: number) => `${Math.round(value)} ms`;
const row = (what: string, values: number[]) =>
  `| ${what} | ${values.length} | ${ms(quantile(values, 0.5))} | ${ms(Math.min(...values))} | ${ms(Math.max(...values))} | ${values.map(ms).join(', ')} |`;

async function open(run: Quillo, path: string): Promise<Timed> {
  const timed = await run.driver.executeAsyncScript<Timed>(OPEN, path);
  expect(timed.error).toBeUndefined();
  return timed;
}

it('measures the first vault open of a process', async () => {
  template = await mkdtemp(join(tmpdir(), 'quillo-corpus-'));
  const bytes = await generateVault(template);
  const load = loadavg()[0]!;
  const first: number[] = [];
  const second: number[] = [];
  const editor: number[] = [];
  let listed = 0;

  for (let i = 0; i < LAUNCHES; ++i) {
    quillo = await startQuillo({});
    const run = quillo;
    // The first-launch screen has shown: the page has started.
    await run.driver.wait(until.elementLocated(CREATE), 30_000);
    for (const [k, into] of [first, second].entries()) {
      const path = join(run.home, `vault-${k}`);
      execFileSync('cp', ['-r', template, path]);
      const timed = await open(run, path);
      into.push(timed.ms!);
      listed = timed.size!;
    }
    await run.stop();
    quillo = undefined;

    // The same vault through the first-launch button.
    const home = await mkdtemp(join(tmpdir(), 'quillo-app-'));
    execFileSync('cp', ['-r', template, join(home, 'Quillo')]);
    quillo = await startQuillo({}, {}, { home });
    const button = await quillo.driver.wait(until.elementLocated(CREATE), 30_000);
    await quillo.driver.executeScript(PROBE);
    await button.click();
    let probe = { clicked: 0, shown: 0 };
    await quillo.driver.wait(async () => {
      probe = await quillo!.driver.executeScript<typeof probe>('return window.quilloFirstEditor');
      return probe.shown > 0;
    }, 120_000);
    editor.push(probe.shown - probe.clicked);
    await quillo.stop();
    quillo = undefined;
  }

  console.log(
    [
      `\nThe first vault open of a process: ${listed} documents (${(bytes / 1e6).toFixed(1)} MB), ${LAUNCHES} launches, load average ${load.toFixed(1)} at the start\n`,
      '| measure (page clock) | runs | p50 | min | max | each launch |',
      '|---|---|---|---|---|---|',
      row('`open_vault`, the first of the process', first),
      row('`open_vault`, the second of the process (another copy)', second),
      row('click on "Create your vault in ~/Quillo" to the editor shown', editor),
    ].join('\n'),
  );
});
