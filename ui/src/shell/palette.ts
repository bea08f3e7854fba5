// The command palette: its commands, their filtering by the query, up to five document
// hits from the back end's search, the active row and the one command that may run.
import type { DocumentBackend } from '../backend/areas/documents';
import type { DocFormat } from '../editor';
import type { PaletteItem } from '../frame/api';
import { platformText } from '../lib/platformWords';
import { Store } from '../lib/store';
import type { Mode } from '../frame/modes';
import type { FileActionContext, WordActionId } from '../frame/parts';
import type { Preferences } from '../frame/preferences';

// What the commands act on.
export interface PaletteEnvironment {
  files: FileActionContext;
  // The trimmed query as typed, the title of a document made from the palette.
  query: string;
  createDocument(title: string, format: DocFormat): Promise<void>;
  wordEnabled(id: WordActionId): boolean;
  runWord(id: WordActionId): Promise<void>;
  setMode(mode: Mode): void;
  prefs: Preferences;
  togglePreference(key: keyof Preferences): void;
  review(): void;
  // The commands the features added (FrameStore.addPaletteCommand).
  added: readonly PaletteItem[];
}

export const SEARCH_LIMIT = 5;
// Shorter queries search only the commands.
export const SEARCH_MIN_LENGTH = 2;

// The palette's commands, in order: the frame's own, then those the features added, then
// the vault folder's placeholder, which closes the list.
export function paletteCommands(env: PaletteEnvironment): PaletteItem[] {
  const { files } = env;
  const title = env.query || 'Untitled';
  const toggle = (key: keyof Preferences) => () => env.togglePreference(key);
  const pending = files.pendingProposals();
  const commands: (PaletteItem | null)[] = [
    {
      id: 'new-doc',
      label: 'New document…',
      hint: platformText('⌘N'),
      run: () => (files.newDocument ? files.newDocument() : env.createDocument(title, 'md')),
    },
    files.openDocumentChoice
      ? { id: 'open-document', label: 'Open document…', hint: platformText('⌘O'), run: () => files.openDocumentChoice?.() }
      : null,
    { id: 'new-html-doc', label: 'New HTML document…', run: () => env.createDocument(title, 'html') },
    {
      id: 'import-docx',
      label: 'Import Word document…',
      disabled: !env.wordEnabled('import-docx'),
      run: () => env.runWord('import-docx'),
    },
    {
      id: 'export-docx',
      label: 'Export as Word document…',
      disabled: files.activeDocumentId() === null || !env.wordEnabled('export-docx'),
      run: () => env.runWord('export-docx'),
    },
    { id: 'mode-write', label: 'Switch to Write mode', hint: platformText('⌘1'), run: () => env.setMode('write') },
    { id: 'mode-augmented', label: 'Switch to Augmented mode', hint: platformText('⌘2'), run: () => env.setMode('augmented') },
    {
      id: 'toggle-typewriter',
      label: 'Toggle typewriter scrolling',
      hint: env.prefs.typewriter ? 'on' : 'off',
      run: toggle('typewriter'),
    },
    {
      id: 'toggle-focus-dim',
      label: 'Toggle focus dimming',
      hint: env.prefs.focusDim ? 'on' : 'off',
      run: toggle('focusDim'),
    },
    { id: 'review', label: 'Review proposed edits', hint: pending > 0 ? String(pending) : undefined, run: env.review },
    ...env.added,
    { id: 'open-vault-folder', label: 'Open vault folder', hint: 'soon', disabled: true, run: () => undefined },
  ];
  return commands.filter((command): command is PaletteItem => command !== null);
}

export function normalizedQuery(query: string): string {
  return query.trim().toLowerCase();
}

// The commands whose lower-cased label contains the trimmed, lower-cased query.
export function filterCommands<T extends { label: string }>(commands: readonly T[], query: string): T[] {
  const wanted = normalizedQuery(query);
  return commands.filter((command) => command.label.toLowerCase().includes(wanted));
}

export interface PaletteState {
  query: string;
  // Documents found for the current query.
  hits: string[];
  searching: boolean;
  running: boolean;
  active: number;
}

export class PaletteStore extends Store<PaletteState> {
  readonly #search: DocumentBackend['search'];
  // Raised by every query change; a search answered for an older query is dropped.
  #generation = 0;

  constructor(search: DocumentBackend['search']) {
    super({ query: '', hits: [], searching: false, running: false, active: 0 });
    this.#search = search;
  }

  setQuery(query: string): void {
    const generation = ++this.#generation;
    const wanted = normalizedQuery(query);
    const searching = wanted.length >= SEARCH_MIN_LENGTH;
    this.patch({ query, hits: [], searching, active: 0 });
    if (!searching) return;
    const done = (hits: string[]) => {
      if (generation === this.#generation) this.patch({ hits, searching: false });
    };
    let asked: Promise<{ id: string }[]>;
    try {
      asked = this.#search(wanted, SEARCH_LIMIT);
    } catch {
      asked = Promise.resolve([]);
    }
    // A failed search leaves the commands alone.
    asked.then(
      (hits) => done(hits.slice(0, SEARCH_LIMIT).map((hit) => hit.id)),
      () => done([]),
    );
  }

  // Moves the active row, wrapping around the list of `count` rows.
  move(step: number, count: number): void {
    if (count === 0) return;
    const at = Math.min(this.state.active, count - 1);
    this.patch({ active: (((at + step) % count) + count) % count });
  }

  setActive(index: number): void {
    this.patch({ active: index });
  }

  // Runs the item unless it is disabled or another one runs; true when it ran.
  async run(item: PaletteItem): Promise<boolean> {
    if (item.disabled || this.state.running) return false;
    this.patch({ running: true });
    try {
      await item.run();
    } finally {
      this.patch({ running: false });
    }
    return true;
  }

  dispose(): void {
    this.#generation++;
  }
}
