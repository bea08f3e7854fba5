// The canvas of one document: its frames, their layout and chats, and the recovery of a
// canvas stored under the older naming. It keeps nothing of its own beyond memory: the
// frame texts are vault documents, the layout record and one chat per frame are state
// values, and the references live in the reference store. The files attached to the
// document and its frames are held by its ReferenceStore, the Brand Loom context by its
// BrandLoomStore; screens follow those directly.
//
// Every layout write goes through one promise chain, so writes never overtake each other;
// each waits for the load (except the load's own), and none is made while the saved
// canvas could not be read, so an unreadable canvas is never overwritten. Once disposed
// (the vault is being switched) the store ignores late answers and writes nothing more,
// except the layout write made at disposal, which the switch waits for.
import type { CanvasBackend } from '../backend/areas/canvas';
import type { DocumentBackend } from '../backend/areas/documents';
import type { DocDto, Reference } from '../backend/types';
import { randomUuid } from '../lib/crypto';
import { errorMessage } from '../lib/errors';
import { Store } from '../lib/store';
import { cutText } from '../lib/text';
import {
  canvasKey,
  chatKey,
  DOCUMENT_CONTEXT,
  documentRefKey,
  frameDocId,
  frameId,
  frameRefKey,
  layoutKey,
  storageSlugOf,
} from './naming';
import { AgentSession, type AgentSessionBackend } from './AgentSession';
import {
  CANVAS_CLOSED,
  ReferenceStore,
  type ReferenceHost,
  type ReferenceOptions,
  type ReferenceStoreBackend,
} from './referenceStore';
import { BrandLoomStore, type BrandLoomBackend } from './brandLoomStore';
import { LegacyRecovery } from './legacyRecovery';
import {
  DEFAULT_HEIGHT,
  DEFAULT_WIDTH,
  defaultTitle,
  parseObject,
  layoutText,
  readChat,
  readFrame,
  type ChatTurn,
  type Frame,
  type SourceReceiptEntry,
  withKey,
} from './records';
import { assemblePrompt, MATERIAL_LIMIT, messageOf, providedMaterial, recoveryContext } from './prompts';
import { availabilityText, isTextless, versionOf } from './references';

export const CANVAS_READ_FAILED = 'Could not read the saved canvas. Retry opening it before making changes.';
export const CANVAS_UNREADABLE =
  'The saved canvas could not be read. Its files have been kept; restore the saved canvas before continuing.';
export const CANVAS_OF_OTHER_DOCUMENT = 'This canvas belongs to a different document. Its history was not loaded.';
export const STORAGE_MISMATCH = 'The canvas storage does not match this document.';
export const IDENTITY_NOT_SAVED = 'Could not save conversation identity. Reopen the document and retry.';
export const CHAT_UNREADABLE = 'Saved conversation could not be read. Reopen this document before continuing.';
export const CHAT_NOT_SAVED =
  'Conversation could not be saved. Keep this document open and retry saving before continuing.';
export const CHOOSE_OWNER = 'Choose which document owns the existing canvas before continuing.';
export const FRAME_GONE = 'This frame no longer exists.';
export const FRAME_BUSY_MODEL = 'Wait for this frame to finish before changing its model.';
export const CHOOSE_MODEL = 'Choose a model for this frame.';

export const SELECTION_NOT_SAVED = 'Could not save source selection. Try again.';

export const UPDATING_MATERIAL = 'Updating provided material…';
export const CHAT_NOT_READ = 'Saved conversation could not be read. Retry loading the conversation before sending.';
export const MATERIAL_TOO_LONG =
  'Provided material exceeds the 50,000-character request limit. Nothing has been sent. Remove a material bubble ' +
  'in the conversation, then send a smaller selection or attach it as a file.';
export const SOURCES_NOT_LOADED = 'References could not be loaded. Retry loading sources before sending.';
export const PREPARING_SOURCES = 'Preparing sources. Your message will be ready to send when all files finish.';
export const SOURCE_FAILED = 'A source could not be read. Retry, remove it, or choose Continue without unavailable files.';
export const SOURCE_WITHOUT_TEXT =
  'A selected source has no readable text. Remove it or choose Continue without unavailable files.';
export const REQUEST_FAILED = 'Could not complete this request. Please retry.';
export const CONTEXT_NOT_READ =
  'Could not read the current document, frame, or references. Please retry; no request was sent using older context.';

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

// The latest article text, unsaved edits included; null when the document is not open
// in an editor (its saved text is read then).
export type ArticleSource = () => string | null | Promise<string | null>;
// An extra instruction for requests of a frame, or null.
export type FrameInstruction = (frameId: string) => string | null;
// Where the first frame of an empty canvas goes.
export type SpawnOrigin = () => Point;

type Texts = Readonly<Record<string, string>>;

export interface CanvasState {
  // The storage slug, once known.
  slug: string | null;
  frames: readonly Frame[];
  selected: string | null;
  maximized: string | null;
  // Asks the screen to bring a frame into view; the revision rises with each request.
  revealed: { id: string; revision: number } | null;
  removing: readonly string[];
  removalError: string | null;
  conversationErrors: Texts;
  contextErrors: Texts;
  // The index of the provided-material turn being removed, by frame.
  materialRemoving: Readonly<Record<string, number>>;
  // The last raw text read of each frame document.
  texts: Texts;
  // Frames whose saved chat could not be read; their chat is never saved over.
  unreadable: readonly string[];
  // Frames with a request in flight, the running one first.
  runningIds: readonly string[];
  // Operations in progress (create, send, set model, rename, remove, remove material).
  operations: number;
}

const EMPTY: CanvasState = {
  slug: null,
  frames: [],
  selected: null,
  maximized: null,
  revealed: null,
  removing: [],
  removalError: null,
  conversationErrors: {},
  contextErrors: {},
  materialRemoving: {},
  texts: {},
  unreadable: [],
  runningIds: [],
  operations: 0,
};

export type CanvasStoreBackend = Pick<DocumentBackend, 'readDoc' | 'writeDoc' | 'stateRead' | 'stateWrite'> &
  ReferenceStoreBackend &
  CanvasBackend &
  BrandLoomBackend &
  AgentSessionBackend;

interface LayoutWrite {
  // The load's own write, which must not wait for the load.
  duringLoad?: boolean;
  atDisposal?: boolean;
  // A frame left out of the record, dropped from memory once it is written.
  without?: string;
}

export class CanvasStore extends Store<CanvasState> {
  readonly docId: string;
  // The vault open when the store was made: where its frames are written and what its
  // reference calls expect.
  readonly vaultPath: string | null;
  // The document's Brand Loom context, followed by the context panel.
  readonly brand: BrandLoomStore;
  // Whether the canvas may be used, and its recovery when not.
  readonly recovery: LegacyRecovery;
  // The reference files of the document and of each frame.
  readonly references: ReferenceStore;
  readonly #backend: CanvasStoreBackend;
  #loading: Promise<void> | null = null;
  // The canvas was read and its frames installed: only then is the layout written.
  #ready = false;
  #disposed = false;
  #key = '';
  #next = 1;
  #chain: Promise<void> = Promise.resolve();
  #timer: ReturnType<typeof setTimeout> | null = null;
  readonly #contentRequests = new Map<string, number>();
  #articleSource: ArticleSource | null = null;
  #frameInstruction: FrameInstruction | null = null;
  #spawnOrigin: SpawnOrigin | null = null;
  readonly #sessions = new Map<string, AgentSession>();
  // By frame: the failed uploads its requests go on without.
  readonly #skipped = new Map<string, Set<string>>();

  constructor(backend: CanvasStoreBackend, docId: string, vaultPath: string | null, options: ReferenceOptions = {}) {
    super(EMPTY);
    this.#backend = backend;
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
    this.brand = new BrandLoomStore(backend, docId, () => this.#disposed);
    const host: ReferenceHost = {
      keyOf: (context) => this.#frameKeyOf(context),
      inUse: (context) => (context === DOCUMENT_CONTEXT ? this.anyRunning : this.isRunning(context)),
      disposed: () => this.#disposed,
      ready: () => this.load(),
    };
    this.references = new ReferenceStore(backend, vaultPath, host, options);
  }

  // ---- What the screens read ----

  get slug(): string | null {
    return this.state.slug;
  }
  get frames(): readonly Frame[] {
    return this.state.frames;
  }
  get selected(): string | null {
    return this.state.selected;
  }
  get maximized(): string | null {
    return this.state.maximized;
  }
  get revealed(): CanvasState['revealed'] {
    return this.state.revealed;
  }
  get removing(): readonly string[] {
    return this.state.removing;
  }
  get removalError(): string | null {
    return this.state.removalError;
  }
  get conversationErrors(): Texts {
    return this.state.conversationErrors;
  }
  get contextErrors(): Texts {
    return this.state.contextErrors;
  }
  get materialRemoving(): CanvasState['materialRemoving'] {
    return this.state.materialRemoving;
  }
  get operations(): number {
    return this.state.operations;
  }
  get disposed(): boolean {
    return this.#disposed;
  }

  get(id: string): Frame | undefined {
    return this.state.frames.find((frame) => frame.id === id);
  }

  textOf(id: string): string | undefined {
    return this.state.texts[id];
  }

  conversationUnreadable(id: string): boolean {
    return this.state.unreadable.includes(id);
  }

  isRunning(id: string): boolean {
    return this.state.runningIds.includes(id);
  }

  get anyRunning(): boolean {
    return this.state.runningIds.length > 0;
  }

  // The first running frame's id, or null.
  get running(): string | null {
    return this.state.runningIds[0] ?? null;
  }

  // ---- Hooks set by the screens and other workspaces ----

  setArticleSource(hook: ArticleSource | null): void {
    this.#articleSource = hook;
  }

  setFrameInstruction(hook: FrameInstruction | null): void {
    this.#frameInstruction = hook;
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
    this.patch({ unreadable: [] });
    const key = await canvasKey(docId);
    if (closed()) return;
    this.#key = key;
    this.patch({ slug: key });
    void this.references.loadRefs(DOCUMENT_CONTEXT);

    await this.brand.load();
    if (closed()) return;

    let text: string | null;
    try {
      text = await this.#backend.stateRead(layoutKey(key));
      if (text === null && (await this.#backend.stateRead(layoutKey(this.recovery.legacy))) !== null) {
        if (!closed()) this.recovery.requireOwner();
        return;
      }
    } catch {
      if (!closed()) this.recovery.refuse(CANVAS_READ_FAILED);
      return;
    }
    if (closed()) return;

    const record = text === null ? {} : parseObject(text);
    const refuse = (recoveryError: string) => void (closed() || this.recovery.refuse(recoveryError));
    if (!record) return refuse(CANVAS_UNREADABLE);
    if ('documentId' in record && record.documentId !== docId) return refuse(CANVAS_OF_OTHER_DOCUMENT);
    const slug = storageSlugOf(record.storageSlug, key, this.recovery.legacy);
    if (slug === null) return refuse(STORAGE_MISMATCH);
    if (slug !== key) {
      try {
        await this.#backend.claimCanvasOwnership(slug, docId);
      } catch (error) {
        return refuse(errorMessage(error));
      }
      if (closed()) return;
    }

    const frames: Frame[] = [];
    let freshIdentity = false;
    for (const element of Array.isArray(record.frames) ? record.frames : []) {
      const read = readFrame(element, slug);
      if (!read) continue;
      frames.push(read.frame);
      freshIdentity ||= read.fresh;
    }
    const stored = typeof record.next === 'number' && Number.isFinite(record.next) ? Math.ceil(record.next) : 1;
    this.#next = Math.max(stored, ...frames.map((frame) => frame.n + 1), this.#next, 1);

    const chats = await Promise.all(
      frames.map((frame) =>
        this.#backend.stateRead(chatKey(slug, frame.n)).then(
          (value) => readChat(value),
          () => null,
        ),
      ),
    );
    if (closed()) return;
    let conversationErrors: Texts = {};
    const unreadable: string[] = [];
    const installed = frames.map((frame, index) => {
      const chat = chats[index];
      if (chat) return { ...frame, chat };
      conversationErrors = withKey(conversationErrors, frame.id, CHAT_UNREADABLE);
      unreadable.push(frame.id);
      return frame;
    });
    const named = (id: unknown) => (typeof id === 'string' && installed.some((frame) => frame.id === id) ? id : null);
    this.#ready = true;
    this.patch({
      slug,
      frames: installed,
      selected: named(record.selected),
      maximized: named(record.maximized),
      conversationErrors,
      unreadable,
    });
    this.recovery.settle();
    for (const frame of installed) void this.references.loadRefs(frame.id);

    if (freshIdentity) {
      try {
        await this.#writeLayout({ duringLoad: true });
      } catch {
        if (!closed()) this.recovery.refuse(IDENTITY_NOT_SAVED);
      }
    }
  }

  // The reference store's key of a context, or null when there is none (yet).
  #frameKeyOf(context: string): string | null {
    if (context === DOCUMENT_CONTEXT) return this.#key === '' ? null : documentRefKey(this.#key);
    const frame = this.get(context);
    const { slug } = this.state;
    return frame && slug !== null ? frameRefKey(slug, frame.n) : null;
  }

  // ---- References ----

  // The document's shared references a frame uses: all of them when it chose none.
  documentReferencesFor(id: string): readonly Reference[] {
    const shared = this.references.refsOf(DOCUMENT_CONTEXT);
    const chosen = this.get(id)?.documentReferencePaths;
    return chosen === undefined ? shared : shared.filter((ref) => chosen.includes(ref.path));
  }

  // The references of a frame's requests: its own, then the document's it uses.
  referencesFor(id: string): readonly Reference[] {
    return [...this.references.refsOf(id), ...this.documentReferencesFor(id)];
  }

  // Chooses the document references a frame uses: null for all of them, including later
  // ones, or a list of existing ones. False when refused or not saved (the previous
  // choice is then restored).
  async setDocumentReferences(id: string, paths: readonly string[] | null): Promise<boolean> {
    const frame = this.get(id);
    if (!frame || this.isRunning(id) || this.#disposed) return false;
    const shared = new Set(this.references.refsOf(DOCUMENT_CONTEXT).map((ref) => ref.path));
    const chosen = paths === null ? undefined : [...new Set(paths)].filter((path) => shared.has(path));
    this.#setSelection(id, chosen);
    try {
      await this.#writeLayout();
      this.#contextError(id, undefined);
      return true;
    } catch {
      if (this.get(id)?.documentReferencePaths === chosen) this.#setSelection(id, frame.documentReferencePaths);
      this.#contextError(id, SELECTION_NOT_SAVED);
      return false;
    }
  }

  #setSelection(id: string, paths: readonly string[] | undefined): void {
    this.patch({
      frames: this.state.frames.map((frame) => {
        if (frame.id !== id) return frame;
        const { documentReferencePaths: _previous, ...rest } = frame;
        return paths === undefined ? rest : { ...rest, documentReferencePaths: paths };
      }),
    });
  }

  #contextError(id: string, text: string | undefined): void {
    this.patch({ contextErrors: withKey(this.state.contextErrors, id, text) });
  }

  // ---- Frames ----

  // Adds a frame holding the text and returns it.
  async create(text: string): Promise<Frame> {
    return this.#operation(async () => {
      await this.load();
      this.#checkChangeable();
      const slug = this.state.slug as string;
      const n = this.#next++;
      const seedText = text.trim();
      const title = defaultTitle(n);
      const raw = seedText === '' ? `# ${title}\n` : `# ${title}\n\n${seedText}\n`;
      const doc = await this.#backend.writeDoc(frameDocId(slug, n), raw, this.vaultPath);
      this.#checkChangeable();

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
      this.patch({ frames: [...existing, frame], texts: withKey(this.state.texts, frame.id, doc.raw) });
      await this.#writeLayout();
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

  // Reads the frame document now. The text cache takes the answer only when nothing newer
  // happened meanwhile: no later read of the frame, no other text cached since.
  async content(id: string): Promise<DocDto> {
    const frame = this.get(id);
    if (!frame) throw new Error(`unknown frame: ${id}`);
    const request = (this.#contentRequests.get(id) ?? 0) + 1;
    this.#contentRequests.set(id, request);
    const cached = this.state.texts[id];
    const doc = await this.#backend.readDoc(frame.docId);
    const current =
      !this.#disposed &&
      this.get(id)?.docId === frame.docId &&
      this.#contentRequests.get(id) === request &&
      this.state.texts[id] === cached;
    if (current) this.patch({ texts: withKey(this.state.texts, id, doc.raw) });
    return doc;
  }

  async rename(id: string, title: string): Promise<void> {
    const next = cutText(title.trim(), TITLE_MAX);
    const frame = this.get(id);
    if (!frame || next === '' || next === frame.title) return;
    await this.#operation(async () => {
      this.#replace(id, { title: next });
      try {
        await this.#writeLayout();
      } catch (error) {
        if (this.get(id)?.title === next) this.#replace(id, { title: frame.title });
        throw error;
      }
    });
  }

  async setModel(id: string, profileName: string, model: string): Promise<void> {
    const frame = this.get(id);
    if (!frame) throw new Error(FRAME_GONE);
    if (this.isRunning(id)) throw new Error(FRAME_BUSY_MODEL);
    const profile = profileName.trim();
    const chosen = model.trim();
    if (profile === '' || chosen === '') throw new Error(CHOOSE_MODEL);
    await this.#operation(async () => {
      this.#replace(id, { profileName: profile, model: chosen });
      try {
        await this.#writeLayout();
      } catch (error) {
        const now = this.get(id);
        if (now?.profileName === profile && now.model === chosen) {
          this.#replace(id, { profileName: frame.profileName, model: frame.model });
        }
        throw error;
      }
    });
  }

  move(id: string, x: number, y: number): void {
    // A position that is no number would be saved as null and lose the frame on reading.
    if (!this.get(id) || !Number.isFinite(x) || !Number.isFinite(y)) return;
    this.#replace(id, { x, y });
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
    if (!frame || this.isRunning(id) || this.state.removing.includes(id)) return false;
    return this.#operation(async () => {
      this.patch({ removing: [...this.state.removing, id], removalError: null });
      try {
        await this.#writeLayout({ without: id });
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
    this.references.forget(id);
    this.patch({
      frames: s.frames.filter((frame) => frame.id !== id),
      selected: s.selected === id ? null : s.selected,
      maximized: s.maximized === id ? null : s.maximized,
      texts: withKey(s.texts, id, undefined),
      conversationErrors: withKey(s.conversationErrors, id, undefined),
      contextErrors: withKey(s.contextErrors, id, undefined),
      unreadable: s.unreadable.filter((frame) => frame !== id),
    });
    this.#contentRequests.delete(id);
    this.#sessions.get(id)?.reset();
    this.#sessions.delete(id);
    this.#skipped.delete(id);
  }

  #replace(id: string, change: Partial<Frame>): void {
    this.patch({ frames: this.state.frames.map((frame) => (frame.id === id ? { ...frame, ...change } : frame)) });
  }

  // ---- Chats ----

  // Saves the frame's chat; false for an unknown frame, a chat that could not be read
  // (it is never saved over) or a failed write, which sets the conversation error.
  async saveConversation(id: string): Promise<boolean> {
    const frame = this.get(id);
    const slug = this.state.slug;
    if (!frame || slug === null || this.#disposed || this.conversationUnreadable(id)) return false;
    try {
      await this.#backend.stateWrite(chatKey(slug, frame.n), JSON.stringify(frame.chat));
      if (!this.#disposed) this.#conversationError(id, undefined);
      return true;
    } catch {
      if (!this.#disposed) this.#conversationError(id, CHAT_NOT_SAVED);
      return false;
    }
  }

  // Saves a readable chat again, or reads an unreadable one again; true when it worked.
  async retryConversation(id: string): Promise<boolean> {
    if (!this.conversationUnreadable(id)) return this.saveConversation(id);
    const frame = this.get(id);
    const slug = this.state.slug;
    if (!frame || slug === null || this.#disposed) return false;
    let chat: ChatTurn[] | null;
    try {
      chat = readChat(await this.#backend.stateRead(chatKey(slug, frame.n)));
    } catch {
      return false;
    }
    if (!chat || this.#disposed || this.get(id)?.docId !== frame.docId) return false;
    this.#replace(id, { chat });
    this.patch({ unreadable: this.state.unreadable.filter((frame) => frame !== id) });
    this.#conversationError(id, undefined);
    return true;
  }

  // Takes back provided material (a turn given without a request); false when not allowed
  // now or the chat could not be saved, which restores the turn.
  async removePendingMaterial(id: string, index: number): Promise<boolean> {
    const frame = this.get(id);
    if (!frame?.chat[index]?.pendingContext || this.isRunning(id) || id in this.state.materialRemoving) return false;
    return this.#operation(async () => {
      const chat = frame.chat.filter((_turn, at) => at !== index);
      this.patch({ materialRemoving: withKey(this.state.materialRemoving, id, index) });
      this.#replace(id, { chat });
      try {
        const saved = await this.saveConversation(id);
        if (saved) this.patch({ contextErrors: withKey(this.state.contextErrors, id, undefined) });
        else if (this.get(id)?.chat === chat) this.#replace(id, { chat: frame.chat });
        return saved;
      } finally {
        this.patch({ materialRemoving: withKey(this.state.materialRemoving, id, undefined) });
      }
    });
  }

  #conversationError(id: string, text: string | undefined): void {
    this.patch({ conversationErrors: withKey(this.state.conversationErrors, id, text) });
  }

  // ---- Requests to the agent ----

  // The frame's agent session, made on first use.
  sessionFor(id: string): AgentSession {
    let session = this.#sessions.get(id);
    if (!session) {
      session = new AgentSession(this.#backend);
      this.#sessions.set(id, session);
    }
    return session;
  }

  // Why a request of the frame cannot be sent now, or null.
  contextProblem(id: string): string | null {
    const frame = this.get(id);
    if (!frame) return null;
    if (id in this.state.materialRemoving) return UPDATING_MATERIAL;
    if (this.conversationUnreadable(id)) return CHAT_NOT_READ;
    if (providedMaterial(frame.chat).length > MATERIAL_LIMIT) return MATERIAL_TOO_LONG;
    const chosen = frame.documentReferencePaths;
    const usesShared = chosen === undefined || chosen.length > 0;
    if (id in this.references.state.refErrors || (usesShared && DOCUMENT_CONTEXT in this.references.state.refErrors)) return SOURCES_NOT_LOADED;
    const skipped = this.#skipped.get(id);
    const uploads = [...this.references.pendingOf(id), ...(chosen === undefined ? this.references.pendingOf(DOCUMENT_CONTEXT) : [])].filter(
      (upload) => !skipped?.has(upload.id),
    );
    if (uploads.some((upload) => upload.status !== 'failed')) return PREPARING_SOURCES;
    if (uploads.length > 0) return SOURCE_FAILED;
    if (this.referencesFor(id).some(isTextless)) return SOURCE_WITHOUT_TEXT;
    return null;
  }

  // "Continue without unavailable files": failed uploads are left out of the frame's
  // requests, and references without text are dropped from what the frame uses.
  async continueWithoutUnavailable(id: string): Promise<void> {
    const frame = this.get(id);
    if (!frame) return;
    const allShared = frame.documentReferencePaths === undefined;
    const skipped = this.#skipped.get(id) ?? new Set<string>();
    this.#skipped.set(id, skipped);
    for (const upload of [...this.references.pendingOf(id), ...(allShared ? this.references.pendingOf(DOCUMENT_CONTEXT) : [])]) {
      if (upload.status === 'failed') skipped.add(upload.id);
    }
    const shared = this.documentReferencesFor(id);
    if (shared.some(isTextless)) {
      await this.setDocumentReferences(
        id,
        shared.filter((ref) => !isTextless(ref)).map((ref) => ref.path),
      );
    }
    for (const ref of this.references.refsOf(id).filter(isTextless)) await this.references.detach(id, ref.path);
    this.#contextError(id, undefined);
  }

  // What the frame's next request would draw on, one entry per reference.
  sourceReceipt(id: string): SourceReceiptEntry[] {
    return this.#receiptOf(this.references.refsOf(id), this.documentReferencesFor(id));
  }

  #receiptOf(own: readonly Reference[], shared: readonly Reference[]): SourceReceiptEntry[] {
    const entry = (ref: Reference, scope: 'frame' | 'document'): SourceReceiptEntry => ({
      id: ref.path,
      name: ref.name,
      version: versionOf(ref),
      completeness: availabilityText(ref),
      scope,
    });
    return [...own.map((ref) => entry(ref, 'frame')), ...shared.map((ref) => entry(ref, 'document'))];
  }

  // Sends material and a request to a frame's agent. With material only, the material is
  // recorded and waits for the next request. True when the turn was recorded.
  async sendTo(id: string, material: string, request: string, display?: string): Promise<boolean> {
    await this.load();
    const frame = this.get(id);
    const { removing, materialRemoving } = this.state;
    if (this.#disposed || this.recovery.blocked || !this.#ready) return false;
    if (!frame || this.isRunning(id) || removing.includes(id) || id in materialRemoving) return false;
    const asked = request.trim();
    const message = messageOf(material, asked);
    if (message === '') return false;
    if (asked !== '') {
      const problem = this.contextProblem(id);
      if (problem !== null) {
        this.#contextError(id, problem);
        return false;
      }
    }
    this.#contextError(id, undefined);
    return this.#operation(() => this.#send(frame, material, asked, message, display));
  }

  async #send(frame: Frame, material: string, asked: string, message: string, display?: string): Promise<boolean> {
    const { id } = frame;
    const before = frame.chat;
    const own = this.references.refsOf(id);
    const shared = this.documentReferencesFor(id);
    const refs = [...own, ...shared];
    const choice = frame.profileName && frame.model ? { profileName: frame.profileName, model: frame.model } : null;
    if (asked !== '') this.patch({ runningIds: [...this.state.runningIds, id] });
    let assembled = false;
    let recorded = false;
    try {
      await this.#writeLayout().catch(() => undefined);
      if (!(await this.saveConversation(id))) return false;
      let prompt = '';
      if (asked !== '') prompt = await this.#prompt(frame, refs, message);
      assembled = asked !== '';

      const sources = this.#receiptOf(own, shared);
      const turn: ChatTurn = {
        role: 'user',
        text: display === undefined ? message : messageOf(material, display),
        at: Date.now(),
        ...(sources.length > 0 ? { sources } : {}),
        ...(asked === '' ? { pendingContext: true as const } : {}),
      };
      this.#replace(id, { chat: [...before, turn] });
      if (!(await this.saveConversation(id))) {
        this.#replace(id, { chat: before });
        return false;
      }
      recorded = true;
      if (asked === '') return true;

      this.maximize(id);
      const session = this.sessionFor(id);
      const transcript = await session.send({
        prompt,
        docId: frame.docId,
        onApplied: (doc) => {
          if (doc.id === frame.docId && !this.#disposed) this.patch({ texts: withKey(this.state.texts, id, doc.raw) });
        },
        choice,
        referencePaths: refs.map((ref) => ref.path),
        conversation: { id: frame.conversationId, history: recoveryContext(before) },
        contextDocumentId: this.docId,
      });
      // A canvas let go meanwhile records nothing more.
      if (this.#disposed) return false;
      const texts = transcript
        .filter((event) => event.kind === 'text')
        .map((event) => event.data.trim())
        .filter((text) => text !== '');
      const answer = texts.length > 0 ? texts.join('\n\n') : session.error || null;
      const supplied = session.error === null && transcript.some((event) => event.kind === 'done');

      let chat = this.get(id)?.chat ?? [];
      let changed = false;
      if (supplied) {
        chat = chat.map((turn, index) => {
          if (index >= before.length || !turn.pendingContext) return turn;
          changed = true;
          const { pendingContext: _supplied, ...rest } = turn;
          return rest;
        });
      }
      if (answer !== null) {
        const context = session.companyContext;
        chat = [...chat, { role: 'agent', text: answer, at: Date.now(), ...(context ? { companyContext: context } : {}) }];
        changed = true;
      }
      if (changed) {
        this.#replace(id, { chat });
        await this.saveConversation(id);
      }
      await this.content(id).catch(() => undefined);
      return true;
    } catch {
      if (this.#disposed) return false;
      const failure = assembled ? REQUEST_FAILED : CONTEXT_NOT_READ;
      this.#contextError(id, failure);
      if (recorded) {
        const chat = this.get(id)?.chat ?? [];
        this.#replace(id, { chat: [...chat, { role: 'agent', text: failure, at: Date.now() }] });
        await this.saveConversation(id);
      }
      return false;
    } finally {
      this.patch({ runningIds: this.state.runningIds.filter((running) => running !== id) });
    }
  }

  // The prompt of a request, from fresh snapshots of the frame and the article.
  async #prompt(frame: Frame, refs: readonly Reference[], message: string): Promise<string> {
    const doc = await this.content(frame.id);
    const block = await this.references.referenceBlockOf(refs);
    const buffer = this.#articleSource ? await this.#articleSource() : null;
    const article = buffer ?? (await this.#backend.readDoc(this.docId)).raw;
    if (this.#disposed) throw new Error(CANVAS_CLOSED);
    return assemblePrompt({
      frame: { id: frame.docId, title: frame.title, text: doc.raw },
      article: { id: this.docId, text: article },
      referenceBlock: block,
      material: providedMaterial(frame.chat),
      instruction: this.#frameInstruction?.(frame.id) ?? null,
      message,
    });
  }

  // ---- Layout writing ----

  // Writes every pending change of the layout now, after saving chats whose last save
  // failed; fails with the first such chat's error.
  async flushLayout(): Promise<void> {
    // A canvas never opened has nothing to write.
    if (this.#loading === null) return;
    await this.#loading;
    if (this.#disposed || !this.#ready) return;
    for (const frame of this.state.frames) {
      // A chat that could not be read is kept as it is stored, never saved.
      if (!(frame.id in this.state.conversationErrors) || this.conversationUnreadable(frame.id)) continue;
      if (!(await this.saveConversation(frame.id))) {
        throw new Error(this.state.conversationErrors[frame.id] ?? CHAT_NOT_SAVED);
      }
    }
    if (this.#timer !== null) await this.#writeLayout();
    else await this.#chain;
  }

  // Lets the canvas go: late answers are ignored and nothing more is written. A layout
  // change still waiting for its timed write is written now; the promise settles once
  // every layout write begun before is done, and never rejects.
  dispose(): Promise<void> {
    if (!this.#disposed) {
      this.#disposed = true;
      for (const session of this.#sessions.values()) session.reset();
      this.#sessions.clear();
      const pending = this.#timer !== null;
      this.#cancelTimer();
      if (pending && this.#ready) void this.#enqueue({ atDisposal: true }).catch(() => undefined);
    }
    return this.#chain;
  }

  #schedule(): void {
    this.#cancelTimer();
    if (this.#disposed) return;
    this.#timer = setTimeout(() => {
      this.#timer = null;
      // A timed write has nobody to tell of its failure.
      this.#writeLayout().catch(() => undefined);
    }, LAYOUT_DELAY_MS);
  }

  #cancelTimer(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }

  // A layout write: after the load (unless it is the load's), in turn on the chain.
  #writeLayout(write: LayoutWrite = {}): Promise<void> {
    this.#cancelTimer();
    if (write.duringLoad) return this.#enqueue(write);
    return this.load().then(() => this.#enqueue(write));
  }

  #enqueue(write: LayoutWrite): Promise<void> {
    const step = this.#chain.then(() => this.#storeLayout(write));
    this.#chain = step.catch(() => undefined);
    return step;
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

  #checkOpen(): void {
    if (this.#disposed) throw new Error(CANVAS_CLOSED);
  }

  // Frames may be added and sent to only to a canvas that was read.
  #checkChangeable(): void {
    this.#checkOpen();
    if (this.recovery.blocked || !this.#ready) {
      throw new Error(this.recovery.recoveryError ?? CHOOSE_OWNER);
    }
  }

  async #operation<T>(work: () => Promise<T>): Promise<T> {
    this.patch({ operations: this.state.operations + 1 });
    try {
      return await work();
    } finally {
      this.patch({ operations: this.state.operations - 1 });
    }
  }
}
