// The conversations of one document's canvas: the chat of each frame, saved as one state
// value per frame. The frames themselves, chats included, live in the layout store; this
// store reads and saves their chats and remembers which could not be read or saved.
import type { DocumentBackend } from '../backend/areas/documents';
import { Store } from '../lib/store';
import { chatKey } from './naming';
import type { LayoutStore } from './layoutStore';
import { readChat, type ChatTurn, type Frame, withKey } from './records';

export const CHAT_UNREADABLE = 'Saved conversation could not be read. Reopen this document before continuing.';
export const CHAT_NOT_SAVED =
  'Conversation could not be saved. Keep this document open and retry saving before continuing.';

type Texts = Readonly<Record<string, string>>;

export interface ConversationState {
  conversationErrors: Texts;
  // Frames whose saved chat could not be read; their chat is never saved over.
  unreadable: readonly string[];
}

const EMPTY: ConversationState = { conversationErrors: {}, unreadable: [] };

export type ConversationStoreBackend = Pick<DocumentBackend, 'stateRead' | 'stateWrite'>;

export class ConversationStore extends Store<ConversationState> {
  readonly #backend: ConversationStoreBackend;
  readonly #layout: LayoutStore;

  constructor(backend: ConversationStoreBackend, layout: LayoutStore) {
    super(EMPTY);
    this.#backend = backend;
    this.#layout = layout;
  }

  conversationUnreadable(id: string): boolean {
    return this.state.unreadable.includes(id);
  }

  get #closed(): boolean {
    return this.#layout.disposed;
  }

  // The frames read by the layout, each with its saved chat; a chat that cannot be read
  // leaves its frame without one and marked unreadable.
  async withChats(slug: string, frames: Frame[]): Promise<Frame[]> {
    const chats = await Promise.all(
      frames.map((frame) =>
        this.#backend.stateRead(chatKey(slug, frame.n)).then(
          (value) => readChat(value),
          () => null,
        ),
      ),
    );
    if (this.#closed) return frames;
    let conversationErrors: Texts = {};
    const unreadable: string[] = [];
    const installed = frames.map((frame, index) => {
      const chat = chats[index];
      if (chat) return { ...frame, chat };
      conversationErrors = withKey(conversationErrors, frame.id, CHAT_UNREADABLE);
      unreadable.push(frame.id);
      return frame;
    });
    this.patch({ conversationErrors, unreadable });
    return installed;
  }

  // Saves the frame's chat; false for an unknown frame, a chat that could not be read
  // (it is never saved over) or a failed write, which sets the conversation error.
  async saveConversation(id: string): Promise<boolean> {
    const frame = this.#layout.get(id);
    const slug = this.#layout.state.slug;
    if (!frame || slug === null || this.#closed || this.conversationUnreadable(id)) return false;
    try {
      await this.#backend.stateWrite(chatKey(slug, frame.n), JSON.stringify(frame.chat));
      if (!this.#closed) this.#conversationError(id, undefined);
      return true;
    } catch {
      if (!this.#closed) this.#conversationError(id, CHAT_NOT_SAVED);
      return false;
    }
  }

  // Saves again each chat whose last save failed; fails with the first such chat's error.
  async saveFailed(): Promise<void> {
    for (const frame of this.#layout.frames) {
      // A chat that could not be read is kept as it is stored, never saved.
      if (!(frame.id in this.state.conversationErrors) || this.conversationUnreadable(frame.id)) continue;
      if (!(await this.saveConversation(frame.id))) {
        throw new Error(this.state.conversationErrors[frame.id] ?? CHAT_NOT_SAVED);
      }
    }
  }

  // Saves a readable chat again, or reads an unreadable one again; true when it worked.
  async retryConversation(id: string): Promise<boolean> {
    if (!this.conversationUnreadable(id)) return this.saveConversation(id);
    const frame = this.#layout.get(id);
    const slug = this.#layout.state.slug;
    if (!frame || slug === null || this.#closed) return false;
    let chat: ChatTurn[] | null;
    try {
      chat = readChat(await this.#backend.stateRead(chatKey(slug, frame.n)));
    } catch {
      return false;
    }
    if (!chat || this.#closed || this.#layout.get(id)?.docId !== frame.docId) return false;
    this.#layout.replace(id, { chat });
    this.patch({ unreadable: this.state.unreadable.filter((frame) => frame !== id) });
    this.#conversationError(id, undefined);
    return true;
  }

  #conversationError(id: string, text: string | undefined): void {
    this.patch({ conversationErrors: withKey(this.state.conversationErrors, id, text) });
  }

  // Forgets what is held for a frame that is gone.
  forget(id: string): void {
    const s = this.state;
    this.patch({
      conversationErrors: withKey(s.conversationErrors, id, undefined),
      unreadable: s.unreadable.filter((frame) => frame !== id),
    });
  }
}
