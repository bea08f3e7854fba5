import { describe, expect, it, vi } from 'vitest';
import type { WebsitePage } from '../backend/types';
import {
  applyMetadata,
  asksNoIndex,
  changedMeanwhile,
  invalidAddress,
  invalidText,
  readMetadata,
  RESULT_TOO_BIG,
  UNSUPPORTED_ELEMENT,
} from './pageInfo';

// Elements of this tag lose their source location when parsed (as if the parser had made
// them up), which real sources seldom give.
const strip = vi.hoisted(() => ({ tag: null as string | null }));
vi.mock('parse5', async (importOriginal) => {
  const original = await importOriginal<typeof import('parse5')>();
  type Node = { tagName?: string; sourceCodeLocation?: unknown; childNodes?: Node[] };
  const walk = (node: Node) => {
    if (node.tagName === strip.tag) delete node.sourceCodeLocation;
    node.childNodes?.forEach(walk);
  };
  return {
    ...original,
    parse: (...args: Parameters<typeof original.parse>) => {
      const document = original.parse(...args);
      if (strip.tag) walk(document as Node);
      return document;
    },
  };
});

const URL_OF_PAGE = 'https://example.com/blog/post';

function pageOf(source: string, extra: Partial<WebsitePage> = {}): WebsitePage {
  return {
    schema_version: 1,
    id: '00000000-0000-4000-8000-000000000001',
    url: URL_OF_PAGE,
    title: 'Old',
    doc_id: '.quillo/websites/00000000-0000-4000-8000-000000000001.html',
    original_html: '<html><head></head><body></body></html>',
    source_hash: 'h',
    draft_source_html: source,
    draft_html: '<p>x</p>',
    draft_revision: 4,
    targets: [],
    suggestions: [],
    frames: {},
    warnings: [],
    created_at: 1,
    updated_at: 1,
    ...extra,
  };
}

// Odd spacing and casing everywhere, so any rewrite outside the edited spans shows.
const SOURCE = `<!DOCTYPE html>
<HTML lang=en>
<head data-x = "1" >
  <TITLE>Old &amp; title</TITLE>
  <meta  NAME="Description" content='First'>
  <link rel="stylesheet canonical" href="/c">
  <meta property="og:image:url" content="https://cdn.example.com/a.png">
  <meta property="og:image:width" content="10"><meta property="og:image:height" content="20">
  <meta name="description" content="Second">
</head>
<body><p>x</p></body></HTML>`;

describe('reading metadata', () => {
  it('takes the first matching head element of each key, case-insensitively', () => {
    const values = readMetadata(pageOf(SOURCE));
    expect(values).toMatchObject({
      title: 'Old & title',
      description: 'First',
      canonical: '/c',
      ogImage: 'https://cdn.example.com/a.png',
      ogTitle: '',
    });
  });

  it('reads the original source when there is no structural copy', () => {
    const page = pageOf(SOURCE, { original_html: '<title>Orig</title>' });
    delete page.draft_source_html;
    expect(readMetadata(page).title).toBe('Orig');
  });

  it('reads only the head, wherever the parser closes it', () => {
    const style = `<style>${'.x{color:red}'.repeat(3000)}</style>`;
    const cases: [string, string, Partial<Record<string, string>>][] = [
      ['a head longer than one piece', `<head>${style}<title>Long</title></head><body><p>x</p></body>`, { title: 'Long' }],
      ['head elements between the head and the body', `<head><title>A</title></head> <meta name="author" content="Ann"><body><p>x</p>`, { title: 'A', author: 'Ann' }],
      ['no head or body tags', `<title>Bare</title><meta name="robots" content="none"><p>x</p>`, { title: 'Bare', robots: 'none' }],
      ['metadata in the body', `<head></head><body><p>x</p><meta name="description" content="Late"><title>Late</title></body>`, { title: '', description: '' }],
      ['metadata after a long body start', `<body>${style}<meta name="description" content="Late">`, { description: '' }],
      ['a frameset page', `<head><title>F</title></head><frameset><frame src="a.html"></frameset>`, { title: 'F' }],
    ];
    for (const [name, source, expected] of cases) {
      expect(readMetadata(pageOf(source)), name).toMatchObject(expected);
    }
  });
});

describe('applying metadata', () => {
  it.each([
    [
      'a new description keeps one of two descriptions',
      { description: 'New "quoted" <b> & more' },
      SOURCE.replace(`<meta  NAME="Description" content='First'>`, '<meta name="description" content="New &quot;quoted&quot; &lt;b&gt; &amp; more">')
        .replace(`<meta name="description" content="Second">`, ''),
    ],
    [
      'a new Open Graph title goes right after the head start tag',
      { ogTitle: 'Share <me>' },
      SOURCE.replace('<head data-x = "1" >', '<head data-x = "1" ><meta property="og:title" content="Share &lt;me&gt;">'),
    ],
    [
      'a changed image drops the old image details',
      { ogImage: 'https://cdn.example.com/b.png' },
      SOURCE.replace('<meta property="og:image:url" content="https://cdn.example.com/a.png">', '<meta property="og:image" content="https://cdn.example.com/b.png">')
        .replace('<meta property="og:image:width" content="10"><meta property="og:image:height" content="20">', ''),
    ],
    [
      'new elements are inserted in key order, beside an edited one',
      { author: 'A', title: 'T', keywords: 'k' },
      SOURCE.replace('<head data-x = "1" >', '<head data-x = "1" ><meta name="keywords" content="k"><meta name="author" content="A">')
        .replace('<TITLE>Old &amp; title</TITLE>', '<title>T</title>'),
    ],
  ])('%s, leaving the rest byte for byte', (_name, changes, expected) => {
    const next = applyMetadata(pageOf(SOURCE), changes, null, 99);
    expect(next.draft_source_html).toBe(expected);
    expect(next.draft_revision).toBe(5);
    expect(next.updated_at).toBe(99);
    expect(readMetadata(next)).toMatchObject(changes);
  });

  it('clearing the title removes it and names the page by its address', () => {
    const pending = { status: 'pending' } as WebsitePage['suggestions'][number];
    const accepted = { status: 'accepted' } as WebsitePage['suggestions'][number];
    const next = applyMetadata(pageOf(SOURCE, { suggestions: [pending, accepted] }), { title: '' });
    expect(next.draft_source_html).toBe(SOURCE.replace('<TITLE>Old &amp; title</TITLE>', ''));
    expect(next.title).toBe(URL_OF_PAGE);
    expect(next.suggestions.map((s) => s.status)).toEqual(['stale', 'accepted']);
  });

  it('returns the same page when nothing changes', () => {
    const page = pageOf(SOURCE);
    expect(applyMetadata(page, { title: 'Old & title', description: 'First' }, readMetadata(page))).toBe(page);
  });

  it.each([
    ['no head start tag: before the first head element', '<title>x</title><p>y</p>', '<meta name="author" content="A"><title>x</title><p>y</p>'],
    ['nothing in the head: before the body start tag', '<!doctype html>\n<body class=b>y', '<!doctype html>\n<meta name="author" content="A"><body class=b>y'],
    ['only text: after the html start tag', '<!doctype html><html>y', '<!doctype html><html><meta name="author" content="A">y'],
    ['only a doctype', '<!doctype html>y', '<!doctype html><meta name="author" content="A">y'],
    ['nothing at all', 'y', '<meta name="author" content="A">y'],
  ])('inserts at the fallback point with %s', (_name, source, expected) => {
    expect(applyMetadata(pageOf(source), { author: 'A' }).draft_source_html).toBe(expected);
  });

  it.each([
    ['an unsafe canonical address', { canonical: 'javascript:alert(1)' }, invalidAddress('Canonical URL')],
    ['an address with credentials', { ogUrl: 'https://u:p@example.com/' }, invalidAddress('Open Graph URL')],
    ['a blank image address', { ogImage: '  ' }, invalidAddress('Open Graph image URL')],
    ['too long a value', { description: 'x'.repeat(8193) }, invalidText('Meta description')],
    ['a control character', { author: 'a\u0001b' }, invalidText('Author')],
  ])('refuses %s with its message', (_name, changes, message) => {
    expect(() => applyMetadata(pageOf(SOURCE), changes)).toThrow(message);
  });

  it('accepts relative addresses and the longest value', () => {
    const next = applyMetadata(pageOf(SOURCE), { canonical: '/blog/post', description: 'x'.repeat(8192) });
    expect(readMetadata(next).canonical).toBe('/blog/post');
  });

  it('refuses a value changed since the basis was read', () => {
    const page = pageOf(SOURCE);
    const basis = readMetadata(page);
    const elsewhere = applyMetadata(page, { description: 'Elsewhere' });
    expect(() => applyMetadata(elsewhere, { description: 'Mine' }, basis)).toThrow(changedMeanwhile('Meta description'));
    // Another field, unchanged since the basis, still saves.
    expect(readMetadata(applyMetadata(elsewhere, { author: 'Me' }, basis)).author).toBe('Me');
  });

  it('refuses to edit an element without a source location', () => {
    strip.tag = 'title';
    try {
      expect(() => applyMetadata(pageOf(SOURCE), { title: 'New' })).toThrow(UNSUPPORTED_ELEMENT);
    } finally {
      strip.tag = null;
    }
  });

  // The limit counts bytes: three per "€". Parsing megabytes is slow on a busy machine.
  it('refuses a result over the source limit', { timeout: 60_000 }, () => {
    const big = `<head></head>${'€'.repeat((10 * 1024 * 1024 - 20) / 3)}`;
    expect(() => applyMetadata(pageOf(big), { author: 'Author name' })).toThrow(RESULT_TOO_BIG);
  });
});

describe('the robots note', () => {
  it.each([
    ['NoIndex, follow', true],
    ['none', true],
    ['index,NONE', true],
    ['index, follow', false],
    ['noindexing', false],
  ])('%s → %s', (robots, expected) => {
    expect(asksNoIndex(robots)).toBe(expected);
  });
});
