// The Word import and export actions of the frame. Inside the desktop shell the native
// dialogs pick and save the file (`pick_word`, `save_word`, called straight through the
// shell's script interface); elsewhere a hidden file input and a download link do.
import type { DocumentBackend } from '../backend/areas/documents';
import type { ReferenceBackend } from '../backend/areas/references';
import type { ScriptInterface, WordFile } from '../backend/types';
import { errorMessage } from '../lib/errors';
import { platformText } from '../lib/platformWords';
import type { FileActionContext, WordActionId, WordActions } from '../frame/parts';
import { buildWordFile, type Docx } from './wordExport';
import { importWordFile, WORD_MAX_BYTES, WORD_TOO_LARGE, type ImageConverter, type Mammoth, type NamedBytes, type WordImportDeps } from './wordImport';

export const DOCX_MIME = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';

// Where Word files come from and go to.
export interface WordFiles {
  // The chosen file, or null when cancelled.
  pick(): Promise<NamedBytes | null>;
  // False when the user cancelled.
  save(name: string, bytes: Uint8Array): Promise<boolean>;
}

function bytesOf(numbers: ArrayLike<number>): Uint8Array {
  const bytes = new Uint8Array(numbers.length);
  for (let i = 0; i < numbers.length; i++) bytes[i] = numbers[i]!;
  return bytes;
}

function numbersOf(bytes: Uint8Array): number[] {
  const numbers = new Array<number>(bytes.length);
  for (let i = 0; i < bytes.length; i++) numbers[i] = bytes[i]!;
  return numbers;
}

function isWordFile(value: unknown): value is WordFile {
  if (typeof value !== 'object' || value === null) return false;
  const { name, bytes } = value as Partial<WordFile>;
  return typeof name === 'string' && Array.isArray(bytes);
}

// The native dialogs of the desktop shell.
export function shellWordFiles(shell: ScriptInterface): WordFiles {
  return {
    async pick() {
      const reply = await shell.invoke('pick_word');
      if (reply === null || reply === undefined) return null;
      if (!isWordFile(reply)) throw new Error('pick_word returned an unexpected reply');
      return { name: reply.name, bytes: bytesOf(reply.bytes) };
    },
    async save(name, bytes) {
      const reply = await shell.invoke('save_word', { name, bytes: numbersOf(bytes) });
      return reply !== false;
    },
  };
}

// A hidden file input and a download link, for the page outside the shell.
export function pageWordFiles(page: Document = document): WordFiles {
  return {
    pick() {
      const input = page.createElement('input');
      input.type = 'file';
      input.accept = `.docx,${DOCX_MIME}`;
      input.hidden = true;
      input.dataset.wordImport = '';
      page.body.append(input);
      return new Promise<NamedBytes | null>((resolve, reject) => {
        const done = () => input.remove();
        input.addEventListener('cancel', () => {
          done();
          resolve(null);
        });
        input.addEventListener('change', () => {
          const file = input.files?.[0];
          done();
          if (!file) return resolve(null);
          file.arrayBuffer().then((buffer) => resolve({ name: file.name, bytes: new Uint8Array(buffer) }), reject);
        });
        input.click();
      });
    },
    async save(name, bytes) {
      const url = URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: DOCX_MIME }));
      const link = page.createElement('a');
      link.href = url;
      link.download = name;
      link.hidden = true;
      page.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60_000);
      return true;
    },
  };
}

export interface WordActionDeps {
  backend: Pick<DocumentBackend, 'readDoc'> & Pick<ReferenceBackend, 'readAsset' | 'importWordAsset' | 'preserveWordOriginal'>;
  vault: WordImportDeps['vault'];
  files: WordFiles;
  loadMammoth?: () => Promise<Mammoth>;
  loadDocx?: () => Promise<Docx>;
  convertImage?: ImageConverter;
}

export const wordFailure = (message: string) => `Word file operation failed: ${message}`;

export class WordFileActions implements WordActions {
  readonly #deps: WordActionDeps;

  constructor(deps: WordActionDeps) {
    this.#deps = deps;
  }

  enabled(id: WordActionId, context: FileActionContext): boolean {
    return id === 'import-docx' || context.activeDocumentId() !== null;
  }

  async run(id: WordActionId, context: FileActionContext): Promise<void> {
    if (!context.beginFileAction()) return;
    try {
      if (id === 'import-docx') {
        const file = await this.#deps.files.pick();
        if (file) await this.#import(file, context);
      } else {
        await this.#export(context);
      }
    } catch (error) {
      context.showNotice(wordFailure(errorMessage(error)));
    } finally {
      context.endFileAction();
    }
  }

  // A Word file chosen in the native open dialog, inside the open dialog's file action.
  async importFile(file: WordFile, context: FileActionContext): Promise<void> {
    try {
      await this.#import({ name: file.name, bytes: bytesOf(file.bytes) }, context);
    } catch (error) {
      context.showNotice(wordFailure(errorMessage(error)));
    }
  }

  async #import(file: NamedBytes, context: FileActionContext): Promise<void> {
    if (context.activeDocumentId() !== null && !(await context.flushActiveDocument())) return;
    const { backend, vault, loadMammoth, convertImage } = this.#deps;
    let result;
    try {
      result = await importWordFile(file, { backend, vault, loadMammoth, convertImage });
    } catch (error) {
      context.showNotice(`Could not import ${file.name}: ${errorMessage(error)}`);
      return;
    }
    const { id, warnings } = result;
    if (id === null) {
      context.showNotice(`Nothing to import in ${file.name}${warnings.length ? `. ${warnings.join(' ')}` : ''}`);
      return;
    }
    const opened = await context.openDocument(id, { force: true });
    if (opened.kind !== 'opened') {
      context.showNotice(platformText(`Imported ${file.name} as ${id} — open it from ⌘K`));
    } else if (warnings.length > 0) {
      context.showNotice(warnings.join(' '));
    }
  }

  async #export(context: FileActionContext): Promise<void> {
    const id = context.activeDocumentId();
    if (id === null) return;
    if (!(await context.flushActiveDocument())) return;
    try {
      const { name, bytes, warnings } = await buildWordFile(id, this.#deps);
      if (bytes.length > WORD_MAX_BYTES) throw new Error(WORD_TOO_LARGE);
      const saved = await this.#deps.files.save(name, bytes);
      if (saved && warnings.length > 0) context.showNotice(warnings.join(' '));
    } catch (error) {
      context.showNotice(`Could not export ${id}: ${errorMessage(error)}`);
    }
  }
}
