// The frame's notices: the one above the document, which the document controller's own
// failures set too, and a note a feature leaves for the user (a screen shown in place of
// the document says there where document commands work), shown until dismissed.
import { Store } from '../lib/store';

export interface NoticeState {
  note: string | null;
}

// Where the notice above the document lives.
export interface DocumentNotice {
  showNotice(text: string): void;
  dismissNotice(): void;
}

export class NoticeStore extends Store<NoticeState> {
  readonly #document: DocumentNotice;

  constructor(document: DocumentNotice) {
    super({ note: null });
    this.#document = document;
  }

  show(text: string): void {
    this.#document.showNotice(text);
  }

  dismiss(): void {
    this.#document.dismissNotice();
  }

  showNote(text: string): void {
    this.patch({ note: text });
  }

  dismissNote(): void {
    this.patch({ note: null });
  }
}
