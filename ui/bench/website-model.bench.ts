// The website page model on a page at the limits: 500 targets holding 250,000 characters
// of text between links and emphasis, in a 2 MB source padded with markup, scripts and
// styles. A design edit applies the draft at every checkpoint, so apply-draft speed
// matters. Run by hand with `npx vitest bench bench/website-model.bench.ts` (in ui/); the
// figures are in bench/RESULTS.md. Targets on one core: apply draft 30 ms, target map
// 15 ms, the bounded diff 20 ms.
import { bench, describe } from 'vitest';
import { inertBody } from '../src/editor/inertHtml';
import { applyDraft, draftHtml, EditHistory, newPageRecord, targetMap, targetsOf, wordHunks } from '../src/website/model';
import { paragraph } from './pageText';

const TARGETS = 500;
const SOURCE_BYTES = 2 * 1024 * 1024;

function sourceHtml(): string {
  const blocks: string[] = [];
  for (let i = 0; i < TARGETS; i++) {
    blocks.push(`<section class="block block-${i}"><div class="inner"><p class="copy">${paragraph(i)}</p></div></section>`);
  }
  let html = `<!doctype html><html><head><title>Limits</title><style>${'.x{color:red}'.repeat(2000)}</style></head><body>${blocks.join('\n')}`;
  const filler = `<div class="decor" data-x="${'y'.repeat(200)}"><span></span><svg><path d="M0 0L1 1"/></svg></div>\n`;
  while (new TextEncoder().encode(html).length < SOURCE_BYTES - filler.length) html += filler;
  return `${html}</body></html>`;
}

const html = sourceHtml();
const page = await newPageRecord({ url: 'https://example.com/', html, fetched_at: 0 }, 'limits');
const textChars = page.targets.reduce((sum, target) => sum + target.original_text.length, 0);
const { body } = inertBody(html);
// The page's own map is read once, as it is after every apply.
const map = targetMap(page, page.draft_html);
const first = page.targets[TARGETS / 2]!;
const changed = new Map(map).set(first.id, `${first.original_text.slice(0, 10)}X${first.original_text.slice(11)}`);
const changedDraft = draftHtml(page.targets, changed);
const after = applyDraft(page, changedDraft);
// The same draft with a space after it: no longer exactly as written, so it is parsed.
const spacedDraft = `${page.draft_html} `.split('').join('');

// About 706 tokens each side: 707 × 707 cells, just under 500,000.
const words = (n: number, odd: string) => Array.from({ length: n }, (_, i) => (i % 50 === 0 ? odd : `w${i}`)).join(' ');
const oldText = words(353, 'a');
const newText = words(353, 'b');

console.log(
  `page: ${new TextEncoder().encode(html).length} bytes of source, ${page.targets.length} targets, ` +
    `${textChars} characters of target text, draft ${page.draft_html.length} characters`,
);

// Long enough runs after a warm-up, so the compiler and the collector have settled.
const options = { time: 3000, warmupTime: 1000, warmupIterations: 10 };

describe('website page model at the limits', () => {
  bench('targets of the document', () => {
    targetsOf(body);
  }, options);
  bench('target map of its draft', () => {
    // A copy of the page has no map kept yet.
    targetMap({ ...page }, page.draft_html);
  }, options);
  bench('target map of a draft in another form (parsed)', () => {
    targetMap(page, spacedDraft);
  }, options);
  bench('apply draft, one target changed', () => {
    applyDraft(page, changedDraft);
  }, options);
  bench('record a history entry', () => {
    new EditHistory().record(page, after);
  }, options);
  bench('token diff at the 500,000-cell bound', () => {
    wordHunks(oldText, newText);
  }, options);
});
