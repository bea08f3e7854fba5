// Run before every unit test file: every Markdown body a test writes (an editor's push, a
// save, a page draft) is read back, and a text that does not give the document on
// screen fails the test that wrote it.
import { vi } from 'vitest';
import type * as MarkdownSource from '../editor/markdownSource';
import { readBackFault } from './roundTrip';

vi.mock('../editor/markdownSource', async (importOriginal) => {
  const original = await importOriginal<typeof MarkdownSource>();
  const writeMarkdown: typeof original.writeMarkdown = (doc, source) => {
    const written = original.writeMarkdown(doc, source);
    const fault = readBackFault(doc, written.text);
    if (fault) throw new Error(fault);
    return written;
  };
  return { ...original, writeMarkdown };
});
