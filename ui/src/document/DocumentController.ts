// The active document and everything around it: opening a vault and its documents,
// leaving a document without losing words, saving before other actions and in the
// background, answering the back end's close request, and the notices that say what
// happened. The application frame shows this store's state.
import { backend as defaultBackend } from '../backend/backend';
import type { ShellBackend } from '../backend/areas/shell';
import { errorMessage } from '../lib/errors';
import { readLocal, STORAGE_KEYS, writeLocal } from '../lib/storage';
import { Store } from '../lib/store';
import { DocumentSession, type SessionBackend } from './DocumentSession';
import type { VaultStore } from './VaultStore';

export interface DocumentControllerState {
  // The document shown in the editor.
  session: DocumentSession | null;
  // The notice above the editor.
  notice: string | null;
  // Why the window did not close, while the close alert is shown.
  closeFailure: string | null;
  // Documents being opened.
  openings: number;
  // A dialog, import or export runs.
  fileAction: boolean;
}

// What the controller uses of the back end, its sessions' needs included.
export type ControllerBackend = SessionBackend & Pick<ShellBackend, 'onBeforeClose' | 'confirmClose'>;

export interface DocumentControllerOptions {
  vault: VaultStore;
  backend?: ControllerBackend;
  // Told when a document has become the active one.
  onOpened?: (session: DocumentSession) => void;
  // Saves what the frame shows in place of the document (the website workspace) before
  // the window closes: null when it may close, else what the close alert says; null at
  // once when nothing is shown in its place.
  beforeClose?: () => Promise<string | null> | null;
}

// How an opening ended: the document became the active one; nothing was done (a file
// action runs, it is already active, or a later opening overtook it); it could not be
// read; or the current document could not be left and stays (the notice says why).
export type OpenOutcome =
  | { kind: 'opened' }
  | { kind: 'skipped' }
  | { kind: 'failed'; message: string }
  | { kind: 'kept' };

// What the controller needs of the editor showing the active document.
export interface FlushableEditor {
  // Hands a pending push to the session now.
  flush(): void;
}

// How many times leaving or closing tries to save what keeps being typed.
const SAVE_ROUNDS = 3;

export const CLOSE_CONFLICT = 'This file changed on disk — reload it or keep your version before closing.';
export const CLOSE_DOCUMENT_CHANGED = 'The open document changed while saving — try closing again.';
export const CLOSE_STILL_SAVING = 'Still saving what you typed — try closing again in a moment.';
export const FILE_ACTION_RUNNING = 'Wait for the current document or canvas work to finish.';

const couldNotSave = (id: string, message: string) => `Could not save ${id}: ${message}`;

// What leaving a document that could not be saved says, by how far the journal got.
function leaveNotice(id: string, base: string, journal: 'written' | 'overtaken' | 'failed'): string {
  switch (journal) {
    case 'written':
      return `${base} — your version is in the recovery journal, offered back when you reopen it.`;
    case 'overtaken':
      return `${base} — the recovery journal has an earlier copy, so ${id} stayed open with the newest words still in it.`;
    case 'failed':
      return `${base}, and the recovery journal could not be written either — ${id} stayed open so nothing is lost; free some disk space and save again.`;
  }
}

export class DocumentController extends Store<DocumentControllerState> {
  readonly vault: VaultStore;
  readonly #backend: ControllerBackend;
  readonly #onOpened: ((session: DocumentSession) => void) | undefined;
  readonly #beforeClose: (() => Promise<string | null> | null) | undefined;
  #editor: FlushableEditor | null = null;
  // Raised by every opening; a session opened for an overtaken one is dropped.
  #openingGeneration = 0;
  #closing = false;
  #disposed = false;

  constructor({ vault, backend = defaultBackend(), onOpened, beforeClose }: DocumentControllerOptions) {
    super({ session: null, notice: null, closeFailure: null, openings: 0, fileAction: false });
    this.vault = vault;
    this.#backend = backend;
    this.#onOpened = onOpened;
    this.#beforeClose = beforeClose;
  }

  get session(): DocumentSession | null {
    return this.state.session;
  }

  // The editor of the active document (null when it goes).
  attachEditor = (editor: FlushableEditor | null): void => {
    this.#editor = editor;
  };

  flushEditor(): void {
    this.#editor?.flush();
  }

  setFileAction(running: boolean): void {
    this.patch({ fileAction: running });
  }

  showNotice(text: string | null): void {
    this.patch({ notice: text });
  }

  dismissNotice(): void {
    this.patch({ notice: null });
  }

  // Opens a vault and shows a document of it: the first one with recovered edits, else
  // the one open last time, else the first. The active document, if any, is dropped
  // (whoever switches vaults saves it first).
  async openVault(path: string): Promise<void> {
    this.#dropActive();
    this.patch({ notice: null });
    try {
      await this.vault.open(path);
    } catch (error) {
      this.patch({ notice: `Could not open ${path}: ${errorMessage(error)}` });
      return;
    }
    writeLocal(STORAGE_KEYS.lastVault, path);
    const { docs, recovered } = this.vault.state;
    const listed = (id: string | null | undefined) => id != null && docs.some((doc) => doc.id === id);
    const lastDoc = readLocal(STORAGE_KEYS.lastDoc);
    const pick = recovered.find((entry) => listed(entry.id))?.id ?? (listed(lastDoc) ? lastDoc : docs[0]?.id);
    if (pick) await this.openDocument(pick);
  }

  // Makes the document the active one, once the current one has been left safely.
  // Ignored while a file action runs unless forced.
  async openDocument(id: string, { force = false }: { force?: boolean } = {}): Promise<OpenOutcome> {
    const skipped: OpenOutcome = { kind: 'skipped' };
    if ((this.state.fileAction && !force) || this.#disposed) return skipped;
    if (this.state.session?.id === id) return skipped;
    const generation = ++this.#openingGeneration;
    const current = () => generation === this.#openingGeneration && !this.#disposed;
    this.patch({ notice: null, openings: this.state.openings + 1 });
    try {
      const session = new DocumentSession(id, this.#backend);
      try {
        await session.load();
      } catch (error) {
        session.dispose();
        if (!current()) return skipped;
        const message = errorMessage(error);
        this.patch({ notice: `Could not open ${id}: ${message}` });
        return { kind: 'failed', message };
      }
      if (!current()) {
        session.dispose();
        return skipped;
      }
      const previous = this.state.session;
      if (previous && !(await this.#leave(previous))) {
        session.dispose();
        return { kind: 'kept' };
      }
      if (!current()) {
        session.dispose();
        return skipped;
      }
      this.patch({ session });
      writeLocal(STORAGE_KEYS.lastDoc, id);
      if (this.vault.recoveredFor(id)?.buffer === session.buffer) this.vault.dropRecovered(id);
      this.#onOpened?.(session);
      previous?.dispose();
      return { kind: 'opened' };
    } finally {
      this.patch({ openings: this.state.openings - 1 });
    }
  }

  // Saves the active document before another action (dialogs, accepting proposals,
  // Cmd+S, publishing). False, with a notice, when the action must not go on.
  async saveBeforeAction(): Promise<boolean> {
    const session = this.state.session;
    if (!session) return true;
    this.flushEditor();
    if (session.conflict) {
      this.patch({ notice: `${session.id} changed on disk — choose Reload or Keep mine before saving.` });
      return false;
    }
    try {
      await session.saveSettled();
    } catch (error) {
      this.patch({ notice: couldNotSave(session.id, errorMessage(error)) });
      return false;
    }
    if (session.conflict) {
      this.patch({ notice: `${session.id} changed on disk while saving — choose Reload or Keep mine.` });
      return false;
    }
    return true;
  }

  // When the window loses focus or the page is hidden: save what is typed, quietly.
  saveInBackground(): void {
    const session = this.state.session;
    if (!session) return;
    this.flushEditor();
    if (session.dirty && !session.conflict) session.saveSettled().catch(() => undefined);
  }

  // The recovered edits of the active document replace its text (and are saved, unless
  // the file changed since they were made: then the conflict alert asks).
  restoreRecovered(): void {
    const session = this.state.session;
    const entry = session && this.vault.recoveredFor(session.id);
    if (!session || !entry) return;
    this.vault.dropRecovered(session.id);
    session.restore(entry.buffer, entry.base);
  }

  // The recovered edits are given up: never offered again.
  dismissRecovered(): void {
    const session = this.state.session;
    if (!session) return;
    this.vault.dropRecovered(session.id);
    void session.discardJournal();
  }

  // Reload: the disk version replaces the active document's text.
  async reload(): Promise<void> {
    const session = this.state.session;
    if (!session) return;
    try {
      await session.acceptExternal();
    } catch (error) {
      this.patch({ notice: errorMessage(error) });
    }
  }

  // Keep mine: the active document's text is written over the disk version. A failure
  // shows in the save indicator.
  async keepMine(): Promise<void> {
    await this.state.session?.keepMine().catch(() => undefined);
  }

  // Answers the back end's close requests from now on; the returned function stops.
  // When the back end cannot be told that the front end answers, closing needs no answer.
  async listenForClose(): Promise<() => void> {
    try {
      return await this.#backend.onBeforeClose(() => void this.requestClose());
    } catch {
      return () => undefined;
    }
  }

  // A close request (or "Try again"): saves, then lets the window close; on failure the
  // close alert says why. A request while one is being prepared is ignored.
  async requestClose(): Promise<void> {
    if (this.#closing) return;
    this.#closing = true;
    try {
      const failure = await this.#prepareClose();
      this.patch({ closeFailure: failure });
      if (failure === null) await this.#backend.confirmClose().catch(() => undefined);
    } finally {
      this.#closing = false;
    }
  }

  // The window closes with what is saved and journalled so far.
  async closeWithoutSaving(): Promise<void> {
    this.patch({ closeFailure: null });
    await this.#backend.confirmClose().catch(() => undefined);
  }

  stayOpen(): void {
    this.patch({ closeFailure: null });
  }

  // No document is active any more; its session is disposed unsaved (whoever clears it
  // saves it first).
  clearActive(): void {
    this.#dropActive();
  }

  dispose(): void {
    this.#disposed = true;
    this.#dropActive();
  }

  #dropActive(): void {
    this.state.session?.dispose();
    this.#editor = null;
    this.patch({ session: null });
  }

  // Puts the active document's unsaved text in the journal before anything else of a
  // close: a terminate signal ends the application shortly after asking, whatever an
  // alert is still waiting for.
  async #journalUnsaved(): Promise<void> {
    const session = this.state.session;
    if (!session) return;
    try {
      this.flushEditor();
    } catch {
      // The journal then holds the text as the session has it.
    }
    if (session.dirty) await session.journalNow();
  }

  // Saves the document before it is replaced; when it cannot be saved its buffer goes to
  // the journal. True when the document may be left: saved, or journalled as it stands.
  async #leave(session: DocumentSession): Promise<boolean> {
    let saveError: string | null = null;
    for (let round = 0; round < SAVE_ROUNDS; round++) {
      this.flushEditor();
      if (session.conflict) break;
      if (!session.dirty) return true;
      try {
        await session.saveSettled();
      } catch (error) {
        saveError = errorMessage(error);
        break;
      }
    }
    this.flushEditor();
    if (!session.dirty) return true;

    const text = session.buffer;
    const written = await session.journalNow();
    this.flushEditor();
    const journalled = written && session.buffer === text;
    if (journalled) this.vault.noteRecovered(session.id, text, session.state.savedHash);
    const { id } = session;
    const base =
      saveError !== null
        ? couldNotSave(id, saveError)
        : session.conflict
          ? `${id} changed on disk while you had unsaved edits, so they were not written over it`
          : `${id} could not be saved on the way out`;
    this.patch({ notice: leaveNotice(id, base, journalled ? 'written' : written ? 'overtaken' : 'failed') });
    return journalled;
  }

  // Null when the window may close; else what the close alert says.
  async #prepareClose(): Promise<string | null> {
    await this.#journalUnsaved();
    const shownInstead = this.#beforeClose?.();
    const failure = shownInstead ? await shownInstead : null;
    if (failure) return failure;
    if (this.state.fileAction) return FILE_ACTION_RUNNING;
    const session = this.state.session;
    if (!session) return null;
    const flush = (): string | null => {
      try {
        this.flushEditor();
        return null;
      } catch (error) {
        return `Could not prepare ${session.id} to be saved: ${errorMessage(error)}`;
      }
    };
    for (let round = 0; round < SAVE_ROUNDS; round++) {
      const flushFailure = flush();
      if (flushFailure !== null) return flushFailure;
      if (session.conflict) return CLOSE_CONFLICT;
      if (!session.dirty) return null;
      try {
        await session.saveSettled();
      } catch (error) {
        return couldNotSave(session.id, errorMessage(error));
      }
      if (this.state.session !== session) return CLOSE_DOCUMENT_CHANGED;
    }
    const flushFailure = flush();
    if (flushFailure !== null) return flushFailure;
    if (!session.dirty && !session.conflict) return null;
    return session.conflict ? CLOSE_CONFLICT : CLOSE_STILL_SAVING;
  }
}
