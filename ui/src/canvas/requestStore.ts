// The requests of one document's canvas to its frames' agents: what each request draws
// on (the frame's own references and the document's it uses), why one cannot be sent yet,
// the prompt it carries and the turns it adds to the frame's chat.
import type { DocumentBackend } from '../backend/areas/documents';
import type { Reference } from '../backend/types';
import { Store } from '../lib/store';
import { DOCUMENT_CONTEXT } from './naming';
import { AgentSession, type AgentSessionBackend } from './AgentSession';
import { CANVAS_CLOSED, type ReferenceStore } from './referenceStore';
import type { LayoutStore } from './layoutStore';
import type { ConversationStore } from './conversationStore';
import type { FrameTexts } from './frameTexts';
import { type ChatTurn, type Frame, type SourceReceiptEntry, withKey } from './records';
import { assemblePrompt, MATERIAL_LIMIT, messageOf, providedMaterial, recoveryContext } from './prompts';
import { availabilityText, isTextless, versionOf } from './references';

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

// The latest article text, unsaved edits included; null when the document is not open
// in an editor (its saved text is read then).
export type ArticleSource = () => string | null | Promise<string | null>;
// An extra instruction for requests of a frame, or null.
export type FrameInstruction = (frameId: string) => string | null;

export interface RequestState {
  contextErrors: Readonly<Record<string, string>>;
  // The index of the provided-material turn being removed, by frame.
  materialRemoving: Readonly<Record<string, number>>;
  // Frames with a request in flight, the running one first.
  runningIds: readonly string[];
  // How many proposal calls the agents of this canvas's requests have finished.
  proposalCalls: number;
}

const EMPTY: RequestState = { contextErrors: {}, materialRemoving: {}, runningIds: [], proposalCalls: 0 };

export type RequestStoreBackend = Pick<DocumentBackend, 'readDoc'> & AgentSessionBackend;

export class RequestStore extends Store<RequestState> {
  readonly #backend: RequestStoreBackend;
  readonly #layout: LayoutStore;
  readonly #chats: ConversationStore;
  readonly #texts: FrameTexts;
  readonly #references: ReferenceStore;
  #articleSource: ArticleSource | null = null;
  #frameInstruction: FrameInstruction | null = null;
  readonly #sessions = new Map<string, AgentSession>();
  // By frame: the failed uploads its requests go on without.
  readonly #skipped = new Map<string, Set<string>>();

  constructor(
    backend: RequestStoreBackend,
    layout: LayoutStore,
    chats: ConversationStore,
    texts: FrameTexts,
    references: ReferenceStore,
  ) {
    super(EMPTY);
    this.#backend = backend;
    this.#layout = layout;
    this.#chats = chats;
    this.#texts = texts;
    this.#references = references;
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

  setArticleSource(hook: ArticleSource | null): void {
    this.#articleSource = hook;
  }

  setFrameInstruction(hook: FrameInstruction | null): void {
    this.#frameInstruction = hook;
  }

  get #closed(): boolean {
    return this.#layout.disposed;
  }

  // Takes back provided material (a turn given without a request); false when not allowed
  // now or the chat could not be saved, which restores the turn.
  async removePendingMaterial(id: string, index: number): Promise<boolean> {
    const frame = this.#layout.get(id);
    if (!frame?.chat[index]?.pendingContext || this.isRunning(id) || id in this.state.materialRemoving) return false;
    return this.#layout.operation(async () => {
      const chat = frame.chat.filter((_turn, at) => at !== index);
      this.patch({ materialRemoving: withKey(this.state.materialRemoving, id, index) });
      this.#layout.replace(id, { chat });
      try {
        const saved = await this.#chats.saveConversation(id);
        if (saved) this.patch({ contextErrors: withKey(this.state.contextErrors, id, undefined) });
        else if (this.#layout.get(id)?.chat === chat) this.#layout.replace(id, { chat: frame.chat });
        return saved;
      } finally {
        this.patch({ materialRemoving: withKey(this.state.materialRemoving, id, undefined) });
      }
    });
  }

  #contextError(id: string, text: string | undefined): void {
    this.patch({ contextErrors: withKey(this.state.contextErrors, id, text) });
  }

  // Forgets what is held for a frame that is gone.
  forget(id: string): void {
    this.patch({ contextErrors: withKey(this.state.contextErrors, id, undefined) });
    this.#sessions.get(id)?.reset();
    this.#sessions.delete(id);
    this.#skipped.delete(id);
  }

  // Stops every agent session: the canvas is let go.
  dispose(): void {
    for (const session of this.#sessions.values()) session.reset();
    this.#sessions.clear();
  }

  // ---- References of a frame ----

  // The document's shared references a frame uses: all of them when it chose none.
  documentReferencesFor(id: string): readonly Reference[] {
    const shared = this.#references.refsOf(DOCUMENT_CONTEXT);
    const chosen = this.#layout.get(id)?.documentReferencePaths;
    return chosen === undefined ? shared : shared.filter((ref) => chosen.includes(ref.path));
  }

  // The references of a frame's requests: its own, then the document's it uses.
  referencesFor(id: string): readonly Reference[] {
    return [...this.#references.refsOf(id), ...this.documentReferencesFor(id)];
  }

  // Chooses the document references a frame uses: null for all of them, including later
  // ones, or a list of existing ones. False when refused or not saved (the previous
  // choice is then restored).
  async setDocumentReferences(id: string, paths: readonly string[] | null): Promise<boolean> {
    const frame = this.#layout.get(id);
    if (!frame || this.isRunning(id) || this.#closed) return false;
    const shared = new Set(this.#references.refsOf(DOCUMENT_CONTEXT).map((ref) => ref.path));
    const chosen = paths === null ? undefined : [...new Set(paths)].filter((path) => shared.has(path));
    this.#setSelection(id, chosen);
    try {
      await this.#layout.save();
      this.#contextError(id, undefined);
      return true;
    } catch {
      if (this.#layout.get(id)?.documentReferencePaths === chosen) this.#setSelection(id, frame.documentReferencePaths);
      this.#contextError(id, SELECTION_NOT_SAVED);
      return false;
    }
  }

  #setSelection(id: string, paths: readonly string[] | undefined): void {
    this.#layout.replace(id, (frame) => {
      const { documentReferencePaths: _previous, ...rest } = frame;
      return paths === undefined ? rest : { ...rest, documentReferencePaths: paths };
    });
  }

  // ---- Requests to the agent ----

  // The frame's agent session, made on first use.
  sessionFor(id: string): AgentSession {
    let session = this.#sessions.get(id);
    if (!session) {
      session = new AgentSession(this.#backend, {
        onProposal: () => this.patch({ proposalCalls: this.state.proposalCalls + 1 }),
      });
      this.#sessions.set(id, session);
    }
    return session;
  }

  // Why a request of the frame cannot be sent now, or null.
  contextProblem(id: string): string | null {
    const frame = this.#layout.get(id);
    if (!frame) return null;
    const refs = this.#references;
    if (id in this.state.materialRemoving) return UPDATING_MATERIAL;
    if (this.#chats.conversationUnreadable(id)) return CHAT_NOT_READ;
    if (providedMaterial(frame.chat).length > MATERIAL_LIMIT) return MATERIAL_TOO_LONG;
    const chosen = frame.documentReferencePaths;
    const usesShared = chosen === undefined || chosen.length > 0;
    if (id in refs.state.refErrors || (usesShared && DOCUMENT_CONTEXT in refs.state.refErrors)) return SOURCES_NOT_LOADED;
    const skipped = this.#skipped.get(id);
    const uploads = [...refs.pendingOf(id), ...(chosen === undefined ? refs.pendingOf(DOCUMENT_CONTEXT) : [])].filter(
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
    const frame = this.#layout.get(id);
    if (!frame) return;
    const refs = this.#references;
    const allShared = frame.documentReferencePaths === undefined;
    const skipped = this.#skipped.get(id) ?? new Set<string>();
    this.#skipped.set(id, skipped);
    for (const upload of [...refs.pendingOf(id), ...(allShared ? refs.pendingOf(DOCUMENT_CONTEXT) : [])]) {
      if (upload.status === 'failed') skipped.add(upload.id);
    }
    const shared = this.documentReferencesFor(id);
    if (shared.some(isTextless)) {
      await this.setDocumentReferences(
        id,
        shared.filter((ref) => !isTextless(ref)).map((ref) => ref.path),
      );
    }
    for (const ref of refs.refsOf(id).filter(isTextless)) await refs.detach(id, ref.path);
    this.#contextError(id, undefined);
  }

  // What the frame's next request would draw on, one entry per reference.
  sourceReceipt(id: string): SourceReceiptEntry[] {
    return receiptOf(this.#references.refsOf(id), this.documentReferencesFor(id));
  }

  // Sends material and a request to a frame's agent. With material only, the material is
  // recorded and waits for the next request. True when the turn was recorded.
  async sendTo(id: string, material: string, request: string, display?: string): Promise<boolean> {
    const layout = this.#layout;
    await layout.load();
    const frame = layout.get(id);
    if (this.#closed || layout.recovery.blocked || !layout.ready) return false;
    if (!frame || this.isRunning(id) || layout.state.removing.includes(id) || id in this.state.materialRemoving) return false;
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
    return layout.operation(() => this.#send(frame, material, asked, message, display));
  }

  async #send(frame: Frame, material: string, asked: string, message: string, display?: string): Promise<boolean> {
    const { id } = frame;
    const layout = this.#layout;
    const before = frame.chat;
    const own = this.#references.refsOf(id);
    const shared = this.documentReferencesFor(id);
    const refs = [...own, ...shared];
    const choice = frame.profileName && frame.model ? { profileName: frame.profileName, model: frame.model } : null;
    if (asked !== '') this.patch({ runningIds: [...this.state.runningIds, id] });
    let assembled = false;
    let recorded = false;
    try {
      await layout.save().catch(() => undefined);
      if (!(await this.#chats.saveConversation(id))) return false;
      let prompt = '';
      if (asked !== '') prompt = await this.#prompt(frame, refs, message);
      assembled = asked !== '';

      const sources = receiptOf(own, shared);
      const turn: ChatTurn = {
        role: 'user',
        text: display === undefined ? message : messageOf(material, display),
        at: Date.now(),
        ...(sources.length > 0 ? { sources } : {}),
        ...(asked === '' ? { pendingContext: true as const } : {}),
      };
      layout.replace(id, { chat: [...before, turn] });
      if (!(await this.#chats.saveConversation(id))) {
        layout.replace(id, { chat: before });
        return false;
      }
      recorded = true;
      if (asked === '') return true;

      layout.maximize(id);
      const session = this.sessionFor(id);
      const transcript = await session.send({
        prompt,
        docId: frame.docId,
        onApplied: (doc) => {
          if (doc.id === frame.docId) this.#texts.note(id, doc.raw);
        },
        choice,
        referencePaths: refs.map((ref) => ref.path),
        conversation: { id: frame.conversationId, history: recoveryContext(before) },
        contextDocumentId: layout.docId,
      });
      // A canvas let go meanwhile records nothing more.
      if (this.#closed) return false;
      const texts = transcript
        .filter((event) => event.kind === 'text')
        .map((event) => event.data.trim())
        .filter((text) => text !== '');
      const answer = texts.length > 0 ? texts.join('\n\n') : session.error || null;
      const supplied = session.error === null && transcript.some((event) => event.kind === 'done');

      let chat = layout.get(id)?.chat ?? [];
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
        layout.replace(id, { chat });
        await this.#chats.saveConversation(id);
      }
      await this.#texts.content(id).catch(() => undefined);
      return true;
    } catch {
      if (this.#closed) return false;
      const failure = assembled ? REQUEST_FAILED : CONTEXT_NOT_READ;
      this.#contextError(id, failure);
      if (recorded) {
        const chat = layout.get(id)?.chat ?? [];
        layout.replace(id, { chat: [...chat, { role: 'agent', text: failure, at: Date.now() }] });
        await this.#chats.saveConversation(id);
      }
      return false;
    } finally {
      this.patch({ runningIds: this.state.runningIds.filter((running) => running !== id) });
    }
  }

  // The prompt of a request, from fresh snapshots of the frame and the article.
  async #prompt(frame: Frame, refs: readonly Reference[], message: string): Promise<string> {
    const { docId } = this.#layout;
    const doc = await this.#texts.content(frame.id);
    const block = await this.#references.referenceBlockOf(refs);
    const buffer = this.#articleSource ? await this.#articleSource() : null;
    const article = buffer ?? (await this.#backend.readDoc(docId)).raw;
    if (this.#closed) throw new Error(CANVAS_CLOSED);
    return assemblePrompt({
      frame: { id: frame.docId, title: frame.title, text: doc.raw },
      article: { id: docId, text: article },
      referenceBlock: block,
      material: providedMaterial(frame.chat),
      instruction: this.#frameInstruction?.(frame.id) ?? null,
      message,
    });
  }
}

function receiptOf(own: readonly Reference[], shared: readonly Reference[]): SourceReceiptEntry[] {
  const entry = (ref: Reference, scope: 'frame' | 'document'): SourceReceiptEntry => ({
    id: ref.path,
    name: ref.name,
    version: versionOf(ref),
    completeness: availabilityText(ref),
    scope,
  });
  return [...own.map((ref) => entry(ref, 'frame')), ...shared.map((ref) => entry(ref, 'document'))];
}
