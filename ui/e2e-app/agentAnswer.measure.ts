// The first agent answer in the real program: a request typed in the augmented mode's
// prompt bar (Enter) to the proposal it makes shown in the article's banner, timed in the
// page from the key press to the end of the frame that shows the banner's new count. The
// real agent host runs its Claude engine against the fake provider on 127.0.0.1, which
// answers each turn with a `propose_edit` call and then a short text, as a quick model
// would. Each launch is a new program: its first request starts the agent host (cold),
// the reply in the same frame reuses it (warm). The page also notes when each stream
// event of the request arrived, which splits the time into the runtime's part (to its
// `done`) and the page's (from `done` to the banner).
//
// Run under the real-program tests' wrappers (loopback only, a private keyring session),
// as `make bench-app` does; needs QUILLO_FAKE_PROVIDER. QUILLO_MEASURE_LAUNCHES changes
// the number of launches (5). Prints a Markdown table; the figures are kept in
// bench/RESULTS.md.
import { mkdtemp, rm } from 'node:fs/promises';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, Key, until, type WebDriver } from 'selenium-webdriver';
import { afterEach, it } from 'vitest';
import {
  anthropicAgentFiles,
  openAugmented,
  startFakeProvider,
  startQuillo,
  storeSecret,
  type FakeProvider,
  type Quillo,
} from './quillo.ts';

const LAUNCHES = Number(process.env.QUILLO_MEASURE_LAUNCHES ?? 5);
const PLAN = '# Plan\n\nWe keep a simple plan.\n\nIt has a second paragraph.\n';
const PROPOSALS = [
  { old_text: 'We keep a simple plan.', new_text: 'We keep one plan.' },
  { old_text: 'It has a second paragraph.', new_text: 'It has one more paragraph.' },
];

let quillo: Quillo | undefined;
let fake: FakeProvider | undefined;
let scratch: string | undefined;
afterEach(async () => {
  await quillo?.stop();
  await fake?.stop();
  if (scratch) await rm(scratch, { recursive: true, force: true });
  quillo = fake = scratch = undefined;
});

// Set up in the page before a request: the Enter's time, the stream events' times by
// kind (first of each), and the end of the frame that shows the banner counting `count`.
// With `trace` the page also notes, from the Enter on, every animation frame that came
// more than 50 ms after the one before, every delay of its own thread over 30 ms (a 5 ms
// timer that ran late) and the parts of the page that changed.
const PROBE = `
  const [count, trace, done] = arguments;
  const probe = (window.quilloAnswer = { enter: 0, set: 0, shown: 0, events: {}, origin: performance.timeOrigin, trace: [] });
  const note = (what) => probe.trace.length < 400 && probe.trace.push([Math.round(performance.now() - probe.enter), what]);
  const follow = () => {
    let frame = probe.enter;
    const onFrame = () => {
      const now = performance.now();
      if (now - frame > 50) note('frame after ' + Math.round(now - frame) + ' ms');
      frame = now;
      if (!probe.shown) requestAnimationFrame(onFrame);
    };
    requestAnimationFrame(onFrame);
    let tick = probe.enter;
    const onTick = () => {
      const now = performance.now();
      if (now - tick > 30) note('page thread held ' + Math.round(now - tick) + ' ms');
      tick = now;
      if (!probe.shown) setTimeout(onTick, 5);
    };
    setTimeout(onTick, 5);
    const changes = new MutationObserver((records) => {
      if (probe.shown) return changes.disconnect();
      const parts = new Set(records.map(({ target }) => (target.nodeType === 1 ? target : target.parentElement)?.classList[0]));
      note('changed ' + [...parts].join(' '));
    });
    changes.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  };
  const onKey = (event) => {
    if (event.key !== 'Enter' || probe.enter) return;
    probe.enter = performance.now();
    document.removeEventListener('keydown', onKey, true);
    if (trace) follow();
  };
  document.addEventListener('keydown', onKey, true);
  window.__QUILLO__.listen('agent:stream', ({ payload }) => {
    if (!probe.enter) return;
    const name = payload.kind === 'tool_use' || payload.kind === 'tool_start' ? payload.kind + ' ' + payload.data : payload.kind;
    if (!(name in probe.events)) probe.events[name] = performance.now() - probe.enter;
  }).then(() => {
    const text = 'The agent proposed ' + count + (count === 1 ? ' edit' : ' edits');
    new MutationObserver((_, observer) => {
      const shown = document.querySelector('[aria-label="Proposed edits"] .proposal-count');
      if (!probe.enter || !shown || shown.textContent !== text) return;
      observer.disconnect();
      probe.set = performance.now();
      requestAnimationFrame(() => setTimeout(() => (probe.shown = performance.now()), 0));
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
    done();
  });
`;

// QUILLO_MEASURE_TRACE=1 prints each request's timeline (the Enter's wall-clock time in
// milliseconds first, to line it up with a profile of the web process). A traced run
// asks for every frame and wakes the page every 5 ms: its figures are not kept.
const TRACE = process.env.QUILLO_MEASURE_TRACE === '1';

interface Probe {
  enter: number;
  set: number;
  shown: number;
  events: Record<string, number>;
  origin?: number;
  trace?: [number, string][];
}

async function answer(driver: WebDriver, count: number, send: () => Promise<void>): Promise<Probe> {
  await driver.executeAsyncScript(PROBE, count, TRACE);
  await send();
  let probe: Probe = { enter: 0, set: 0, shown: 0, events: {} };
  await driver.wait(async () => {
    probe = await driver.executeScript<Probe>('return window.quilloAnswer');
    // The banner may show before the agent's answer ends: both are waited for.
    return probe.shown > 0 && 'done' in probe.events;
  }, 120_000);
  if (TRACE) {
    const lines = [
      ...(probe.trace ?? []).map(([time, what]) => [time, what] as const),
      ...Object.entries(probe.events).map(([name, time]) => [Math.round(time), `stream: ${name}`] as const),
      [Math.round(probe.set - probe.enter), 'banner count set'] as const,
      [Math.round(probe.shown - probe.enter), 'proposal shown'] as const,
    ].sort((a, b) => a[0] - b[0]);
    console.log(
      [`Enter (${count} proposed) at ${Math.round(probe.origin! + probe.enter)} ms since 1970:`]
        .concat(lines.map(([time, what]) => `  ${time} ms  ${what}`))
        .join('\n'),
    );
  }
  return probe;
}

const quantile = (values: number[], q: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? Number.NaN;
};
const ms = (value: number | undefined) => (value === undefined || Number.isNaN(value) ? '-' : `${Math.round(value)} ms`);

function rows(what: string, probes: Probe[]): string[] {
  const stage = (name: string, of: (probe: Probe) => number | undefined) => {
    const values = probes.map(of).filter((v): v is number => v !== undefined);
    return `| ${what}: ${name} | ${values.length} | ${ms(quantile(values, 0.5))} | ${ms(Math.min(...values))} | ${ms(Math.max(...values))} |`;
  };
  return [
    stage('first stream event', (p) => Math.min(...Object.values(p.events))),
    stage('`tool_use` of `propose_edit`', (p) => p.events['tool_use propose_edit']),
    stage('`done`', (p) => p.events.done),
    stage("the banner's count set in the page", (p) => p.set - p.enter),
    stage('proposal shown (the frame that shows it ended)', (p) => p.shown - p.enter),
  ];
}

it('measures Enter to the proposal shown, cold and warm', async () => {
  const cold: Probe[] = [];
  const warm: Probe[] = [];
  const load = loadavg()[0]!;
  for (let i = 0; i < LAUNCHES; ++i) {
    scratch = await mkdtemp(join(tmpdir(), 'quillo-fake-'));
    const steps = PROPOSALS.flatMap((edit) => [
      { tool: 'mcp__quillo__propose_edit', input: { doc_id: 'plan.md', ...edit } },
      { text: 'I proposed one edit.' },
    ]);
    fake = await startFakeProvider({ anthropic: steps }, scratch);
    await storeSecret('provider:anthropic', 'sk-ant-test');
    quillo = await startQuillo({ 'Quillo/plan.md': PLAN, ...anthropicAgentFiles(fake.origin) });
    const { driver } = quillo;
    await (await driver.wait(until.elementLocated(By.xpath('//button[normalize-space()="Create your vault in ~/Quillo"]')), 20_000)).click();
    await driver.wait(until.elementLocated(By.css('[data-document="plan.md"] .ProseMirror')), 30_000);
    await openAugmented(driver);
    const prompt = await driver.findElement(By.css('[aria-label="Prompt the agent"]'));
    cold.push(await answer(driver, 1, () => prompt.sendKeys('Make the plan shorter.', Key.ENTER)));
    const reply = await driver.wait(until.elementLocated(By.css('textarea[aria-label="Reply in this frame"]')), 20_000);
    await driver.wait(until.elementIsEnabled(reply), 20_000);
    warm.push(await answer(driver, 2, () => reply.sendKeys('And the second paragraph.', Key.ENTER)));
    await quillo.stop();
    await fake.stop();
    await rm(scratch, { recursive: true, force: true });
    quillo = fake = scratch = undefined;
  }
  console.log(
    [
      `\nEnter to the proposal shown (page clock, from the key press): ${LAUNCHES} launches, load average ${load.toFixed(1)} at the start\n`,
      '| request: stage | runs | p50 | min | max |',
      '|---|---|---|---|---|',
      ...rows('cold', cold),
      ...rows('warm', warm),
    ].join('\n'),
  );
});
