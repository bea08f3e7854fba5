import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Node as PMNode } from 'prosemirror-model';
import { Transform } from 'prosemirror-transform';
import { describe, expect, it } from 'vitest';
import { readBackFault } from '../testing/roundTrip';
import { readText, writeDocument, type DocumentMeta } from './document';
import { splitFrontMatter } from './markdown';
import { schema } from './schema';

const n = schema.nodes;

// Writes a document and checks that the text reads back as that document.
function write(doc: PMNode, meta: DocumentMeta): { text: string; meta: DocumentMeta } {
  const written = writeDocument('note.md', doc, meta);
  const again = readText('note.md', written.text).doc;
  const blocks: PMNode[] = [];
  doc.forEach((block) => {
    if (block.type !== n.paragraph || block.content.size) blocks.push(block);
  });
  expect(again.eq(n.doc.create(null, blocks.length ? blocks : [n.paragraph.create()]))).toBe(true);
  return written;
}

// The text positions of the first occurrence of `word` in the document's text.
function find(doc: PMNode, word: string, after = 0): { from: number; to: number; marks: PMNode['marks'] } {
  let found: { from: number; to: number; marks: PMNode['marks'] } | null = null;
  doc.descendants((node, pos) => {
    if (found || !node.isText || pos < after) return !found;
    const at = node.text!.indexOf(word);
    if (at >= 0) found = { from: pos + at, to: pos + at + word.length, marks: node.marks };
    return false;
  });
  if (!found) throw new Error(`no ${word}`);
  return found;
}

function replaced(doc: PMNode, word: string, by: string, after = 0): PMNode {
  const { from, to, marks } = find(doc, word, after);
  return new Transform(doc).replaceWith(from, to, schema.text(by, marks)).doc;
}

// The lines that differ between two texts of the same line count, or null when the count differs.
function changedLines(before: string, after: string): string[] | null {
  const a = before.split('\n');
  const b = after.split('\n');
  if (a.length !== b.length) return null;
  return b.filter((line, i) => line !== a[i]);
}

// Markdown written by others: the notes that come with the packages the front end installs.
const PACKAGE_NOTES = [
  'markdown-it/README.md',
  'magic-string/README.md',
  'prosemirror-view/CHANGELOG.md',
  'prosemirror-model/CHANGELOG.md',
  'preact/README.md',
  'mammoth/README.md',
  'jsdom/README.md',
  'picomatch/README.md',
  'undici/README.md',
  'ws/README.md',
  'lru-cache/README.md',
  '@xmldom/xmldom/CHANGELOG.md',
  'expect-type/README.md',
  'source-map-js/README.md',
];

function packageNote(path: string): string {
  return readFileSync(resolve('node_modules', path), 'utf8');
}

// Top-level paragraphs holding a plain lower-case word of five letters or more, with
// the position just before them.
function paragraphWords(doc: PMNode): { pos: number; word: string }[] {
  const found: { pos: number; word: string }[] = [];
  doc.forEach((block, pos) => {
    if (block.type !== n.paragraph) return;
    block.forEach((child) => {
      const word = child.isText && !child.marks.length ? /(?<![\w\\])[a-z]{5,}(?!\w)/.exec(child.text!)?.[0] : undefined;
      if (word && !found.some((f) => f.pos === pos)) found.push({ pos, word });
    });
  });
  return found;
}

describe('Markdown written as its writer wrote it', () => {
  it.each(PACKAGE_NOTES)('one word changed in %s changes only its line', (path) => {
    const original = packageNote(path);
    const { doc, meta } = readText('note.md', original);
    expect(write(doc, meta).text).toBe(original.endsWith('\n') ? original : original + '\n');
    const candidates = paragraphWords(doc);
    expect(candidates.length).toBeGreaterThan(2);
    // A paragraph from the first, the middle and the last part of the text.
    for (const at of [0, candidates.length >> 1, candidates.length - 1]) {
      const { pos, word } = candidates[at]!;
      const edited = replaced(doc, word, `${word}ish`, pos);
      const { text } = write(edited, meta);
      const changed = changedLines(original.endsWith('\n') ? original : original + '\n', text);
      expect(changed).toHaveLength(1);
      expect(changed![0]).toContain(`${word}ish`);
    }
  });

  const NOTE = [
    '---',
    'title: Field notes',
    '---',
    '',
    '# Field notes',
    '',
    'A hard-wrapped paragraph about the river[^1], with ~~struck~~ words',
    'and a second line that stays as it was written, _underscored_ and __strong__,',
    'then a third.',
    '',
    '<a id="tasks"></a>',
    '',
    '- [ ] first task',
    '- [x] second task',
    '  wrapped under it',
    '',
    '+ plus one',
    '+ plus two',
    '',
    '|Name|Count|',
    '|:-|-:|',
    '|apples|3|',
    '|pears|5|',
    '',
    '1) one',
    '2) two',
    '',
    '[^1]: The river runs north.',
    '',
    '[home]: https://example.com/home',
    '',
    'See [home] for more.',
    '',
  ].join('\n');

  // An edit, and the only lines of the note that change with it.
  const EDITS: [string, (doc: PMNode) => PMNode, string[]][] = [
    ['a word in the middle line of a wrapped paragraph', (d) => replaced(d, 'second', 'other'), [
      'and a other line that stays as it was written, _underscored_ and __strong__,',
    ]],
    ['a word beside a footnote reference', (d) => replaced(d, 'river', 'stream'), [
      'A hard-wrapped paragraph about the stream[^1], with ~~struck~~ words',
    ]],
    ['a task in a dash list', (d) => replaced(d, 'first task', 'first job'), ['- [ ] first job']],
    ['an item in a plus list', (d) => replaced(d, 'plus two', 'plus three'), ['+ plus three']],
    ['a table cell', (d) => replaced(d, 'pears', 'plums'), ['|pears|5|'.replace('pears', 'plums')]],
    ['an item of a list with parentheses', (d) => replaced(d, 'two', 'deux', find(d, 'plus two').to), ['2) deux']],
    ['a word in the footnote', (d) => replaced(d, 'north', 'south'), ['[^1]: The river runs south.']],
    ['a word beside a reference link', (d) => replaced(d, 'more', 'less'), ['See [home] for less.']],
  ];

  it.each(EDITS)('%s', (_name, edit, lines) => {
    const { doc, meta } = readText('note.md', NOTE);
    const { text } = write(edit(doc), meta);
    expect(changedLines(NOTE, text)).toEqual(lines);
  });

  it('writes new blocks in the note’s own markers and keeps the rest', () => {
    const { doc, meta } = readText('note.md', NOTE);
    const item = (text: string) => n.list_item.create(null, n.paragraph.create(null, schema.text(text)));
    const list = n.bullet_list.create({ tight: true }, [item('new [one]'), item('new two')]);
    const emphasis = n.paragraph.create(null, [schema.text('so '), schema.text('very', [schema.marks.em.create()])]);
    const added = doc.copy(doc.content.append(n.doc.create(null, [emphasis, list]).content));
    const { text } = write(added, meta);
    expect(text).toBe(`${NOTE}\nso _very_\n\n- new \\[one\\]\n- new two\n`);
  });

  it('keeps blocks apart when the block between them goes', () => {
    const { doc, meta } = readText('note.md', '- a\n\npara\n\n- b\n\nend\n');
    const without = doc.copy(doc.content.cut(0, doc.child(0).nodeSize).append(doc.content.cut(doc.content.size - doc.child(3).nodeSize - doc.child(2).nodeSize)));
    const { text } = write(without, meta);
    expect(text).toBe('- a\n\n* b\n\nend\n');
  });

  it('drops a space typed last once the next word follows it, and keeps the other blocks meanwhile', () => {
    const { doc, meta } = readText('note.md', '# T\n\nA note.\n\n- a\n- b\n');
    const para = (text: string) => doc.copy(doc.content.replaceChild(1, n.paragraph.create(null, schema.text(text))));
    // A paragraph's last space does not read back: only that paragraph is written plainly.
    const spaced = writeDocument('note.md', para('A note. '), meta);
    expect(changedLines('# T\n\nA note.\n\n- a\n- b\n', spaced.text)).toEqual(['A note. ']);
    expect(write(para('A note. More'), spaced.meta).text).toBe('# T\n\nA note. More\n\n- a\n- b\n');
  });

  it('keeps the formatting of a table cell written again', () => {
    const table = '| **A** | `b` |\n| --- | --- |\n| _c_ | d |\n';
    const { doc, meta } = readText('note.md', table);
    expect(changedLines(table, write(replaced(doc, 'c', 'cc'), meta).text)).toEqual(['| _cc_ | d |']);
  });

  // Each edit is written from what the one before wrote, as the editor's pushes are.
  const paragraph = (text?: string) => n.paragraph.create(null, text ? schema.text(text) : null);
  // A list as the editor makes it (loose), or as a one-item list reads (tight).
  const list = (...items: string[]) =>
    n.bullet_list.create({ tight: items.length < 2 }, items.map((item) => n.list_item.create(null, paragraph(item))));
  const append = (...blocks: PMNode[]) => (d: PMNode) => d.copy(d.content.append(n.doc.create(null, blocks).content));
  const prepend = (...blocks: PMNode[]) => (d: PMNode) => d.copy(n.doc.create(null, blocks).content.append(d.content));
  const lastIs = (block: PMNode) => (d: PMNode) => d.copy(d.content.replaceChild(d.childCount - 1, block));
  const PUSHES: [string, string, ((d: PMNode) => PMNode)[], string | null][] = [
    ['a paragraph typed on the empty line a push left', 'Some text.\n', [append(paragraph()), lastIs(paragraph('x'))], 'Some text.\n\nx\n'],
    ['a paragraph typed after leaving a list, pushed after the two Enters', 'Some text.\n',
      [append(list('one', 'two'), paragraph()), lastIs(paragraph('after'))], 'Some text.\n\n* one\n\n* two\n\nafter\n'],
    ['a list put before two lists side by side', '* a\n\n- b\n', [prepend(list('new'))], null],
  ];

  it.each(PUSHES)('keeps every block apart: %s', (_name, start, edits, expected) => {
    let { doc, meta } = readText('note.md', start);
    let text = start;
    for (const edit of edits) {
      doc = edit(doc);
      ({ text, meta } = write(doc, meta));
    }
    if (expected !== null) expect(text).toBe(expected);
  });

  it('keeps every block apart through runs of random pushes', { timeout: 60_000 }, () => {
    // Blocks of the kinds that meet at junctions: paragraphs (empty ones are written as
    // nothing), headings, lists side by side, quotes, code and rules.
    let seed = 1;
    const random = (k: number) => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return (seed >>> 16) % k;
    };
    const words = ['one', 'two', 'after', 'Final words'];
    const inline = () => (random(4) ? [schema.text(words[random(words.length)]!)] : []);
    const items = (count: number) => Array.from({ length: count }, () => n.list_item.create(null, n.paragraph.create(null, inline())));
    const blocks: (() => PMNode)[] = [
      () => n.paragraph.create(),
      () => n.paragraph.create(null, inline()),
      () => n.heading.create({ level: 1 + random(2) }, inline()),
      () => n.bullet_list.create({ tight: random(2) === 0 }, items(1 + random(3))),
      () => n.ordered_list.create({ tight: random(2) === 0 }, items(1 + random(2))),
      () => n.blockquote.create(null, n.paragraph.create(null, inline())),
      () => n.code_block.create(null, random(2) ? schema.text('code') : null),
      () => n.horizontal_rule.create(),
    ];
    const block = () => blocks[random(blocks.length)]!();
    for (let run = 0; run < 1000; run++) {
      const first = n.doc.create(null, Array.from({ length: 1 + random(4) }, block));
      let { doc, meta } = readText('note.md', writeDocument('note.md', first, readText('note.md', '').meta).text);
      for (let step = 0; step < 6; step++) {
        const children: PMNode[] = [];
        doc.forEach((child) => children.push(child));
        // A block added, removed or replaced.
        const change = random(3);
        const at = random(children.length + (change === 0 ? 1 : 0));
        if (change === 0) children.splice(at, 0, block());
        else if (change === 1 && children.length > 1) children.splice(at, 1);
        else children.splice(at, 1, block());
        doc = n.doc.create(null, children);
        // The text, split as a file is read, gives every block back where it was.
        const written = writeDocument('note.md', doc, meta);
        expect(readBackFault(doc, splitFrontMatter(written.text).body)).toBeNull();
        meta = written.meta;
      }
    }
  });

  it('writes on from what it wrote last, and a block typed into twice keeps its other lines', () => {
    const { doc, meta } = readText('note.md', NOTE);
    const once = replaced(doc, 'third', 'fourth');
    const first = write(once, meta);
    const twice = replaced(once, 'river', 'brook');
    const second = write(twice, first.meta);
    expect(changedLines(NOTE, second.text)).toEqual([
      'A hard-wrapped paragraph about the brook[^1], with ~~struck~~ words',
      'then a fourth.',
    ]);
    // The same document again is the same text.
    expect(write(twice, second.meta).text).toBe(second.text);
  });
});
