import { describe, expect, it } from 'vitest';
import { EMPTY_FORM } from './article';
import { DOCUMENT_CHANGED } from './texts';
import { documentSnapshot, IN_CONFLICT, NOT_SETTLED } from './snapshot';

// A session whose save settles by running `settle` on it.
function session(text: string, settle: (s: { buffer: string; dirty: boolean }) => void = () => undefined) {
  const s = {
    id: 'notes.md',
    buffer: text,
    dirty: true,
    conflict: false,
    state: { savedHash: 'old' as string | null, saveError: null as string | null },
    saveSettled: async () => {
      s.dirty = false;
      s.state.savedHash = 'saved';
      settle(s);
    },
  };
  return s;
}

const take = (s: ReturnType<typeof session> | null, title = 'Title') =>
  documentSnapshot({ documentId: 'notes.md', session: () => s as never, flush: () => undefined })({ ...EMPTY_FORM, title });

describe('document snapshot', () => {
  it('waits for the save and converts what was saved', async () => {
    await expect(take(session('Hello'))).resolves.toMatchObject({
      document_id: 'notes.md',
      document_hash: 'saved',
      article_content: { title: 'Title', body_html: '<p>Hello</p>' },
    });
  });

  it.each([
    ['another document is active', () => ({ ...session('x'), id: 'other.md' }), DOCUMENT_CHANGED],
    ['no document is active', () => null, DOCUMENT_CHANGED],
    ['the document is in conflict', () => ({ ...session('x'), conflict: true }), IN_CONFLICT],
    ['the text changes while saving', () => session('x', (s) => (s.buffer = 'y')), NOT_SETTLED],
    ['edits remain unsaved', () => session('x', (s) => (s.dirty = true)), NOT_SETTLED],
  ])('fails when %s', async (_name, make, text) => {
    await expect(take(make())).rejects.toThrow(text);
  });

  it('fails with every loss, one a line', async () => {
    await expect(take(session('<s>a</s> <b onclick="x()">b</b>'), '')).rejects.toThrow(
      'The article contains unsupported <s> content.\nThe article contains interactive event handlers.\nThe article contains unsupported <b> content.\nAdd an article title before preparing a preview.',
    );
  });
});
