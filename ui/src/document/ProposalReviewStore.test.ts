import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { StandaloneBackend } from '../backend/standalone/standalone';
import type { ProposalDto } from '../backend/types';
import { scriptedBackend, type ScriptedBackend } from '../testing/scriptedBackend';
import { ONE_LEFT_ALONE, ProposalReviewStore } from './ProposalReviewStore';

let t: ScriptedBackend;
let b: StandaloneBackend;

const propose = (old_text: string, new_text: string, doc_id = 'welcome.md') => b.propose({ doc_id, old_text, new_text })!;
const ids = (store: ProposalReviewStore) => store.list.map((p) => `${p.id}:${p.status}`);

beforeEach(() => {
  t = scriptedBackend();
  b = t.standalone;
});

describe('the proposal review store', () => {
  it('drops a listing for a document that is no longer current, and keeps going after failures', async () => {
    await b.writeDoc('notes.md', 'Notes here.\n');
    propose('Fake', 'Real');
    propose('Notes', 'Jottings', 'notes.md');
    const release = t.hold('listProposals');
    const store = new ProposalReviewStore(t.backend);
    const shown: string[][] = [];
    store.subscribe(({ list }) => shown.push(list.map((p) => p.old_text)));
    void store.refresh('welcome.md');
    store.reload('notes.md');
    expect(store.state.docId).toBe('notes.md');
    release();
    await store.refresh('notes.md');
    // The welcome listing came back after the switch and was dropped.
    expect(shown.flat()).not.toContain('Fake');
    expect(store.list.map((p) => p.old_text)).toEqual(['Notes']);

    const failing = new ProposalReviewStore({ ...b, listProposals: () => Promise.reject('invalid doc id: x') });
    await failing.refresh('x');
    expect(failing.state).toEqual({ list: [], docId: 'x', notice: 'invalid doc id: x' });
  });

  it('queues an accept behind the listing it depends on and sorts by id', async () => {
    propose('Welcome', 'Hello');
    propose('Fake', 'Real');
    const release = t.hold('listProposals');
    const backend = t.backend;
    const store = new ProposalReviewStore({ ...backend, listProposals: async (id) => [...(await backend.listProposals(id))].reverse() });
    void store.refresh('welcome.md');
    const accepted = store.accept(1);
    release();
    await accepted;
    expect(ids(store)).toEqual(['0:pending']);
    expect((await b.readDoc('welcome.md')).raw).toBe('# Welcome\n\nReal vault.\n');
  });

  it('accepts all in id order, marking the ones that no longer fit as stale', async () => {
    propose('vault.', 'vault. Fake too.');
    propose('Fake', 'Real');
    propose('Welcome', 'Hello');
    const store = new ProposalReviewStore(b);
    await store.refresh('welcome.md');
    await store.acceptAll();
    expect(ids(store)).toEqual(['1:stale']);
    expect(store.state.notice).toBe(ONE_LEFT_ALONE);
    expect((await b.readDoc('welcome.md')).raw).toBe('# Hello\n\nFake vault. Fake too.\n');

    // A stale one stays listed; accepting it again fails again.
    await store.accept(1);
    expect(ids(store)).toEqual(['1:stale']);
    expect(store.state.notice).toBe(ONE_LEFT_ALONE);

    const several = new ProposalReviewStore({ ...b, applyProposal: () => Promise.reject('proposal is not pending') });
    propose('Hello', 'Hi');
    propose('too', 'also');
    await several.refresh('welcome.md');
    await several.acceptAll();
    expect(several.state.notice).toBe('2 of these edits no longer fit the document and were left alone.');
  });

  it('applies nothing when the flush fails or throws', async () => {
    propose('Fake', 'Real');
    const store = new ProposalReviewStore(b);
    await store.refresh('welcome.md');
    const flush = vi.fn(() => false);
    store.setFlush(flush);
    await store.accept(0);
    store.setFlush(() => Promise.reject(new Error('disk full')));
    await store.acceptAll();
    expect(flush).toHaveBeenCalledTimes(1);
    expect(ids(store)).toEqual(['0:pending']);
    expect((await b.readDoc('welcome.md')).raw).toBe('# Welcome\n\nFake vault.\n');
    // Unknown ids are not flushed for.
    store.setFlush(flush);
    await store.accept(7);
    expect(flush).toHaveBeenCalledTimes(1);
  });

  it('rejects one or all, dropping them even when the back end refuses', async () => {
    propose('Fake', 'Real');
    propose('Welcome', 'Hello');
    propose('vault', 'folder');
    const rejected: number[] = [];
    const store = new ProposalReviewStore({
      ...b,
      rejectProposal: async (id) => {
        rejected.push(id);
        if (id === 1) throw 'unknown proposal';
        return b.rejectProposal(id);
      },
    });
    await store.refresh('welcome.md');
    await store.reject(1);
    expect(ids(store)).toEqual(['0:pending', '2:pending']);
    await store.reject(1);
    await store.rejectAll();
    expect(store.state).toEqual({ list: [], docId: 'welcome.md', notice: null });
    expect(rejected).toEqual([1, 0, 2]);
    // The refused one is still pending on the back end.
    expect((await b.listProposals('welcome.md')).map((p: ProposalDto) => p.id)).toEqual([1]);
  });
});
