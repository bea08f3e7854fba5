// One open document: its text (the buffer), the recovery journal of unsaved text, the
// automatic saves and what happens when the file changes on disk. The editor pushes its
// text here; nothing else writes the document.
import { backend as defaultBackend } from '../backend/backend';
import { SAVE_CONFLICT, type DocumentBackend } from '../backend/areas/documents';
import type { Unlisten } from '../backend/areas/shell';
import type { EditorSession, PendingEdits } from '../editor';
import { AfterKeys, typingPace, type TypingPace } from '../editor/typingPace';
import { errorMessage } from '../lib/errors';
import { Store } from '../lib/store';
import { recountWords } from './wordCount';
import { recordSince } from '../lib/timings';

// After an edit the journal is written this long after the last one...
export const JOURNAL_DELAY_MS = 500;
// ...or at once when it was last written this long ago.
export const JOURNAL_INTERVAL_MS = 2000;
// An automatic save follows this long after the last edit...
export const AUTOSAVE_DELAY_MS = 1500;
// ...or starts at once when the last save started this long ago.
export const AUTOSAVE_INTERVAL_MS = 2000;
// Each writes the whole text: "after" means after the keys coming then too, held at most
// the pace's hold (see typingPace); "at once" follows an edit, which the editor hands on
// only after the keys.

export interface SessionState {
  // The current text, as last pushed by the editor or read from disk.
  buffer: string;
  // The content hash of the text the buffer is based on: given by the last read or save,
  // or the base of a restored journal entry.
  savedHash: string | null;
  // The buffer holds edits not yet written.
  dirty: boolean;
  // The file changed on disk while the buffer was dirty, or a save found it changed.
  conflict: boolean;
  // A write is in flight.
  saving: boolean;
  // The message of the last failed write.
  saveError: string | null;
  // When the last write succeeded (milliseconds since the epoch).
  savedAt: number | null;
}

// What a session uses of the back end.
export type SessionBackend = Pick<
  DocumentBackend,
  'readDoc' | 'writeDoc' | 'journalDoc' | 'discardJournal' | 'onVaultChanged'
>;


export class DocumentSession extends Store<SessionState> implements EditorSession {
  readonly id: string;
  readonly #backend: SessionBackend;
  readonly pace: TypingPace;
  readonly #journal: AfterKeys;
  readonly #autosave: AfterKeys;
  #lastJournal = Date.now();
  #lastSaveStart = Date.now();
  // Every save is queued behind this, whether the earlier ones succeeded or not.
  #chain: Promise<void> = Promise.resolve();
  #unlisten: Unlisten | undefined;
  // The text of the save in flight.
  #saving: string | null = null;
  // The editor showing the buffer, whose keys may not be pushed yet.
  #editor: PendingEdits | null = null;
  #disposed = false;
  // Text typed elsewhere and not in the buffer yet (journalAhead), and whether such a text
  // is what the journal holds now.
  #ahead: string | null = null;
  #aheadJournalled = false;
  #counted: { buffer: string; words: number } | undefined;

  constructor(id: string, backend: SessionBackend = defaultBackend(), pace: TypingPace = typingPace) {
    super({ buffer: '', savedHash: null, dirty: false, conflict: false, saving: false, saveError: null, savedAt: null });
    this.id = id;
    this.#backend = backend;
    this.pace = pace;
    this.#journal = new AfterKeys(() => this.#journalUnsaved(), pace);
    this.#autosave = new AfterKeys(() => {
      // Failures show through `saveError`.
      if (!this.state.conflict) this.#queueSave(false).catch(() => undefined);
    }, pace);
  }

  get buffer(): string {
    return this.state.buffer;
  }

  get dirty(): boolean {
    return this.state.dirty;
  }

  get conflict(): boolean {
    return this.state.conflict;
  }

  get disposed(): boolean {
    return this.#disposed;
  }

  // The words of the buffer, counted by the document's format.
  get wordCount(): number {
    const { buffer } = this.state;
    // Counted again only where it changed since the last count: the footer asks after
    // every push, and a long document's full count takes longer than a frame.
    if (this.#counted?.buffer !== buffer) {
      const before = this.#counted ? { text: this.#counted.buffer, words: this.#counted.words } : null;
      this.#counted = { buffer, words: recountWords(this.id, before, buffer) };
    }
    return this.#counted.words;
  }

  // Reads the document, then follows its changes on disk. Fails with the read's error.
  async load(): Promise<void> {
    await this.#read();
    const unlisten = await this.#backend.onVaultChanged((id) => this.#changedOnDisk(id));
    if (this.#disposed) unlisten();
    else this.#unlisten = unlisten;
  }

  // The editor's text. The journal and the automatic save are scheduled again.
  edit(text: string): void {
    this.#ahead = null;
    if (text === this.state.buffer) return;
    this.patch({ buffer: text, dirty: true });
    if (!this.#disposed) this.#schedule();
  }

  // The editor's text is taken before the session acts on the disk's version: a change
  // event, a read or a save's answer never finds it clean while keys wait in the editor.
  attachEditor(editor: PendingEdits): () => void {
    this.#editor = editor;
    return () => {
      if (this.#editor === editor) this.#editor = null;
    };
  }

  // Saves now, also in conflict (where it writes the buffer over the disk version as
  // it is now).
  saveNow(): Promise<void> {
    this.#cancelTimers();
    return this.#queueSave(true);
  }

  // An automatic save, done once every earlier save has settled; nothing in conflict.
  saveSettled(): Promise<void> {
    this.#cancelTimers();
    return this.#queueSave(false);
  }

  // Reload: the disk text replaces the buffer, unless the buffer moves on meanwhile. The
  // edits given up leave the journal too, so they are never offered back.
  async acceptExternal(): Promise<void> {
    // What was typed up to the choice is given up with the rest of the edits.
    this.#takePending();
    this.#cancelTimers();
    await this.#read();
    await this.discardJournal();
  }

  // Text recovered from the journal of an earlier run replaces the buffer and is saved
  // like an edit. Its saves name the text it was based on (`base`, null when unknown):
  // a file changed since is a conflict for the user to decide, never written over.
  restore(text: string, base: string | null): void {
    if (base === this.state.savedHash) {
      this.edit(text);
      return;
    }
    this.patch({ buffer: text, savedHash: base, dirty: true });
    this.#raiseConflict();
    if (!this.#disposed) this.#schedule();
  }

  // The document's journal entry is given up (after Reload, or a recovery offer
  // dismissed). While the buffer holds edits of its own it stays: their journal writes
  // replace it. A failure is silent, as for every journal write outside leaving and closing.
  async discardJournal(): Promise<void> {
    if (this.#disposed || this.state.dirty) return;
    await this.#backend.discardJournal(this.id).catch(() => undefined);
  }

  // Keep mine: the buffer is written over the disk version.
  // Should another program save yet again meanwhile, the conflict stays.
  async keepMine(): Promise<void> {
    await this.saveNow();
    if (!this.state.dirty) this.patch({ conflict: false });
  }

  // The whole text as it will be once an edit typed elsewhere (the design view's, before
  // its checkpoint) is applied: journalled on an edit's timing, and overwritten with the
  // buffer when taken back (null).
  journalAhead(text: string | null): void {
    if (this.#disposed || text === this.#ahead) return;
    this.#ahead = text;
    this.#scheduleJournal();
  }

  // Writes the journal entry now (the buffer, unless told otherwise); true when it was
  // written.
  async journalNow(text = this.state.buffer): Promise<boolean> {
    if (this.#disposed) return false;
    this.#lastJournal = Date.now();
    try {
      const start = performance.now();
      const written = this.#backend.journalDoc(this.id, text, this.state.savedHash);
      recordSince('journal: sending', start);
      await written;
      recordSince('journal', start);
      this.pace.worked('journal', performance.now() - start);
      return true;
    } catch {
      return false;
    }
  }

  // The journal holds only what is not saved: a buffer that is saved, or being saved,
  // is not written to it (a save clears the entry, and a journal write that came after
  // it would outlive it). A save that fails journals the buffer then.
  #journalUnsaved(): void {
    const { buffer, dirty } = this.state;
    const text = this.#ahead ?? buffer;
    if ((!dirty && this.#ahead === null && !this.#aheadJournalled) || text === this.#saving) return;
    this.#aheadJournalled = this.#ahead !== null;
    void this.journalNow(text);
  }

  // After this the session writes nothing more.
  dispose(): void {
    this.#disposed = true;
    this.#cancelTimers();
    this.#unlisten?.();
    this.#unlisten = undefined;
  }

  async #read(): Promise<void> {
    const before = this.state.buffer;
    const doc = await this.#backend.readDoc(this.id);
    if (this.#disposed) return;
    this.#takePending();
    if (this.state.buffer !== before) {
      // Typed over while reading: the disk text must not replace the edits.
      if (this.state.dirty) this.#raiseConflict();
      return;
    }
    this.#ahead = null;
    this.patch({ buffer: doc.raw, savedHash: doc.hash, dirty: false, conflict: false, saveError: null });
  }

  // The hash of the document on disk now; nothing when it cannot be read (gone).
  async #diskHash(): Promise<string | null> {
    try {
      return (await this.#backend.readDoc(this.id)).hash;
    } catch {
      return null;
    }
  }

  #changedOnDisk(id: string): void {
    if (id !== this.id || this.#disposed) return;
    this.#takePending();
    if (this.state.dirty) this.#raiseConflict();
    else this.#read().catch(() => undefined);
  }

  // Hands keys the editor has not pushed yet to the buffer now.
  #takePending(): void {
    if (!this.#disposed) this.#editor?.flush();
  }

  #raiseConflict(): void {
    this.#autosave.cancel();
    this.patch({ conflict: true });
  }

  // Even when due at once, the journal and the save are sent in a task of their own
  // (handing a long text to the back end takes a while, and the key that made this edit
  // is shown first), the journal first. A time asked for again keeps the first asking,
  // so that typing that goes on still journals and saves within the hold.
  #schedule(): void {
    this.#scheduleJournal();
    // The user decides a conflict; nothing is saved over it automatically.
    if (this.state.conflict) return;
    if (Date.now() - this.#lastSaveStart >= AUTOSAVE_INTERVAL_MS) this.#autosave.soon();
    else this.#autosave.schedule(AUTOSAVE_DELAY_MS, AUTOSAVE_INTERVAL_MS);
  }

  #scheduleJournal(): void {
    if (Date.now() - this.#lastJournal >= JOURNAL_INTERVAL_MS) this.#journal.soon();
    else this.#journal.schedule(JOURNAL_DELAY_MS, JOURNAL_INTERVAL_MS);
  }

  #cancelTimers(): void {
    this.#journal.cancel();
    this.#autosave.cancel();
  }

  #queueSave(explicit: boolean): Promise<void> {
    const run = this.#chain.then(() => this.#save(explicit));
    this.#chain = run.catch(() => undefined);
    return run;
  }

  async #save(explicit: boolean): Promise<void> {
    const { dirty, conflict } = this.state;
    if (this.#disposed || !dirty || (conflict && !explicit)) return;
    const text = this.state.buffer;
    this.#lastSaveStart = Date.now();
    this.#saving = text;
    this.patch({ saving: true });
    let written;
    try {
      // Every save names the text it replaces: the one the buffer was based on, or
      // after a conflict (Keep mine) the one on disk now.
      const expectedHash = conflict ? await this.#diskHash() : this.state.savedHash;
      const start = performance.now();
      const writing = this.#backend.writeDoc(this.id, text, undefined, expectedHash);
      recordSince('save: sending', start);
      written = await writing;
      recordSince('save', start);
      this.pace.worked('save', performance.now() - start);
    } catch (error) {
      this.#saving = null;
      this.#takePending();
      this.#journalUnsaved();
      if (errorMessage(error) === SAVE_CONFLICT) {
        // Another program saved since: nothing was written; the user decides.
        this.patch({ saving: false, saveError: null });
        this.#raiseConflict();
        return;
      }
      this.patch({ saving: false, saveError: errorMessage(error) });
      throw error;
    }
    this.#saving = null;
    // The save cleared the journal entry: text typed ahead of the buffer goes back in.
    this.#aheadJournalled = false;
    if (this.#ahead !== null) this.#journalUnsaved();
    // Keys typed while the write was in flight keep the session dirty.
    this.#takePending();
    this.patch({
      saving: false,
      savedHash: written.hash,
      saveError: null,
      savedAt: Date.now(),
      ...(explicit ? { conflict: false } : {}),
      // Edits made while the write was in flight still wait for the next one.
      ...(this.state.buffer === text ? { dirty: false } : {}),
    });
  }
}
