// A large Markdown note for benchmarks, never for the program itself: the package
// notes the front end installs (changelogs and READMEs, written by others), repeated
// until the text is at least `length` characters long. Read at run time from
// node_modules, relative to the working folder (ui/).
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

const NOTES = [
  'prosemirror-view/CHANGELOG.md',
  'prosemirror-model/CHANGELOG.md',
  'jsdom/README.md',
  'undici/README.md',
  'mammoth/README.md',
  'picomatch/README.md',
  '@xmldom/xmldom/CHANGELOG.md',
];

export function largeNote(length: number): string {
  let text = '';
  while (text.length < length) {
    for (const note of NOTES) text += readFileSync(resolve('node_modules', note), 'utf8') + '\n\n';
  }
  return text;
}
