import { describe, expect, it } from 'vitest';
import { readText } from './document';
import { docFromHtml } from './htmlPage';
import { markdownOf } from './markdown';
import { locateMarkdown, markdownMap, positionOf } from './markdownMap';

const docOf = (markdown: string) => readText('a.md', markdown).doc;

// Markdown of the document, the text looked for, and the document text of the range found
// (null: not located).
const CASES: [string, string, string, string | null][] = [
  ['plain text', 'One two three.\n', 'two', 'two'],
  ['text spanning bold, markers left out', 'Some **bold** words here.\n', 'Some **bold** wo', 'Some bold wo'],
  ['text starting inside emphasis', 'A *very* long day.\n', 'ry* long', 'ry long'],
  ['text across a link', 'See [the site](https://e.com) now.\n', 'the site](https://e.com) now', 'the site now'],
  ['escaped characters pair with their text', 'Cost: 5 \\* 3 \\[x\\].\n', '5 \\* 3 \\[x', '5 * 3 [x'],
  ['text across two paragraphs', 'First one.\n\nSecond one.\n', 'one.\n\nSecond', 'one.Second'],
  ['text inside a list item', '* alpha\n* beta gamma\n', 'beta', 'beta'],
  ['text inside a card', '> [!NOTE]\n> Mind the step.\n', 'the step', 'the step'],
  ['text inside a code block cannot be located', 'Intro.\n\n```\nlet x = 1;\n```\n', 'let x', null],
  ['text wholly inside inline code is not mapped', 'Run `npm test` now.\n', 'npm test', null],
  ['text around inline code maps its ends', 'Run `npm test` now.\n', 'Run `npm test` now', 'Run npm test now'],
  ['repeated text: the first occurrence', 'The cat sat. The cat ran.\n', 'The cat', 'The cat'],
  ['text absent from the document', 'Hello.\n', 'Goodbye', null],
  ['only markup: nothing maps', 'Some **bold** words.\n', '**', null],
  ['front matter is not part of the body', '---\ntitle: x\n---\nBody text.\n', 'title', null],
  ['the writer\'s own markers and unescaped brackets', '- alpha _beta_ [^1]\n- gamma\n', '_beta_ [^1]', 'beta [^1]'],
  ['across the break of a wrapped line', 'One two\nthree four.\n', 'two\nthree', 'two three'],
  ['a table in its own style', '|a|b|\n|-|-|\n|cell one|two|\n', 'one|two', 'onetwo'],
];

describe('locating Markdown text in the document', () => {
  it.each(CASES)('%s', (_name, markdown, wanted, found) => {
    const doc = docOf(markdown);
    const range = locateMarkdown(doc, wanted);
    if (found === null) expect(range).toBeNull();
    else expect(range && doc.textBetween(range.from, range.to)).toBe(found);
  });

  it('maps bold text whose white space the serialiser moves outside the markers', () => {
    const doc = docFromHtml('<p>a <strong>bold </strong>word</p>');
    expect(markdownOf(doc)).toBe('a **bold** word\n');
    const range = locateMarkdown(doc, '**bold** word')!;
    expect(doc.textBetween(range.from, range.to)).toBe('bold word');
    expect(range.from).toBe(3);
  });

  it('maps a block changed since it was read by the serialiser, and the others by their own text', () => {
    const { doc } = readText('a.md', '- first _item_\n\nA paragraph.\n');
    const edited = doc.copy(doc.content.replaceChild(1, doc.child(1).copy(doc.child(1).content.append(docOf('more').child(0).content))));
    const first = locateMarkdown(edited, '_item_')!;
    expect(edited.textBetween(first.from, first.to)).toBe('item');
    const second = locateMarkdown(edited, 'paragraph.more')!;
    expect(edited.textBetween(second.from, second.to)).toBe('paragraph.more');
  });

  it('finds the first of repeated text by its position', () => {
    const doc = docOf('The cat sat. The cat ran.\n');
    const range = locateMarkdown(doc, 'cat')!;
    expect(range.from).toBe(1 + 'The '.length);
  });

  it('writes the same Markdown as the document serialiser and maps each document only once', () => {
    const markdown = '# Title\n\nA **b** *c* `d` [e](f)\\\ng\n\n> [!TIP]\n> tip\n\n| a | b |\n| --- | --- |\n| 1 | 2 |\n\n* x\n* y\n';
    const doc = docOf(markdown);
    const map = markdownMap(doc);
    expect(map.text).toBe(markdownOf(doc));
    expect(markdownMap(doc)).toBe(map);
    // Every run holds document text at its position.
    for (const run of map.runs) {
      expect(map.text.slice(run.out, run.out + run.length)).toBe(doc.textBetween(run.pos, run.pos + run.length));
    }
    expect(positionOf(map.runs, map.text.indexOf('# Title'))).toBeNull();
    expect(positionOf(map.runs, map.text.indexOf('Title'))).toBe(1);
  });

  it('maps a block longer than the serialiser writes in one piece', () => {
    const items = Array.from({ length: 400 }, (_, i) => `<li>item <em>${i}</em> [${i}] ends with a backslash \\</li>`);
    const doc = docFromHtml(`<ul>${items.join('')}</ul><p>after</p>`);
    const map = markdownMap(doc);
    expect(map.text.length).toBeGreaterThan(10_000);
    expect(map.text).toBe(markdownOf(doc));
    for (const run of map.runs) {
      expect(map.text.slice(run.out, run.out + run.length)).toBe(doc.textBetween(run.pos, run.pos + run.length));
    }
    expect(locateMarkdown(doc, 'item *399*')).not.toBeNull();
  });
});
