// Finding the article on a 10 MiB blog page with 1,000 candidates: a chain of 1,000
// nested `main` elements of linked headlines (each one a candidate holding all those
// inside it), the post itself in an `entry-content` block with 32 images, and the rest
// of the 10 MiB in scripts, styles, navigation and decorative markup. Every length is
// computed once, so the nested candidates cost no more than the page's size. Run by hand
// with `npx vitest bench bench/blog-extract.bench.ts --run` (in ui/); the figures are in
// bench/RESULTS.md. Target on one core: the extraction within 1.5 s.
import { parse } from 'parse5';
import { bench, describe } from 'vitest';
import { extractArticle } from '../src/import/blog/extract';
import { paragraph } from './pageText';

const PAGE_BYTES = 10 * 1024 * 1024;
const CANDIDATES = 1000;

function blogPage(): string {
  const chain: string[] = [];
  for (let i = 0; i < CANDIDATES; i++) chain.push(`<main class="teaser-${i}"><p><a href="/p/${i}">Headline number ${i} of the archive</a></p>`);
  const post: string[] = ['<h1>The post</h1>'];
  for (let i = 0; i < 400; i++) {
    post.push(`<p>${paragraph(i)}</p>`);
    if (i % 12 === 0) post.push(`<figure><img src="/img/${i}.jpg" srcset="/img/${i}-800.jpg 800w, /img/${i}-2000.jpg 2000w" alt="Figure ${i}"><figcaption>Figure ${i}</figcaption></figure>`);
  }
  let html = `<!doctype html><html><head><title>A blog</title><meta property="og:title" content="The post">` +
    `<style>${'.x{color:red}'.repeat(5000)}</style></head><body><nav>${'<a href="/">Home</a>'.repeat(500)}</nav>` +
    `${chain.join('')}${'</main>'.repeat(CANDIDATES)}<div class="entry-content">${post.join('')}</div>`;
  const filler = `<div class="decor" data-x="${'y'.repeat(120)}"><span>${'z'.repeat(40)}</span><script>var a = 1;</script></div>\n`;
  const blocks: string[] = [];
  let size = new TextEncoder().encode(html).length + 200;
  while (size + filler.length < PAGE_BYTES) {
    blocks.push(filler);
    size += filler.length;
  }
  return `${html}${blocks.join('')}</body></html>`;
}

const html = blogPage();
const result = extractArticle(html, 'https://blog.example.com/post');
console.log(
  `page: ${new TextEncoder().encode(html).length} bytes, ${CANDIDATES} nested candidates; article: ` +
    `${result.html.length} characters, ${result.images.length} images, title "${result.title}"`,
);

// Process CPU time, the median of ten runs: steadier than the wall clock on a busy machine.
function cpuMedian(run: () => void): number {
  const times: number[] = [];
  for (let i = 0; i < 10; i++) {
    const before = process.cpuUsage();
    run();
    const used = process.cpuUsage(before);
    times.push((used.user + used.system) / 1000);
  }
  return times.sort((a, b) => a - b)[5]!;
}

const extractCpu = cpuMedian(() => extractArticle(html, 'https://blog.example.com/post'));
const parseCpu = cpuMedian(() => parse(html));
console.table([
  { measure: 'extract the article of a 10 MiB page', 'CPU ms, median': Math.round(extractCpu), target: '≤ 1500' },
  { measure: 'of which parse5 parsing the page alone', 'CPU ms, median': Math.round(parseCpu), target: '' },
]);

const options = { time: 10_000, warmupTime: 2000, warmupIterations: 2 };

describe('blog article extraction at the limits', () => {
  bench('extract the article of a 10 MiB page', () => {
    extractArticle(html, 'https://blog.example.com/post');
  }, options);
  bench('of which parse5 parsing the page alone', () => {
    parse(html);
  }, options);
});
