import { DOMSerializer, type Node as PMNode } from 'prosemirror-model';
import { MarkdownSerializer } from 'prosemirror-markdown';
import { describe, expect, it } from 'vitest';
import { readText, writeText, type DocumentMeta } from './document';
import { docFromHtml } from './htmlPage';
import { markdownOf, markdownSerializer } from './markdown';
import { schema } from './schema';

const n = schema.nodes;
const p = (...content: (PMNode | string)[]) =>
  n.paragraph.create(null, content.map((c) => (typeof c === 'string' ? schema.text(c) : c)));
const cell = (...content: (PMNode | string)[]) =>
  n.table_cell.create(null, content.map((c) => (typeof c === 'string' ? schema.text(c) : c)));
const md: DocumentMeta = { format: 'md', frontMatter: null, title: null };

// Markdown in, and the serialiser's own Markdown for the document it reads as.
const MARKDOWN: [string, string, string][] = [
  ['five and six hash marks become level 4', '##### Five\n\n###### Six\n', '#### Five\n\n#### Six\n'],
  ['a callout in mixed case becomes a card', '> [!wArNiNg] Mind the gap\n', '> [!WARNING]\n> Mind the gap\n'],
  ['a callout marker on its own line', '> [!NOTE]\n> First line\n>\n> Second\n', '> [!NOTE]\n> First line\n>\n> Second\n'],
  ['a card opening with a list', '> [!TIP]\n>\n> * one\n> * two\n', '> [!TIP]\n>\n> * one\n> * two\n'],
  ['a marker with a hard break after it', '> [!CAUTION]\\\n> Careful\n', '> [!CAUTION]\n> Careful\n'],
  ['an empty card', '> [!important]\n', '> [!IMPORTANT]\n'],
  ['an unknown marker stays a blockquote', '> [!unknown] stays\n', '> \\[!unknown\\] stays\n'],
  ['table alignments', '| a | b | c | d |\n|:-|-:|:-:|-|\n| 1 | 2 | 3 | 4 |\n', '| a | b | c | d |\n| :--- | ---: | :---: | --- |\n| 1 | 2 | 3 | 4 |\n'],
  ['an escaped bar in a cell', '| a \\| b |\n| --- |\n| c |\n', '| a \\| b |\n| --- |\n| c |\n'],
  ['tight and loose lists', '- a\n- b\n\n1. x\n\n2. y\n', '* a\n* b\n\n1. x\n\n2. y\n'],
  ['side-by-side lists of one kind keep apart', '- a\n\n+ b\n\n* c\n\n1. x\n2) y\n', '* a\n\n\n- b\n\n\n* c\n\n1. x\n\n\n2) y\n'],
  ['an ordered list from 3', '3. three\n4. four\n', '3. three\n4. four\n'],
  ['fenced code keeps its info', '```ts\nconst a = 1;\n```\n', '```ts\nconst a = 1;\n```\n'],
  ['indented code', '    code\n', '```\ncode\n```\n'],
  ['raw HTML blocks are kept verbatim', '<div onclick="x">\n<script>alert(1)</script>\n</div>\n\ntext\n', '<div onclick="x">\n<script>alert(1)</script>\n</div>\n\ntext\n'],
  ['inline tags stay text', 'a <b>bold</b> word\n', 'a <b>bold</b> word\n'],
  ['images with and without a title', '![Alt *x*](a.png "T") ![](b.png)\n', '![Alt x](a.png "T") ![](b.png)\n'],
  ['links keep their address and title', '[a](https://e.com "T") [m](mailto:a@b.c)\n', '[a](https://e.com "T") [m](mailto:a@b.c)\n'],
  ['emphasis, strong, code, hard break', '*a* **b** `c`\\\nd\n', '*a* **b** `c`\\\nd\n'],
  ['a final line feed is added', 'Text', 'Text\n'],
  ['an empty document is empty text', '', ''],
  ['text that would start a block after a hard break', 'a\\\n\\<div>\\\n\\=\\=\\=\\\n1\\) x\n', 'a\\\n\\<div>\\\n\\===\\\n1\\) x\n'],
];

const FRONT_MATTER: [string, string, string | null][] = [
  ['three lines', '---\ntitle: A\ntags: [x]\ndate: 2024\n---\n# Body\n', '---\ntitle: A\ntags: [x]\ndate: 2024\n---\n'],
  ['closing line at the very end', '---\na: 1\n---', '---\na: 1\n---'],
  ['no closing line', '---\na: 1\n\nText\n', null],
  ['an opener that is not alone on its line', '---x\na: 1\n---\n', null],
  ['carriage returns', '---\r\ntitle: A\r\n---\r\n\r\n# Body\r\n', '---\r\ntitle: A\r\n---\r\n'],
  ['a byte-order mark before the block', '\uFEFF---\ntitle: A\n---\nBody\n', '\uFEFF---\ntitle: A\n---\n'],
  ['a byte-order mark alone', '\uFEFF# Body\n', '\uFEFF'],
];

describe('Markdown documents', () => {
  it.each(MARKDOWN)('%s', (_name, input, written) => {
    const { doc, meta } = readText('a.md', input);
    // Unchanged, the document is written as it was read.
    expect(writeText('a.md', doc, meta)).toBe(input && !input.endsWith('\n') ? input + '\n' : input);
    // Written plainly, it reads back as the same document, and writes the same text again.
    const text = writeText('a.md', doc, md);
    expect(text).toBe(written);
    const again = readText('a.md', text);
    expect(again.doc.eq(doc)).toBe(true);
    expect(writeText('a.md', again.doc, md)).toBe(text);
  });

  it.each(FRONT_MATTER)('front matter: %s', (_name, input, frontMatter) => {
    const { doc, meta } = readText('notes/a.md', input);
    expect(meta).toMatchObject({ format: 'md', frontMatter, title: null });
    // An edit to the body leaves the front matter's bytes alone.
    const kept: PMNode[] = [];
    doc.forEach((child) => child.content.size && kept.push(child));
    const edited = n.doc.create(null, [...kept, p('Added')]);
    const text = writeText('notes/a.md', edited, meta);
    expect(text.startsWith(frontMatter ?? '')).toBe(true);
    expect(text).toMatch(/Added\r?\n$/);
    // A closing line at the very end of the text gets its line feed before the body.
    const closedAtEnd = frontMatter?.endsWith('---') ?? false;
    if (closedAtEnd) expect(text).toBe(`${frontMatter}\n${markdownOf(edited)}`);
    // What was read stays byte for byte, in the text's own line ends.
    else if (frontMatter) expect(text).toBe(input.replace(/\r?\n$/, '') + (input.includes('\r') ? '\r\n\r\nAdded\r\n' : '\n\nAdded\n'));
    const again = readText('notes/a.md', text);
    expect(again.meta.frontMatter).toBe(closedAtEnd ? `${frontMatter}\n` : frontMatter);
    expect(again.doc.eq(edited)).toBe(true);
  });

  it('reads a headings-and-callouts document into the expected nodes', () => {
    const { doc } = readText('a.md', '###### Six\n\n> [!Warning] **Mind** it\n\n> [!nope] x\n');
    expect(doc.toJSON()).toEqual({
      type: 'doc',
      content: [
        { type: 'heading', attrs: { level: 4, websiteTarget: null }, content: [{ type: 'text', text: 'Six' }] },
        {
          type: 'card',
          attrs: { kind: 'warning' },
          content: [
            {
              type: 'paragraph',
              attrs: { websiteTarget: null },
              content: [
                { type: 'text', text: 'Mind', marks: [{ type: 'strong' }] },
                { type: 'text', text: ' it' },
              ],
            },
          ],
        },
        {
          type: 'blockquote',
          content: [{ type: 'paragraph', attrs: { websiteTarget: null }, content: [{ type: 'text', text: '[!nope] x' }] }],
        },
      ],
    });
  });

  it('writes tables with the widest row’s columns, escaped bars and breaks as spaces', () => {
    const table = n.table.create(null, [
      n.table_row.create(null, [cell('a'), cell('b')]),
      n.table_row.create(null, [cell('c'), cell('x|y', n.hard_break.create(), 'z'), cell('e')]),
      n.table_row.create(null, [cell('f')]),
    ]);
    expect(markdownOf(n.doc.create(null, [table]))).toBe(
      '| a | b |  |\n| --- | --- | --- |\n| c | x\\|y z | e |\n| f |  |  |\n',
    );
  });

  it('writes a card opening with a paragraph that looks like a heading underline safely', () => {
    const doc = n.doc.create(null, [n.card.create({ kind: 'note' }, [p('==='), p('b')])]);
    const text = writeText('a.md', doc, md);
    expect(readText('a.md', text).doc.eq(doc)).toBe(true);
  });

  it('writes a long document as the library’s own serialiser state does', () => {
    const sample = MARKDOWN.map(([, input]) => input).join('\n') + '\nSee !\n\n[a link](https://e.com) and a line\\\nend\n\n';
    const doc = readText('a.md', sample.repeat(40)).doc;
    const { nodes, marks, options } = markdownSerializer;
    const plain = new MarkdownSerializer(nodes, marks, options).serialize(doc);
    expect(plain.length).toBeGreaterThan(20_000);
    expect(markdownOf(doc)).toBe(plain + '\n');
  });

  it('refuses a meta whose format is not the id’s', () => {
    const doc = n.doc.create(null, [p('x')]);
    expect(() => writeText('a.html', doc, md)).toThrow(/^writeText: meta\.format "md" .*a\.html.*"html"/);
    expect(() => writeText('a.md', doc, { format: 'html', frontMatter: null, title: 'T' })).toThrow(
      /^writeText: meta\.format/,
    );
  });
});

describe('HTML documents', () => {
  const page = [
    '<!DOCTYPE html><html><head><title>Tom &amp; Jerry</title><style>p { color: red }</style>',
    '<script>alert(1)</script></head><body>',
    '<h6 data-website-target="t1">Six</h6><p data-website-target="t2" onclick="x">Hi <a href="javascript:alert(1)">j</a>',
    ' <a href="mailto:a@b.c">m</a> <a href="https://e.com">w</a></p>',
    '<ol start="3" data-tight><li><p>x</p></li></ol>',
    '<table><tr><th style="color:red;text-align:right">h</th><td data-align="center">c</td><td style="text-align: left">n</td></tr></table>',
    '<aside data-card="TIP"><p>tip</p></aside><aside data-card="odd"><p>odd</p></aside>',
    '<pre data-params="js">  a\n  b</pre><img src="javascript:alert(1)" alt="j"><img src=".quillo/x.png" alt="ok">',
    '<div data-raw-html="&lt;section&gt;&lt;p&gt;raw&lt;/p&gt;&lt;/section&gt;"></div>',
    '</body></html>',
  ].join('');

  it('reads the body by the schema rules and keeps only the title of the head', () => {
    const { doc, meta } = readText('site/index.HTML', page);
    expect(meta).toEqual({ format: 'html', frontMatter: null, title: 'Tom & Jerry' });
    const kinds: string[] = [];
    doc.forEach((node) => kinds.push(node.type.name));
    expect(kinds).toEqual(['heading', 'paragraph', 'ordered_list', 'table', 'card', 'card', 'code_block', 'paragraph', 'html_block']);
    expect(doc.child(0).attrs).toEqual({ level: 4, websiteTarget: 't1' });
    expect(doc.child(2).attrs).toEqual({ order: 3, tight: true });
    const aligns: unknown[] = [];
    doc.child(3).firstChild!.forEach((c) => aligns.push(c.attrs.align));
    expect(aligns).toEqual(['right', 'center', null]);
    expect([doc.child(4).attrs.kind, doc.child(5).attrs.kind]).toEqual(['tip', 'card']);
    expect(doc.child(6).attrs.params).toBe('js');
    expect(doc.child(6).textContent).toBe('  a\n  b');
  });

  it('writes the whole page, with raw blocks as their own text, and reads it back the same', () => {
    const { doc, meta } = readText('index.html', page);
    const text = writeText('index.html', doc, meta);
    expect(text).toBe(
      [
        '<!doctype html>',
        '<html>',
        '<head>',
        '<meta charset="utf-8">',
        '<title>Tom &amp; Jerry</title>',
        '</head>',
        '<body>',
        '<h4 data-website-target="t1">Six</h4><p data-website-target="t2">Hi <a>j</a> <a href="mailto:a@b.c">m</a> <a href="https://e.com">w</a></p>' +
          '<ol start="3" data-tight="true"><li><p>x</p></li></ol>' +
          '<table class="w-table"><tbody><tr><th data-align="right" style="text-align:right">h</th><td data-align="center" style="text-align:center">c</td><td>n</td></tr></tbody></table>' +
          '<aside class="w-card" data-card="tip"><p>tip</p></aside><aside class="w-card" data-card="card"><p>odd</p></aside>' +
          '<pre data-params="js"><code>  a\n  b</code></pre><p><img alt="j"><img src=".quillo/x.png" alt="ok"></p>' +
          '<section><p>raw</p></section>',
        '</body>',
        '</html>',
        '',
      ].join('\n'),
    );
    // Read again, the raw block's HTML is ordinary content and a link or image that lost
    // its address is plain text; from there on the page stays the same.
    const again = readText('index.html', text);
    const second = writeText('index.html', again.doc, again.meta);
    expect(second).toContain('<p data-website-target="t2">Hi j <a href="mailto:a@b.c">');
    expect(second).toContain('<p><img src=".quillo/x.png" alt="ok"></p><p>raw</p>\n</body>');
    const third = readText('index.html', second);
    expect(writeText('index.html', third.doc, third.meta)).toBe(second);
  });

  it('writes no title element for a page without one, and escapes a title', () => {
    const doc = n.doc.create(null, [p('x')]);
    expect(writeText('a.htm', doc, { format: 'html', frontMatter: null, title: null })).toBe(
      '<!doctype html>\n<html>\n<head>\n<meta charset="utf-8">\n</head>\n<body>\n<p>x</p>\n</body>\n</html>\n',
    );
    expect(writeText('a.htm', doc, { format: 'html', frontMatter: null, title: '<a & b>' })).toContain(
      '<title>&lt;a &amp; b&gt;</title>',
    );
    expect(readText('a.html', '<p>no head</p>').meta.title).toBeNull();
  });

  it('shows links only with allowed addresses and images without javascript: sources', () => {
    const doc = docFromHtml(
      '<p><a href="javascript:x">1</a><a href=" JaVa\tScRiPt:x">2</a><a href="//evil">3</a><a href="data:text/html,x">4</a>' +
        '<a href="mailto:a@b">5</a><a href="https://e">6</a><a href="other.md">7</a><img src="https://e/i.png"></p>',
    );
    const dom = DOMSerializer.fromSchema(schema).serializeFragment(doc.content);
    const links = [...dom.querySelectorAll('a')].map((a) => a.getAttribute('href'));
    expect(links).toEqual([null, null, null, null, 'mailto:a@b', 'https://e', 'other.md']);
    expect(dom.querySelector('img')!.getAttribute('src')).toBe('https://e/i.png');
  });
});
