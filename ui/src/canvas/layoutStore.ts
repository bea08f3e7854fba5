// The frames of one document's canvas and their layout: where each frame sits, which is
// selected or maximized, their titles and models, and the last text read of each frame
// document. The frame texts are vault documents; the layout is one state value.
//
// Every layout write goes through one promise chain, so writes never overtake each other;
// each waits for the load (except the load's own), and none is made while the saved
// canvas could not be read, so an unreadable canvas is never overwritten. Once disposed
// (the vault is being switched) the store ignores late answers and writes nothing more,
// except the layout write made at disposal, which the switch waits for.
import type { CanvasBackend } from '../backend/areas/canvas';
import { NAME_TAKEN, type DocDto, type DocumentBackend } from '../backend/areas/documents';
import { randomUuid } from '../lib/crypto';
import { errorMessage } from '../lib/errors';
import { Store } from '../lib/store';
import { cutText } from '../lib/text';
import { canvasKey, frameDocId, frameId, layoutKey } from './naming';
import { CANVAS_CLOSED } from './referenceStore';
import { LegacyRecovery } from './legacyRecovery';
import { readLayout } from './layoutLoad';
import { WriteQueue } from './writeQueue';
import { DEFAULT_HEIGHT, DEFAULT_WIDTH, defaultTitle, layoutText, type Frame } from './records';

export const IDENTITY_NOT_SAVED = 'Could not save conversation identity. Reopen the document and retry.';
export const CHOOSE_OWNER = 'Choose which document owns the existing canvas before continuing.';
export const FRAME_GONE = 'This frame no longer exists.';
export const FRAME_BUSY_MODEL = 'Wait for this frame to finish before changing its model.';
export const CHOOSE_MODEL = 'Choose a model for this frame.';

export const removalFailed = (title: string) => `Could not remove “${title}”. The frame was kept. Try deleting it again.`;

export const TITLE_MAX = 120;
export const LAYOUT_DELAY_MS = 500;
// Later frames go this far right of the rightmost frame, in rows this far apart.
export const FRAME_GAP = 48;
export const ROW_STEP = 32;
const ROWS = 3;

export interface Point {
  x: number;
  y: number;
}

// Where the first frame of an empty canvas goes.
export type SpawnOrigin = () => Point;

export interface LayoutState {
  // The storage slug, once known.
  slug: string | null;
  frames: readonly Frame[];
  selected: string | null;
  maximized: string | null;
  // Asks the screen to bring a frame into view; the revision rises with each request.
  revealed: { id: string; revision: number } | null;
  removing: readonly string[];
  removalError: string | null;
  // Operations in progress (create, set model, rename, remove).
  operations: number;
}

const EMPTY: LayoutState = {
  slug: null,
  frames: [],
  selected: null,
  maximized: null,
  revealed: null,
  removing: [],
  removalError: null,
  operations: 0,
};

export type LayoutStoreBackend = Pick<DocumentBackend, 'readDoc' | 'writeDoc' | 'stateRead' | 'stateWrite'> & CanvasBackend;

// What the layout asks of the rest of its canvas.
export interface LayoutHost {
  // The storage key is known: the document's own parts start loading; the saved layout
  // is read once the promise settles.
  keyKnown(key: string): Promise<void>;
  // The frames read, each with its saved chat.
  withChats(slug: string, frames: Frame[]): Promise<Frame[]>;
  // The frames were installed.
  installed(frames: readonly Frame[]): void;
  // A frame was made with this text.
  created(id: string, raw: string): void;
  // A frame is gone from the canvas: whatever is held for it goes too.
  forget(id: string): void;
  // A request of the frame is in flight.
  isRunning(id: string): boolean;
}

interface LayoutWrite {
  // The load's own write, which must not wait for the load.
  duringLoad?: boolean;
  atDisposal?: boolean;
  // A frame left out of the record, dropped from memory once it is written.
  without?: string;
}

export class LayoutStore extends Store<LayoutState> {
  readonly docId: string;
  // The vault open when the store was made: where its frames are written.
  readonly vaultPath: string | null;
  // Whether the canvas may be used, and its recovery when not.
  readonly recovery: LegacyRecovery;
  readonly #backend: LayoutStoreBackend;
  readonly #host: LayoutHost;
  #loading: Promise<void> | null = null;
  // The canvas was read and its frames installed: only then is the layout written.
  #ready = false;
  #disposed = false;
  #key = '';
  #next = 1;
  readonly #writes = new WriteQueue<LayoutWrite>((write) => this.#storeLayout(write), LAYOUT_DELAY_MS);
  #spawnOrigin: SpawnOrigin | null = null;

  constructor(backend: LayoutStoreBackend, docId: string, vaultPath: string | null, host: LayoutHost) {
    super(EMPTY);
    this.#backend = backend;
    this.#host = host;
    this.docId = docId;
    this.vaultPath = vaultPath;
    this.recovery = new LegacyRecovery(backend, docId, {
      key: () => this.#key,
      disposed: () => this.#disposed,
      reload: async () => {
        await this.#reload();
        return this.#ready;
      },
    });
  }

  get frames(): readonly Frame[] {
    return this.state.frames;
  }
  get disposed(): boolean {
    return this.#disposed;
  }
  // The canvas was read and may be changed.
  get ready(): boolean {
    return this.#ready;
  }
  // The canvas key, empty until known.
  get key(): string {
    return this.#key;
  }
  // The load was asked for.
  get started(): boolean {
    return this.#loading !== null;
  }

  get(id: string): Frame | undefined {
    return this.state.frames.find((frame) => frame.id === id);
  }

  setSpawnOrigin(hook: SpawnOrigin | null): void {
    this.#spawnOrigin = hook;
  }

  // ---- Loading ----

  // Starts the load once; every caller gets the same promise, which never rejects
  // (a canvas that cannot be read sets the recovery error instead).
  load(): Promise<void> {
    this.#loading ??= this.#load();
    return this.#loading;
  }

  // Loads again from the start, after the recovery of an older canvas.
  #reload(): Promise<void> {
    this.#loading = null;
    return this.load();
  }

  async #load(): Promise<void> {
    const { docId } = this;
    const closed = () => this.#disposed;
    this.#ready = false;
    const key = await canvasKey(docId);
    if (closed()) return;
    this.#key = key;
    this.patch({ slug: key });
    await this.#host.keyKnown(key);
    if (closed()) return;

    const read = await readLayout(this.#backend, docId, key, this.recovery, closed);
    if (!read || closed()) return;
    const { slug, record, frames, freshIdentity } = read;
    const stored = typeof record.next === 'number' && Number.isFinite(record.next) ? Math.ceil(record.next) : 1;
    this.#next = Math.max(stored, ...frames.map((frame) => frame.n + 1), this.#next, 1);

    const installed = await this.#host.withChats(slug, frames);
    if (closed()) return;
    const named = (id: unknown) => (typeof id === 'string' && installed.some((frame) => frame.id === id) ? id : null);
    this.#ready = true;
    this.patch({ slug, frames: installed, selected: named(record.selected), maximized: named(record.maximized) });
    this.recovery.settle();
    this.#host.installed(installed);

    if (freshIdentity) {
      try {
        await this.save({ duringLoad: true });
      } catch {
        if (!closed()) this.recovery.refuse(IDENTITY_NOT_SAVED);
      }
    }
  }

  // ---- Frames ----

  // Adds a frame holding the text and returns it.
  async create(text: string): Promise<Frame> {
    return this.operation(async () => {
      await this.load();
      this.checkChangeable();
      const slug = this.state.slug as string;
      const seedText = text.trim();
      // A frame document is only ever created, never written over: one already at the
      // next number (left by a layout that was not saved) keeps its text, and the frame
      // takes the number after it.
      let n: number;
      let title: string;
      let doc: DocDto;
      for (;;) {
        n = this.#next++;
        title = defaultTitle(n);
        const raw = seedText === '' ? `# ${title}\n` : `# ${title}\n\n${seedText}\n`;
        try {
          doc = await this.#backend.writeDoc(frameDocId(slug, n), raw, this.vaultPath, undefined, true);
          break;
        } catch (error) {
          if (errorMessage(error) !== NAME_TAKEN + frameDocId(slug, n)) throw error;
          this.checkChangeable();
        }
      }
      this.checkChangeable();

      const existing = this.state.frames;
      const place = existing.length === 0 ? this.#origin() : this.#nextPlace(existing);
      const frame: Frame = {
        id: frameId(n),
        n,
        docId: frameDocId(slug, n),
        title,
        seedText,
        conversationId: randomUuid(),
        ...place,
        w: DEFAULT_WIDTH,
        h: DEFAULT_HEIGHT,
        chat: [],
      };
      this.#host.created(frame.id, doc.raw);
      this.patch({ frames: [...existing, frame] });
      await this.save();
      return frame;
    });
  }

  #origin(): Point {
    try {
      const point = this.#spawnOrigin?.();
      if (point && Number.isFinite(point.x) && Number.isFinite(point.y)) return { x: point.x, y: point.y };
    } catch {
      // No point from the screen: the origin.
    }
    return { x: 0, y: 0 };
  }

  #nextPlace(frames: readonly Frame[]): Point {
    const right = Math.max(...frames.map((frame) => frame.x + frame.w));
    return { x: right + FRAME_GAP, y: (frames.length % ROWS) * ROW_STEP };
  }

  async rename(id: string, title: string): Promise<void> {
    const next = cutText(title.trim(), TITLE_MAX);
    const frame = this.get(id);
    if (!frame || next === '' || next === frame.title) return;
    await this.operation(async () => {
      this.replace(id, { title: next });
      try {
        await this.save();
      } catch (error) {
        if (this.get(id)?.title === next) this.replace(id, { title: frame.title });
        throw error;
      }
    });
  }

  async setModel(id: string, profileName: string, model: string): Promise<void> {
    const frame = this.get(id);
    if (!frame) throw new Error(FRAME_GONE);
    if (this.#host.isRunning(id)) throw new Error(FRAME_BUSY_MODEL);
    const profile = profileName.trim();
    const chosen = model.trim();
    if (profile === '' || chosen === '') throw new Error(CHOOSE_MODEL);
    await this.operation(async () => {
      this.replace(id, { profileName: profile, model: chosen });
      try {
        await this.save();
      } catch (error) {
        const now = this.get(id);
        if (now?.profileName === profile && now.model === chosen) {
          this.replace(id, { profileName: frame.profileName, model: frame.model });
        }
        throw error;
      }
    });
  }

  move(id: string, x: number, y: number): void {
    // A position that is no number would be saved as null and lose the frame on reading.
    if (!this.get(id) || !Number.isFinite(x) || !Number.isFinite(y)) return;
    this.replace(id, { x, y });
    this.#schedule();
  }

  select(id: string | null): void {
    if (id !== null && !this.get(id)) return;
    this.patch({ selected: id });
    this.#schedule();
  }

  reveal(id: string): void {
    if (!this.get(id)) return;
    const revision = (this.state.revealed?.revision ?? 0) + 1;
    this.patch({ selected: id, revealed: { id, revision } });
    this.#schedule();
  }

  // The screen handled the reveal request (or could not show the frame).
  clearReveal(): void {
    this.patch({ revealed: null });
  }

  maximize(id: string): void {
    if (!this.get(id)) return;
    this.patch({ maximized: id, selected: id });
    this.#schedule();
  }

  minimize(): void {
    this.patch({ maximized: null });
    this.#schedule();
  }

  // Deletes the frame from the canvas; its document, chat and reference files stay in the
  // vault. False when refused (unknown, running or already being removed).
  async removeAndSave(id: string): Promise<boolean> {
    const frame = this.get(id);
    if (!frame || this.#host.isRunning(id) || this.state.removing.includes(id)) return false;
    return this.operation(async () => {
      this.patch({ removing: [...this.state.removing, id], removalError: null });
      try {
        await this.save({ without: id });
        return true;
      } catch (error) {
        this.patch({ removalError: removalFailed(frame.title) });
        throw error;
      } finally {
        this.patch({ removing: this.state.removing.filter((removing) => removing !== id) });
      }
    });
  }

  // Forgets everything held in memory for a frame.
  #drop(id: string): void {
    const s = this.state;
    this.patch({
      frames: s.frames.filter((frame) => frame.id !== id),
      selected: s.selected === id ? null : s.selected,
      maximized: s.maximized === id ? null : s.maximized,
    });
    this.#host.forget(id);
  }

  // Changes fields of a frame in memory, or the whole frame; the caller saves what must
  // be saved.
  replace(id: string, change: Partial<Frame> | ((frame: Frame) => Frame)): void {
    const next = (frame: Frame) => (typeof change === 'function' ? change(frame) : { ...frame, ...change });
    this.patch({ frames: this.state.frames.map((frame) => (frame.id === id ? next(frame) : frame)) });
  }

  // ---- Layout writing ----

  // Writes every pending change of the layout now.
  async flush(): Promise<void> {
    if (this.#writes.waiting) await this.save();
    else await this.#writes.settled();
  }

  // Lets the canvas go: late answers are ignored and nothing more is written. A layout
  // change still waiting for its timed write is written now; the promise settles once
  // every layout write begun before is done, and never rejects.
  dispose(): Promise<void> {
    if (!this.#disposed) {
      this.#disposed = true;
      const pending = this.#writes.waiting;
      this.#writes.cancel();
      if (pending && this.#ready) void this.#writes.enqueue({ atDisposal: true }).catch(() => undefined);
    }
    return this.#writes.settled();
  }

  #schedule(): void {
    if (this.#disposed) this.#writes.cancel();
    else this.#writes.schedule(() => this.save());
  }

  // A layout write: after the load (unless it is the load's), in turn with the others.
  save(write: LayoutWrite = {}): Promise<void> {
    this.#writes.cancel();
    if (write.duringLoad) return this.#writes.enqueue(write);
    return this.load().then(() => this.#writes.enqueue(write));
  }

  async #storeLayout({ atDisposal = false, without }: LayoutWrite): Promise<void> {
    if (this.#disposed && !atDisposal) throw new Error(CANVAS_CLOSED);
    if (!this.#ready) throw new Error(this.recovery.recoveryError ?? CHOOSE_OWNER);
    const { slug, frames, selected, maximized } = this.state;
    const text = layoutText({
      documentId: this.docId,
      storageSlug: slug as string,
      next: this.#next,
      selected: selected === without ? null : selected,
      maximized: maximized === without ? null : maximized,
      frames: without === undefined ? frames : frames.filter((frame) => frame.id !== without),
    });
    await this.#backend.stateWrite(layoutKey(this.#key), text);
    if (without !== undefined) this.#drop(without);
  }

  // ---- Guards ----

  // Frames may be added and sent to only to a canvas that was read.
  checkChangeable(): void {
    if (this.#disposed) throw new Error(CANVAS_CLOSED);
    if (this.recovery.blocked || !this.#ready) {
      throw new Error(this.recovery.recoveryError ?? CHOOSE_OWNER);
    }
  }

  // Counts an operation in progress while the work runs.
  async operation<T>(work: () => Promise<T>): Promise<T> {
    this.patch({ operations: this.state.operations + 1 });
    try {
      return await work();
    } finally {
      this.patch({ operations: this.state.operations - 1 });
    }
  }
}
