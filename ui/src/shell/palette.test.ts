import { describe, expect, it, vi } from 'vitest';
import type { HitDto } from '../backend/types';
import { filterCommands, paletteCommands, PaletteStore, type PaletteEnvironment } from './palette';
import type { FileActionContext } from '../frame/parts';
import { paletteEnvironment } from '../testing/palette';

// A command a feature added.
const ADDED = { id: 'added', label: 'Added by a feature', run: () => undefined };

const environment = (change: Partial<PaletteEnvironment> = {}, files: Partial<FileActionContext> = {}) =>
  paletteEnvironment({ added: [ADDED], ...change }, files);

const ids = (items: { id: string }[]) => items.map((item) => item.id);

describe('palette commands', () => {
  it('are listed in order with their hints and badges, the added ones before the closing placeholder', () => {
    const commands = paletteCommands(environment({}, { pendingProposals: () => 3 }));
    expect(commands.map((c) => [c.id, c.label, c.hint ?? null, c.disabled ?? false])).toEqual([
      ['new-doc', 'New document…', 'Ctrl+N', false],
      ['open-document', 'Open document…', 'Ctrl+O', false],
      ['new-html-doc', 'New HTML document…', null, false],
      ['import-docx', 'Import Word document…', null, false],
      ['export-docx', 'Export as Word document…', null, false],
      ['mode-write', 'Switch to Write mode', 'Ctrl+1', false],
      ['mode-augmented', 'Switch to Augmented mode', 'Ctrl+2', false],
      ['toggle-typewriter', 'Toggle typewriter scrolling', 'off', false],
      ['toggle-focus-dim', 'Toggle focus dimming', 'on', false],
      ['review', 'Review proposed edits', '3', false],
      ['added', 'Added by a feature', null, false],
      ['open-vault-folder', 'Open vault folder', 'soon', true],
    ]);
  });

  it('leave out opening where the frame offers none, and disable export without a document', () => {
    const commands = paletteCommands(
      environment({}, { openDocumentChoice: undefined, activeDocumentId: () => null, pendingProposals: () => 0 }),
    );
    expect(ids(commands)).not.toContain('open-document');
    expect(commands.find((c) => c.id === 'export-docx')?.disabled).toBe(true);
    expect(commands.find((c) => c.id === 'review')?.hint).toBeUndefined();
  });

  it('make a document titled with the query, or "Untitled"; New makes Markdown where there is no dialog', async () => {
    const createDocument = vi.fn(async () => undefined);
    const withQuery = paletteCommands(environment({ createDocument, query: 'Field notes' }, { newDocument: undefined }));
    await withQuery.find((c) => c.id === 'new-html-doc')!.run();
    await withQuery.find((c) => c.id === 'new-doc')!.run();
    await paletteCommands(environment({ createDocument })).find((c) => c.id === 'new-html-doc')!.run();
    expect(createDocument.mock.calls).toEqual([
      ['Field notes', 'html'],
      ['Field notes', 'md'],
      ['Untitled', 'html'],
    ]);
  });

  it.each([
    ['', 12],
    ['  ', 12],
    ['NEW', 2],
    [' html ', 1],
    ['w', 8],
    ['mode', 2],
    ['zz', 0],
  ])('filtered by %j keep %i', (query, count) => {
    const kept = filterCommands(paletteCommands(environment()), query);
    expect(kept).toHaveLength(count);
    for (const command of kept) expect(command.label.toLowerCase()).toContain(query.trim().toLowerCase());
  });
});

describe('the palette store', () => {
  function deferred() {
    let resolve!: (hits: HitDto[]) => void;
    let reject!: (error: unknown) => void;
    const promise = new Promise<HitDto[]>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    return { promise, resolve, reject };
  }
  const hit = (id: string): HitDto => ({ id, score: 1, snippet: '' });

  it('searches only for two or more characters, trimmed and lower-cased, for at most five hits', async () => {
    const search = vi.fn(async () => ['a', 'b', 'c', 'd', 'e', 'f'].map((id) => hit(`${id}.md`)));
    const palette = new PaletteStore(search);
    palette.setQuery('W');
    expect(palette.state).toMatchObject({ searching: false, hits: [] });
    palette.setQuery('  We ');
    expect(palette.state.searching).toBe(true);
    await vi.waitFor(() => expect(palette.state.searching).toBe(false));
    expect(search.mock.calls).toEqual([['we', 5]]);
    expect(palette.state.hits).toEqual(['a.md', 'b.md', 'c.md', 'd.md', 'e.md']);
  });

  it('drops the answer of an older query, and lists no hits when the search fails', async () => {
    const first = deferred();
    const second = deferred();
    const answers = [first, second];
    const palette = new PaletteStore(() => answers.shift()!.promise);
    palette.setQuery('we');
    palette.move(1, 4);
    palette.setQuery('wel');
    expect(palette.state.active).toBe(0);
    second.resolve([hit('welcome.md')]);
    await vi.waitFor(() => expect(palette.state.hits).toEqual(['welcome.md']));
    first.resolve([hit('old.md')]);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(palette.state.hits).toEqual(['welcome.md']);

    const failing = new PaletteStore(() => Promise.reject('index not ready'));
    failing.setQuery('we');
    await vi.waitFor(() => expect(failing.state.searching).toBe(false));
    expect(failing.state.hits).toEqual([]);
  });

  it('moves the active row with wrap-around and runs one item at a time, never a disabled one', async () => {
    const palette = new PaletteStore(async () => []);
    palette.move(-1, 3);
    expect(palette.state.active).toBe(2);
    palette.move(1, 3);
    expect(palette.state.active).toBe(0);

    let finish!: () => void;
    const slow = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const other = vi.fn();
    const running = palette.run({ id: 'slow', label: 'Slow', run: slow });
    expect(palette.state.running).toBe(true);
    expect(await palette.run({ id: 'other', label: 'Other', run: other })).toBe(false);
    finish();
    expect(await running).toBe(true);
    expect(await palette.run({ id: 'off', label: 'Off', disabled: true, run: other })).toBe(false);
    expect(other).not.toHaveBeenCalled();
    expect(palette.state.running).toBe(false);
  });
});
