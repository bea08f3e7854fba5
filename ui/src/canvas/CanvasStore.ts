// The canvas of one document, made of stores of one job each: the frames and their layout
// (LayoutStore), their chats (ConversationStore), the requests to their agents
// (RequestStore), the last text read of each frame (FrameTexts), the reference files
// (ReferenceStore), the Brand Loom context (BrandLoomStore) and the recovery of a canvas
// stored under the older naming (LegacyRecovery). This store wires them together, and
// its state joins the first four so a screen follows the canvas as one.
import type { CanvasBackend } from '../backend/areas/canvas';
import type { DocumentBackend } from '../backend/areas/documents';
import type { DocDto, Reference } from '../backend/types';
import { Store } from '../lib/store';
import { DOCUMENT_CONTEXT, documentRefKey, frameRefKey } from './naming';
import type { AgentSession, AgentSessionBackend } from './AgentSession';
import { ReferenceStore, type ReferenceHost, type ReferenceOptions, type ReferenceStoreBackend } from './referenceStore';
import { BrandLoomStore, type BrandLoomBackend } from './brandLoomStore';
import type { LegacyRecovery } from './legacyRecovery';
import { LayoutStore, type LayoutState, type SpawnOrigin } from './layoutStore';
import { ConversationStore, type ConversationState } from './conversationStore';
import { RequestStore, type ArticleSource, type FrameInstruction, type RequestState } from './requestStore';
import { FrameTexts, type FrameTextState } from './frameTexts';
import type { Frame, SourceReceiptEntry } from './records';

export type CanvasState = LayoutState & ConversationState & RequestState & FrameTextState;

export type CanvasStoreBackend = Pick<DocumentBackend, 'readDoc' | 'writeDoc' | 'stateRead' | 'stateWrite'> &
  ReferenceStoreBackend &
  CanvasBackend &
  BrandLoomBackend &
  AgentSessionBackend;

type Texts = Readonly<Record<string, string>>;

export class CanvasStore extends Store<CanvasState> {
  readonly docId: string;
  // The vault open when the store was made: where its frames are written and what its
  // reference calls expect.
  readonly vaultPath: string | null;
  readonly layout: LayoutStore;
  readonly chats: ConversationStore;
  readonly requests: RequestStore;
  readonly texts: FrameTexts;
  // The document's Brand Loom context, followed by the context panel.
  readonly brand: BrandLoomStore;
  // Whether the canvas may be used, and its recovery when not.
  readonly recovery: LegacyRecovery;
  // The reference files of the document and of each frame.
  readonly references: ReferenceStore;

  constructor(backend: CanvasStoreBackend, docId: string, vaultPath: string | null, options: ReferenceOptions = {}) {
    // The parts call each other through these once all are made.
    let chats!: ConversationStore;
    let requests!: RequestStore;
    let texts!: FrameTexts;
    let references!: ReferenceStore;
    const brand = new BrandLoomStore(backend, docId, () => layout.disposed);
    const layout: LayoutStore = new LayoutStore(backend, docId, vaultPath, {
      keyKnown: async () => {
        void references.loadRefs(DOCUMENT_CONTEXT);
        await brand.load();
      },
      withChats: (slug, frames) => chats.withChats(slug, frames),
      installed: (frames) => {
        for (const frame of frames) void references.loadRefs(frame.id);
      },
      created: (id, raw) => texts.note(id, raw),
      forget: (id) => {
        references.forget(id);
        texts.forget(id);
        chats.forget(id);
        requests.forget(id);
      },
      isRunning: (id) => requests.isRunning(id),
    });
    chats = new ConversationStore(backend, layout);
    texts = new FrameTexts(backend, layout);
    const host: ReferenceHost = {
      keyOf: (context) => referenceKeyOf(layout, context),
      inUse: (context) => (context === DOCUMENT_CONTEXT ? requests.anyRunning : requests.isRunning(context)),
      disposed: () => layout.disposed,
      ready: () => layout.load(),
    };
    references = new ReferenceStore(backend, vaultPath, host, options);
    requests = new RequestStore(backend, layout, chats, texts, references);
    const joined = (): CanvasState => ({ ...layout.state, ...chats.state, ...requests.state, ...texts.state });
    super(joined());
    this.docId = docId;
    this.vaultPath = vaultPath;
    this.layout = layout;
    this.chats = chats;
    this.requests = requests;
    this.texts = texts;
    this.references = references;
    this.recovery = layout.recovery;
    this.brand = brand;
    for (const part of [layout, chats, requests, texts] as Store<unknown>[]) part.subscribe(() => this.setState(joined()));
  }

  // Starts the load once; every caller gets the same promise, which never rejects
  // (a canvas that cannot be read sets the recovery error instead).
  load(): Promise<void> {
    return this.layout.load();
  }

  // Writes every pending change of the layout now, after saving chats whose last save
  // failed; fails with the first such chat's error.
  async flushLayout(): Promise<void> {
    // A canvas never opened has nothing to write.
    if (!this.layout.started) return;
    await this.layout.load();
    if (this.disposed || !this.layout.ready) return;
    await this.chats.saveFailed();
    await this.layout.flush();
  }

  // Lets the canvas go: late answers are ignored and nothing more is written. A layout
  // change still waiting for its timed write is written now; the promise settles once
  // every layout write begun before is done, and never rejects.
  dispose(): Promise<void> {
    const settled = this.layout.dispose();
    this.requests.dispose();
    return settled;
  }

  // ---- What the screens read and do, by the store that does it ----

  get slug(): string | null { return this.state.slug; }
  get frames(): readonly Frame[] { return this.state.frames; }
  get selected(): string | null { return this.state.selected; }
  get maximized(): string | null { return this.state.maximized; }
  get revealed(): CanvasState['revealed'] { return this.state.revealed; }
  get removing(): readonly string[] { return this.state.removing; }
  get removalError(): string | null { return this.state.removalError; }
  get conversationErrors(): Texts { return this.state.conversationErrors; }
  get contextErrors(): Texts { return this.state.contextErrors; }
  get materialRemoving(): CanvasState['materialRemoving'] { return this.state.materialRemoving; }
  get operations(): number { return this.state.operations; }
  get disposed(): boolean { return this.layout.disposed; }
  get anyRunning(): boolean { return this.requests.anyRunning; }
  // The first running frame's id, or null.
  get running(): string | null { return this.requests.running; }

  get(id: string): Frame | undefined { return this.layout.get(id); }
  textOf(id: string): string | undefined { return this.texts.textOf(id); }
  conversationUnreadable(id: string): boolean { return this.chats.conversationUnreadable(id); }
  isRunning(id: string): boolean { return this.requests.isRunning(id); }

  setArticleSource(hook: ArticleSource | null): void { this.requests.setArticleSource(hook); }
  setFrameInstruction(hook: FrameInstruction | null): void { this.requests.setFrameInstruction(hook); }
  setSpawnOrigin(hook: SpawnOrigin | null): void { this.layout.setSpawnOrigin(hook); }

  create(text: string): Promise<Frame> { return this.layout.create(text); }
  content(id: string): Promise<DocDto> { return this.texts.content(id); }
  rename(id: string, title: string): Promise<void> { return this.layout.rename(id, title); }
  setModel(id: string, profileName: string, model: string): Promise<void> { return this.layout.setModel(id, profileName, model); }
  move(id: string, x: number, y: number): void { this.layout.move(id, x, y); }
  select(id: string | null): void { this.layout.select(id); }
  reveal(id: string): void { this.layout.reveal(id); }
  clearReveal(): void { this.layout.clearReveal(); }
  maximize(id: string): void { this.layout.maximize(id); }
  minimize(): void { this.layout.minimize(); }
  removeAndSave(id: string): Promise<boolean> { return this.layout.removeAndSave(id); }

  saveConversation(id: string): Promise<boolean> { return this.chats.saveConversation(id); }
  retryConversation(id: string): Promise<boolean> { return this.chats.retryConversation(id); }

  documentReferencesFor(id: string): readonly Reference[] { return this.requests.documentReferencesFor(id); }
  referencesFor(id: string): readonly Reference[] { return this.requests.referencesFor(id); }
  setDocumentReferences(id: string, paths: readonly string[] | null): Promise<boolean> { return this.requests.setDocumentReferences(id, paths); }
  removePendingMaterial(id: string, index: number): Promise<boolean> { return this.requests.removePendingMaterial(id, index); }
  sessionFor(id: string): AgentSession { return this.requests.sessionFor(id); }
  contextProblem(id: string): string | null { return this.requests.contextProblem(id); }
  continueWithoutUnavailable(id: string): Promise<void> { return this.requests.continueWithoutUnavailable(id); }
  sourceReceipt(id: string): SourceReceiptEntry[] { return this.requests.sourceReceipt(id); }
  sendTo(id: string, material: string, request: string, display?: string): Promise<boolean> { return this.requests.sendTo(id, material, request, display); }
}

// The reference store's key of a context, or null when there is none (yet).
function referenceKeyOf(layout: LayoutStore, context: string): string | null {
  const { key, state } = layout;
  if (context === DOCUMENT_CONTEXT) return key === '' ? null : documentRefKey(key);
  const frame = layout.get(context);
  return frame && state.slug !== null ? frameRefKey(state.slug, frame.n) : null;
}
