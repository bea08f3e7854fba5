// The reference files of a canvas's contexts: the document's shared files and each
// frame's own. It lists them, attaches files (reading, extracting and storing each, with
// its progress and failure shown as a pending upload), removes them, and gives the prompt
// block of a request's references. The files live in the reference store; what it keeps
// in memory goes with its canvas.
import type { ReferenceBackend } from '../backend/areas/references';
import type { Reference, ReferenceExtraction } from '../backend/types';
import { errorMessage } from '../lib/errors';
import { Store } from '../lib/store';
import { cutText } from '../lib/text';
import { extractText, type Extraction } from './extract';
import { DOCUMENT_CONTEXT } from './naming';
import { admit, EXCERPT_CHARS, hasExcerpt, referenceBlock, type FileFacts } from './references';
import { withKey } from './records';

export const REFERENCES_NOT_LOADED = 'Could not load references. Reopen the document or retry.';
export const DOCUMENT_CLOSED = 'The document was closed. Add this file again in the intended document.';
export const FILE_NOT_READ = 'that file could not be read from disk';
export const NOT_ATTACHED = 'that file could not be attached';
export const NO_READABLE_TEXT = 'No readable text.';
export const REFERENCE_UNREADABLE = 'An attached reference could not be read. Retry before sending this request.';
// A canvas that was let go refuses every change.
export const CANVAS_CLOSED = 'This canvas was closed. Open the document again to continue.';

// A file being attached to a context; it stays listed when it failed.
export interface PendingUpload {
  id: string;
  name: string;
  bytes: number;
  status: 'reading' | 'extracting' | 'uploading' | 'failed';
  error: string | null;
  retryable: boolean;
  textless: boolean;
}

// A file to attach: a File, or anything that reads like one.
export interface AttachFile extends FileFacts {
  arrayBuffer(): Promise<ArrayBuffer>;
}

export interface ReferenceOptions {
  // The vault open now; a reference is stored only while it is still the canvas's vault.
  openVault?: () => string | null;
  // The text extractor (the tests give their own).
  extract?: (bytes: Uint8Array, mime: string) => Promise<Extraction>;
}

// What the references ask of their canvas.
export interface ReferenceHost {
  // The reference store's key of a context, or null when there is none (yet).
  keyOf(context: string): string | null;
  // A request that may use the context's references runs.
  inUse(context: string): boolean;
  // The canvas was let go.
  disposed(): boolean;
  // Settles once the canvas was read.
  ready(): Promise<void>;
}

export type ReferenceStoreBackend = Pick<
  ReferenceBackend,
  'listReferences' | 'addReference' | 'removeReference' | 'readReferenceText'
>;

// A file's bytes kept in memory between reading and storing, so that it can be tried
// again or kept without text.
interface Staged {
  bytes: Uint8Array;
  name: string;
  mime: string;
}

type Texts = Readonly<Record<string, string>>;

export interface ReferenceState {
  // By context: a frame id, or DOCUMENT_CONTEXT for the document's shared references.
  refs: Readonly<Record<string, readonly Reference[]>>;
  pending: Readonly<Record<string, readonly PendingUpload[]>>;
  refErrors: Texts;
  // The contexts whose list of references is being read, once per read.
  refsLoading: readonly string[];
}

export class ReferenceStore extends Store<ReferenceState> {
  readonly #backend: ReferenceStoreBackend;
  readonly #vaultPath: string | null;
  readonly #host: ReferenceHost;
  readonly #options: ReferenceOptions;
  #uploads = 0;
  // By pending id.
  readonly #staged = new Map<string, Staged>();
  // By pending id: files that could not be read, for Retry.
  readonly #unread = new Map<string, { file: AttachFile; mime: string }>();
  // The first characters of each reference's text, by reference path.
  readonly #excerpts = new Map<string, string>();

  constructor(backend: ReferenceStoreBackend, vaultPath: string | null, host: ReferenceHost, options: ReferenceOptions = {}) {
    super({ refs: {}, pending: {}, refErrors: {}, refsLoading: [] });
    this.#backend = backend;
    this.#vaultPath = vaultPath;
    this.#host = host;
    this.#options = options;
  }

  refsOf(context: string): readonly Reference[] {
    return this.state.refs[context] ?? [];
  }

  pendingOf(context: string): readonly PendingUpload[] {
    return this.state.pending[context] ?? [];
  }

  // Any file of any context is being attached and has not failed.
  get uploading(): boolean {
    return Object.values(this.state.pending).some((uploads) => uploads.some((upload) => upload.status !== 'failed'));
  }

  // Forgets everything held in memory for a context.
  forget(context: string): void {
    const s = this.state;
    for (const ref of s.refs[context] ?? []) this.#excerpts.delete(ref.path);
    for (const upload of s.pending[context] ?? []) {
      this.#staged.delete(upload.id);
      this.#unread.delete(upload.id);
    }
    this.patch({
      refs: withKey(s.refs, context, undefined),
      pending: withKey(s.pending, context, undefined),
      refErrors: withKey(s.refErrors, context, undefined),
    });
  }

  // Lists the references of a context again; a failure is kept as its load error.
  async loadRefs(context: string): Promise<void> {
    const frameKey = this.#host.keyOf(context);
    if (frameKey === null || this.#host.disposed()) return;
    this.patch({ refsLoading: [...this.state.refsLoading, context] });
    // This read no longer runs: one entry of the context goes.
    const done = () => {
      const loading = [...this.state.refsLoading];
      loading.splice(loading.indexOf(context), 1);
      return loading;
    };
    try {
      const list = await this.#backend.listReferences(frameKey, this.#vaultPath);
      if (this.#host.disposed()) return;
      const { refs, refErrors } = this.state;
      this.patch({ refs: withKey(refs, context, list), refErrors: withKey(refErrors, context, undefined), refsLoading: done() });
    } catch {
      if (this.#host.disposed()) return;
      this.patch({ refErrors: withKey(this.state.refErrors, context, REFERENCES_NOT_LOADED), refsLoading: done() });
    }
  }

  // The references a context holds, counting uploads in progress that have not failed.
  heldBy(context: string): number {
    return this.refsOf(context).length + this.pendingOf(context).filter((upload) => upload.status !== 'failed').length;
  }

  // Attaches the files one after another, in their order.
  async attachAll(context: string, files: Iterable<AttachFile>): Promise<void> {
    for (const file of files) await this.attach(context, file);
  }

  // Reads, extracts and stores a file in the context; the stored reference, or null. Its
  // progress and any failure show as a pending upload of the context.
  async attach(context: string, file: AttachFile): Promise<Reference | null> {
    await this.#host.ready();
    if (this.#closed() || this.#host.keyOf(context) === null) return null;
    const id = `pending-${++this.#uploads}`;
    const verdict = admit(file, this.heldBy(context));
    const entry: PendingUpload = {
      id,
      name: file.name,
      bytes: file.size,
      status: 'reading',
      error: null,
      retryable: false,
      textless: false,
    };
    if ('refusal' in verdict) {
      this.#setPending(context, [...this.pendingOf(context), { ...entry, status: 'failed', error: verdict.refusal }]);
      return null;
    }
    this.#setPending(context, [...this.pendingOf(context), entry]);
    return this.#read(context, id, file, verdict.type.mime);
  }

  async #read(context: string, id: string, file: AttachFile, mime: string): Promise<Reference | null> {
    let bytes: Uint8Array;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch {
      // Kept so that Retry can read it again.
      this.#unread.set(id, { file, mime });
      this.#updatePending(context, id, { status: 'failed', error: FILE_NOT_READ, retryable: true });
      return null;
    }
    this.#staged.set(id, { bytes, name: file.name, mime });
    return this.#extractAndStore(context, id);
  }

  // Tries a failed upload again: reads its file again when that failed, else extracts
  // its text again, and stores it.
  async retryAttach(context: string, pendingId: string): Promise<Reference | null> {
    if (this.#pendingEntry(context, pendingId)?.status !== 'failed') return null;
    const unread = this.#unread.get(pendingId);
    if (unread) {
      this.#unread.delete(pendingId);
      this.#updatePending(context, pendingId, { status: 'reading', error: null });
      return this.#read(context, pendingId, unread.file, unread.mime);
    }
    if (!this.#staged.has(pendingId)) return null;
    return this.#extractAndStore(context, pendingId);
  }

  // Stores a file whose text could not be read, telling the agent it holds none.
  async attachAnyway(context: string, pendingId: string): Promise<Reference | null> {
    const entry = this.#pendingEntry(context, pendingId);
    if (!this.#staged.has(pendingId) || entry?.status !== 'failed' || !entry.textless) return null;
    return this.#store(context, pendingId, '', { status: 'unreadable', reason: entry.error || NO_READABLE_TEXT });
  }

  dismissPending(context: string, pendingId: string): void {
    this.#staged.delete(pendingId);
    this.#unread.delete(pendingId);
    this.#setPending(
      context,
      this.pendingOf(context).filter((upload) => upload.id !== pendingId),
    );
  }

  // Removes a reference from its context; false when it is not there, a request that may
  // use it runs, or the removal failed.
  async detach(context: string, path: string): Promise<boolean> {
    if (this.#host.disposed() || !this.refsOf(context).some((ref) => ref.path === path)) return false;
    if (this.#host.inUse(context)) return false;
    try {
      await this.#backend.removeReference(path, this.#vaultPath);
    } catch {
      return false;
    }
    if (this.#host.disposed()) return true;
    this.#excerpts.delete(path);
    const list = this.refsOf(context).filter((ref) => ref.path !== path);
    this.patch({ refs: withKey(this.state.refs, context, list) });
    return true;
  }

  // The prompt block of the references of a request, with excerpts of their texts; the
  // excerpts not yet cached are read first, and one that cannot be read fails the block.
  async referenceBlockOf(refs: readonly Reference[]): Promise<string> {
    for (const ref of refs) {
      if (!hasExcerpt(ref) || this.#excerpts.has(ref.path)) continue;
      let text: string;
      try {
        ({ text } = await this.#backend.readReferenceText(ref.path, 0, EXCERPT_CHARS, this.#vaultPath));
      } catch {
        throw new Error(REFERENCE_UNREADABLE);
      }
      if (this.#host.disposed()) throw new Error(CANVAS_CLOSED);
      this.#excerpts.set(ref.path, text);
    }
    const documentKey = this.#host.keyOf(DOCUMENT_CONTEXT);
    const documentPaths = new Set(
      refs.map((ref) => ref.path).filter((path) => documentKey !== null && path.startsWith(`.quillo/refs/${documentKey}/`)),
    );
    return referenceBlock(refs, this.#excerpts, documentPaths);
  }

  // The store was disposed, or its vault is no longer the open one.
  #closed(): boolean {
    return this.#host.disposed() || (this.#options.openVault !== undefined && this.#options.openVault() !== this.#vaultPath);
  }

  async #extractAndStore(context: string, id: string): Promise<Reference | null> {
    const staged = this.#staged.get(id);
    if (!staged) return null;
    this.#updatePending(context, id, { status: 'extracting', error: null });
    const extract = this.#options.extract ?? extractText;
    const result = await extract(staged.bytes, staged.mime);
    if (this.#staged.get(id) !== staged) return null;
    if (!result.ok) {
      this.#updatePending(context, id, { status: 'failed', error: result.reason, retryable: result.retryable, textless: true });
      return null;
    }
    return this.#store(context, id, result.text, result.report);
  }

  // Hands the staged file and its text to the reference store.
  async #store(context: string, id: string, text: string, report: ReferenceExtraction): Promise<Reference | null> {
    const staged = this.#staged.get(id);
    if (!staged) return null;
    this.#updatePending(context, id, { status: 'uploading', error: null });
    const frameKey = this.#host.keyOf(context);
    if (this.#closed() || frameKey === null) {
      this.#updatePending(context, id, { status: 'failed', error: DOCUMENT_CLOSED, retryable: false, textless: false });
      return null;
    }
    let ref: Reference;
    try {
      ref = await this.#backend.addReference(
        frameKey,
        staged.name,
        staged.mime,
        staged.bytes,
        text === '' ? null : text,
        this.#vaultPath,
        report,
      );
    } catch (error) {
      this.#updatePending(context, id, { status: 'failed', error: errorMessage(error) || NOT_ATTACHED, retryable: true });
      return null;
    }
    if (this.#host.disposed()) return ref;
    if (text !== '') this.#excerpts.set(ref.path, cutText(text, EXCERPT_CHARS));
    this.#staged.delete(id);
    const { refs, pending } = this.state;
    this.patch({
      refs: withKey(refs, context, [...(refs[context] ?? []), ref]),
      pending: withKey(pending, context, (pending[context] ?? []).filter((upload) => upload.id !== id)),
    });
    return ref;
  }

  #pendingEntry(context: string, id: string): PendingUpload | undefined {
    return this.pendingOf(context).find((upload) => upload.id === id);
  }

  #setPending(context: string, list: readonly PendingUpload[]): void {
    this.patch({ pending: withKey(this.state.pending, context, list.length === 0 ? undefined : list) });
  }

  #updatePending(context: string, id: string, change: Partial<PendingUpload>): void {
    const list = this.pendingOf(context);
    if (!list.some((upload) => upload.id === id)) return;
    this.#setPending(
      context,
      list.map((upload) => (upload.id === id ? { ...upload, ...change } : upload)),
    );
  }
}
