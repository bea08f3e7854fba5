// The open vault as the front end sees it: its folder, its document list, the unsaved
// buffers recovered from its journal, and the creation of new documents.
import { backend as defaultBackend } from '../backend/backend';
import { NAME_TAKEN, type DocMetaDto, type DocumentBackend, type RecoveredDto } from '../backend/areas/documents';
import type { Unlisten } from '../backend/areas/shell';
import type { DocFormat } from '../editor';
import { errorMessage } from '../lib/errors';
import { Store } from '../lib/store';

export interface VaultState {
  // The open folder as it was given, or null.
  path: string | null;
  docs: DocMetaDto[];
  recovered: RecoveredDto[];
}

export const NO_VAULT_OPEN = 'no vault open';
export const FOLDER_CHANGED = 'Document folder changed during import';

// What the vault store uses of the back end.
export type VaultBackend = Pick<DocumentBackend, 'openVault' | 'recoverJournal' | 'writeDoc' | 'onVaultChanged' | 'onVaultRemoved'>;

const CLOSED: VaultState = { path: null, docs: [], recovered: [] };

// The file name made of a title: lower case, runs of anything but a-z and 0-9 as one
// hyphen, none at either end; "untitled" when nothing is left.
export function nameOfTitle(title: string): string {
  const name = title
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
  return name || 'untitled';
}

function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

// The text a new document starts with: its title as the first heading.
export function starterText(title: string, format: DocFormat): string {
  if (format === 'md') return `# ${title}\n`;
  const t = escapeHtml(title);
  return `<!doctype html><html><head><meta charset="utf-8"><title>${t}</title></head><body><h1>${t}</h1></body></html>`;
}

export class VaultStore extends Store<VaultState> {
  readonly #backend: VaultBackend;
  // Raised by every open; results of an overtaken open or refresh are dropped.
  #generation = 0;
  #unsubscribers: Unlisten[] = [];

  constructor(backend: VaultBackend = defaultBackend()) {
    super(CLOSED);
    this.#backend = backend;
  }

  get path(): string | null {
    return this.state.path;
  }

  // Opens the folder as the vault (the back end creates it when missing). Fails with the
  // back end's error; the store is then closed.
  async open(path: string): Promise<void> {
    this.#unsubscribe();
    const generation = ++this.#generation;
    const current = () => generation === this.#generation;
    let docs: DocMetaDto[];
    let recovered: RecoveredDto[];
    try {
      docs = await this.#backend.openVault(path);
      if (!current()) return;
      this.patch({ path, docs });
      recovered = await this.#backend.recoverJournal();
    } catch (error) {
      if (current()) this.setState(CLOSED);
      throw error;
    }
    if (!current()) return;
    this.patch({ recovered });
    const refresh = () => void this.refresh().catch(() => undefined);
    const subscriptions = [await this.#backend.onVaultChanged(refresh), await this.#backend.onVaultRemoved(refresh)];
    if (current()) this.#unsubscribers.push(...subscriptions);
    else for (const unsubscribe of subscriptions) unsubscribe();
  }

  // Reads the document list of the open folder again.
  async refresh(): Promise<void> {
    const { path } = this.state;
    if (path === null) return;
    const generation = this.#generation;
    const docs = await this.#backend.openVault(path);
    if (generation === this.#generation) this.patch({ docs });
  }

  recoveredFor(id: string): RecoveredDto | undefined {
    return this.state.recovered.find((entry) => entry.id === id);
  }

  noteRecovered(id: string, buffer: string, base: string | null): void {
    this.patch({ recovered: [...this.state.recovered.filter((entry) => entry.id !== id), { id, buffer, base }] });
  }

  dropRecovered(id: string): void {
    if (!this.recoveredFor(id)) return;
    this.patch({ recovered: this.state.recovered.filter((entry) => entry.id !== id) });
  }

  // Writes a new document at the vault's root, named after the title (with "-2", "-3", …
  // when the name is taken), and answers its id. Without a text it starts with the title.
  // The write never replaces a file: a name taken on disk, even by a file the list
  // leaves out, moves on to the next name.
  async create(title: string, format: DocFormat = 'md', text?: string, expectedVault?: string): Promise<string> {
    const { path, docs } = this.state;
    if (path === null) throw new Error(NO_VAULT_OPEN);
    if (expectedVault !== undefined && expectedVault !== path) throw new Error(FOLDER_CHANGED);
    const name = nameOfTitle(title);
    const listed = new Set(docs.map((doc) => doc.id));
    const raw = text ?? starterText(title, format);
    for (let n = 1; ; n++) {
      const id = n === 1 ? `${name}.${format}` : `${name}-${n}.${format}`;
      if (listed.has(id)) continue;
      try {
        await this.#backend.writeDoc(id, raw, expectedVault, undefined, true);
      } catch (error) {
        if (errorMessage(error) === NAME_TAKEN + id) continue;
        throw error;
      }
      await this.refresh();
      return id;
    }
  }

  dispose(): void {
    this.#generation++;
    this.#unsubscribe();
  }

  #unsubscribe(): void {
    for (const unsubscribe of this.#unsubscribers.splice(0)) unsubscribe();
  }
}
