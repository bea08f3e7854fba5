// The last text read of each frame document of a canvas, for the cards and the requests.
import type { DocumentBackend } from '../backend/areas/documents';
import type { DocDto } from '../backend/types';
import { Store } from '../lib/store';
import { type Frame, withKey } from './records';

export interface FrameTextState {
  // The last raw text read of each frame document.
  texts: Readonly<Record<string, string>>;
}

// The frames whose texts are kept.
export interface FrameLookup {
  get(id: string): Frame | undefined;
  readonly disposed: boolean;
}

export class FrameTexts extends Store<FrameTextState> {
  readonly #backend: Pick<DocumentBackend, 'readDoc'>;
  readonly #frames: FrameLookup;
  readonly #requests = new Map<string, number>();

  constructor(backend: Pick<DocumentBackend, 'readDoc'>, frames: FrameLookup) {
    super({ texts: {} });
    this.#backend = backend;
    this.#frames = frames;
  }

  textOf(id: string): string | undefined {
    return this.state.texts[id];
  }

  // Reads the frame document now. The text cache takes the answer only when nothing newer
  // happened meanwhile: no later read of the frame, no other text cached since.
  async content(id: string): Promise<DocDto> {
    const frame = this.#frames.get(id);
    if (!frame) throw new Error(`unknown frame: ${id}`);
    const request = (this.#requests.get(id) ?? 0) + 1;
    this.#requests.set(id, request);
    const cached = this.state.texts[id];
    const doc = await this.#backend.readDoc(frame.docId);
    const current =
      !this.#frames.disposed &&
      this.#frames.get(id)?.docId === frame.docId &&
      this.#requests.get(id) === request &&
      this.state.texts[id] === cached;
    if (current) this.patch({ texts: withKey(this.state.texts, id, doc.raw) });
    return doc;
  }

  // Caches a text of the frame document known otherwise (just written, or an edit the
  // agent applied).
  note(id: string, raw: string): void {
    if (!this.#frames.disposed) this.patch({ texts: withKey(this.state.texts, id, raw) });
  }

  forget(id: string): void {
    this.patch({ texts: withKey(this.state.texts, id, undefined) });
    this.#requests.delete(id);
  }
}
