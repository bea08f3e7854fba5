// What a push costs on a 1 MB Markdown document: writing it after one typed letter with
// the text it was read from, against the serialiser over the whole body, and the footer's
// word count after it. Run with `npx vitest bench bench/markdownSource.bench.ts`; the
// figures are in bench/RESULTS.md. The document is the package notes the front end
// installs, repeated up to 1 MB, read at run time.
import type { Node as PMNode } from 'prosemirror-model';
import { Transform } from 'prosemirror-transform';
import { bench, describe } from 'vitest';
import { countWords, recountWords } from '../src/document/wordCount';
import { readText, writeDocument, type DocumentMeta } from '../src/editor/document';
import { largeNote } from './largeNote';
import { markdownOf } from '../src/editor/markdown';

const original = largeNote(1_000_000);
const read = readText('big.md', original);

// A text position in the middle of the document, where the letters are typed.
let typeAt = 0;
read.doc.descendants((node, pos) => {
  if (!typeAt && node.isTextblock && pos > read.doc.content.size / 2) typeAt = pos + 2;
  return !typeAt;
});

let doc: PMNode = read.doc;
let meta: DocumentMeta = read.meta;
let text = original;
let typed = 0;

// Few rounds: one round of the whole-body serialiser takes a good part of a second.
const ROUNDS = { time: 0, iterations: 20, warmupIterations: 3 };

function typeOne(): void {
  doc = new Transform(doc).insert(typeAt + (typed++ % 200), doc.type.schema.text('x')).doc;
}

describe('one letter typed in a 1 MB Markdown document', () => {
  bench('push: write with the text it was read from', () => {
    typeOne();
    const written = writeDocument('big.md', doc, meta);
    meta = written.meta;
    text = written.text;
  }, ROUNDS);

  bench('push: the serialiser over the whole body', () => {
    typeOne();
    markdownOf(doc);
  }, ROUNDS);

  let counted = { text, words: countWords('big.md', text) };
  bench('push and the footer\'s word count of the changed stretch', () => {
    typeOne();
    const written = writeDocument('big.md', doc, meta);
    meta = written.meta;
    text = written.text;
    counted = { text, words: recountWords('big.md', counted, text) };
  }, ROUNDS);

  bench('word count: the whole text', () => {
    countWords('big.md', text);
  }, ROUNDS);
});
