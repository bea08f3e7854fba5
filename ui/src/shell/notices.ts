// The frame's notices: the one above the document, which the document controller's own
// failures set too, and the website workspace's note that document commands wait until
// the user leaves it.
import { Store } from '../lib/store';

export const WEBSITE_NOTICE =
  'Switch to Write or Augmented to use document commands. Website changes stay in the local page workspace.';

export interface NoticeState {
  website: boolean;
}

// Where the notice above the document lives.
export interface DocumentNotice {
  showNotice(text: string): void;
  dismissNotice(): void;
}

export class NoticeStore extends Store<NoticeState> {
  readonly #document: DocumentNotice;

  constructor(document: DocumentNotice) {
    super({ website: false });
    this.#document = document;
  }

  show(text: string): void {
    this.#document.showNotice(text);
  }

  dismiss(): void {
    this.#document.dismissNotice();
  }

  showWebsite(): void {
    this.patch({ website: true });
  }

  dismissWebsite(): void {
    this.patch({ website: false });
  }
}
