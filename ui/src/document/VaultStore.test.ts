import { describe, expect, it } from 'vitest';
import { NAME_TAKEN } from '../backend/areas/documents';
import { FOLDER_CHANGED, NO_VAULT_OPEN, VaultStore } from './VaultStore';
import { scriptedBackend } from '../testing/scriptedBackend';

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('VaultStore', () => {
  it('opens with the document list and the recovered journal entries, and refreshes on changes', async () => {
    const t = scriptedBackend();
    await t.standalone.journalDoc('welcome.md', 'unsaved', 'h1');
    const vault = new VaultStore(t.backend);
    await vault.open('~/Quillo');
    expect(vault.state).toEqual({
      path: '~/Quillo',
      docs: [{ id: 'welcome.md', title: 'Welcome' }],
      recovered: [{ id: 'welcome.md', buffer: 'unsaved', base: 'h1' }],
    });

    await t.outside('b.md', '# B\n');
    await tick();
    expect(vault.state.docs.map((d) => d.id)).toEqual(['b.md', 'welcome.md']);

    vault.dispose();
    await t.outside('c.md', '# C\n');
    await tick();
    expect(vault.state.docs.map((d) => d.id)).toEqual(['b.md', 'welcome.md']);
  });

  it('keeps only the latest of overlapping opens, and closes when the latest fails', async () => {
    const t = scriptedBackend();
    const opens = t.defer('openVault');
    const vault = new VaultStore(t.backend);
    const first = vault.open('first');
    const second = vault.open('second');
    expect(opens.calls.map((call) => call.args)).toEqual([['first'], ['second']]);
    opens.calls[1]!.resolve([{ id: 'two.md', title: 'Two' }]);
    await second;
    opens.calls[0]!.resolve([{ id: 'one.md', title: 'One' }]);
    await first;
    expect(vault.state).toMatchObject({ path: 'second', docs: [{ id: 'two.md', title: 'Two' }] });

    const bad = vault.open('bad');
    opens.calls[2]!.reject('No such file or directory');
    await expect(bad).rejects.toBe('No such file or directory');
    expect(vault.state).toEqual({ path: null, docs: [], recovered: [] });
  });

  it('keeps one recovered entry per document', async () => {
    const vault = new VaultStore(scriptedBackend().backend);
    vault.noteRecovered('a.md', 'one', 'h1');
    vault.noteRecovered('b.md', 'two', null);
    vault.noteRecovered('a.md', 'three', 'h3');
    expect(vault.recoveredFor('a.md')).toEqual({ id: 'a.md', buffer: 'three', base: 'h3' });
    vault.dropRecovered('a.md');
    expect(vault.state.recovered).toEqual([{ id: 'b.md', buffer: 'two', base: null }]);
  });

  it('names new documents after their titles, with -2, -3 … when taken, and starts them with the title', async () => {
    const t = scriptedBackend();
    const vault = new VaultStore(t.backend);
    await vault.open('~/Quillo');
    expect(await vault.create('My Note!')).toBe('my-note.md');
    expect(await vault.create('My Note!')).toBe('my-note-2.md');
    expect(await vault.create('my note')).toBe('my-note-3.md');
    expect(await vault.create('?!…')).toBe('untitled.md');
    expect(await vault.create('Welcome')).toBe('welcome-2.md');
    expect(await t.disk('my-note.md')).toBe('# My Note!\n');
    expect(await vault.create('A "b" & <c>', 'html')).toBe('a-b-c.html');
    expect(await t.disk('a-b-c.html')).toBe(
      '<!doctype html><html><head><meta charset="utf-8"><title>A &quot;b&quot; &amp; &lt;c&gt;</title></head>' +
        '<body><h1>A &quot;b&quot; &amp; &lt;c&gt;</h1></body></html>',
    );
    expect(await vault.create('Imported', 'md', 'Body\n', '~/Quillo')).toBe('imported.md');
    expect(await t.disk('imported.md')).toBe('Body\n');
    expect(vault.state.docs.map((d) => d.id)).toContain('imported.md');
  });

  it('moves on to the next name when the file is taken on disk, listed or not', async () => {
    const t = scriptedBackend();
    const vault = new VaultStore(t.backend);
    await vault.open('~/Quillo');
    // Files the list leaves out (too large, say) still hold their names.
    t.queue('writeDoc', { fail: NAME_TAKEN + 'untitled.md' }, { fail: NAME_TAKEN + 'untitled-2.md' });
    expect(await vault.create('')).toBe('untitled-3.md');
    expect(t.callsOf('writeDoc').map((call) => [call.args[0], call.args[4]])).toEqual([
      ['untitled.md', true],
      ['untitled-2.md', true],
      ['untitled-3.md', true],
    ]);
    // A name the back end reports taken is tried no more; a file taken in the list is skipped.
    await t.outside('untitled.md', '# on disk\n');
    expect(await vault.create('')).toBe('untitled-2.md');
    expect(await t.disk('untitled.md')).toBe('# on disk\n');
    // Any other failure is the caller's.
    t.queue('writeDoc', { fail: 'No space left on device' });
    await expect(vault.create('Full')).rejects.toBe('No space left on device');
  });

  it('refuses to create without a vault or in another folder than expected', async () => {
    const t = scriptedBackend();
    const vault = new VaultStore(t.backend);
    await expect(vault.create('A')).rejects.toThrow(NO_VAULT_OPEN);
    await vault.open('~/Quillo');
    await expect(vault.create('A', 'md', 'x', '~/Other')).rejects.toThrow(FOLDER_CHANGED);
    expect(t.callsOf('writeDoc', 'journalDoc')).toEqual([]);
  });
});
