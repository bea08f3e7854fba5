// The script bridge of the real program with large payloads: opening a vault of 10,000
// documents (the listing comes back) and saving a 1 MB note (the text goes over and its
// record comes back), each as one call of the page's `window.__QUILLO__.invoke`, timed
// in the page from the call to its promise settling. Each open is of a new copy of the
// generated vault (so the back end builds everything afresh); the saves alternate
// between two texts. Prints a Markdown table; the figures are kept in bench/RESULTS.md.
// QUILLO_MEASURE_OPENS and QUILLO_MEASURE_SAVES change the number of runs.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { afterAll, expect, it } from 'vitest';
import { generateVault } from './corpus.ts';
import { startQuillo, type Quillo } from './quillo.ts';

const OPENS = Number(process.env.QUILLO_MEASURE_OPENS ?? 7);
const SAVES = Number(process.env.QUILLO_MEASURE_SAVES ?? 20);

let quillo: Quillo | undefined;
afterAll(async () => quillo?.stop());

// Calls a command from the page and answers how long the call took there, with the
// size of what came back (the listing's length, or the record's text length).
const CALL = `
  const [name, args, done] = arguments;
  const start = performance.now();
  window.__QUILLO__.invoke(name, args).then(
    (value) => done({ ms: performance.now() - start, size: Array.isArray(value) ? value.length : (value && value.raw ? value.raw.length : 0) }),
    (error) => done({ error: typeof error === 'string' ? error : JSON.stringify(error) }));
`;

interface Timed {
  ms?: number;
  size?: number;
  error?: string;
}

const quantile = (values: number[], q: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? Number.NaN;
};
const ms = (value: number) => `${value < 100 ? value.toFixed(1) : Math.round(value)} ms`;
const row = (what: string, values: number[]) =>
  `| ${what} | ${values.length} | ${ms(quantile(values, 0.5))} | ${ms(quantile(values, 0.9))} | ${ms(Math.min(...values))} | ${ms(Math.max(...values))} |`;

it('measures large calls through the bridge', async () => {
  quillo = await startQuillo({});
  const driver = quillo.driver;
  await driver.wait(() => driver.executeScript<boolean>('return !!window.__QUILLO__'), 30_000);
  const template = join(quillo.home, 'corpus');
  const bytes = await generateVault(template);

  const opens: number[] = [];
  let listed = 0;
  for (let i = 0; i < OPENS; ++i) {
    const path = join(quillo.home, `vault-${i}`);
    execFileSync('cp', ['-r', template, path]);
    const timed = await driver.executeAsyncScript<Timed>(CALL, 'open_vault', { path });
    expect(timed.error).toBeUndefined();
    opens.push(timed.ms!);
    listed = timed.size!;
  }

  // A 1 MB note in the last vault opened, saved again and again with one of two texts.
  const note = 'topic-0/large-note.md';
  const saves: number[] = [];
  const texts = await driver.executeScript<number>(`
    const line = 'Some words of a long note, with a few more to make a line of it. ';
    const base = line.repeat(Math.ceil(1048576 / line.length)).slice(0, 1048576);
    window.quilloMeasureTexts = [base, 'x' + base.slice(1)];
    return base.length;
  `);
  for (let i = 0; i < SAVES; ++i) {
    const timed = await driver.executeAsyncScript<Timed>(
      `const done = arguments[arguments.length - 1];
       const start = performance.now();
       window.__QUILLO__.invoke('write_doc', { id: arguments[0], raw: window.quilloMeasureTexts[arguments[1]] }).then(
         (value) => done({ ms: performance.now() - start, size: value.raw.length + value.body.length }),
         (error) => done({ error: typeof error === 'string' ? error : JSON.stringify(error) }));`,
      note,
      i % 2,
    );
    expect(timed.error).toBeUndefined();
    saves.push(timed.ms!);
  }

  console.log(
    [
      `\nLarge calls through the bridge: a vault of ${listed} documents (${(bytes / 1e6).toFixed(1)} MB), a note of ${texts} characters\n`,
      '| call, from invoke to its promise settling (page clock) | runs | p50 | p90 | min | max |',
      '|---|---|---|---|---|---|',
      row('`open_vault`, a new copy of the vault each time', opens),
      row('`write_doc` of the 1 MB note (index update included)', saves),
    ].join('\n'),
  );
});
