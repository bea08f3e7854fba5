// The design view as the website workspace shows it: the device width and scale, the page
// previewed read-only or as originally captured, the typing not yet applied, and the edits
// and keys that come from the frame.
import type { WebsitePage } from '../../backend/types';
import { Store } from '../../lib/store';
import { recordSince } from '../../lib/timings';
import { normalizeDraft } from '../draft';
import { editTarget } from '../model';
import type { WebsiteStore } from '../store';
import { STILL_CHANGING } from '../work';
import type { DesignCommand, DesignHandle } from './DesignView';

export type DeviceWidth = 1440 | 768 | 390;
export const DEVICE_WIDTHS: readonly { width: DeviceWidth; label: string }[] = [
  { width: 1440, label: 'Desktop · 1440' },
  { width: 768, label: 'Tablet · 768' },
  { width: 390, label: 'Mobile · 390' },
];

export const DEFAULT_VIEWPORT_HEIGHT = 900;

export interface DesignScreenState {
  // The design view shown read-only, without the side panel.
  pagePreview: boolean;
  showOriginal: boolean;
  deviceWidth: DeviceWidth;
  actualSize: boolean;
  // The design view's scale (1 at actual size).
  scale: number;
  // The design view has typing not yet applied to the page.
  designDirty: boolean;
  designLoading: boolean;
  // The design view's viewport height, in px (the section preview's height).
  viewportHeight: number;
}

// What the design view asks of the workspace.
export interface DesignScreenHost {
  readonly store: WebsiteStore;
  // Hands the text editor's typing to the draft.
  flushEditor(): void;
  // One entry of the page's edit history.
  record(before: WebsitePage, after: WebsitePage): void;
  // The view shown: the design view or the text view.
  view(): 'design' | 'text';
  // Shows the design view in place of the text view (for the original page).
  showDesignView(): void;
  // Saves everything: false when it could not.
  flush(): Promise<boolean>;
  sendSection(): Promise<void>;
  returnSection(): Promise<void>;
}

export class DesignScreen extends Store<DesignScreenState> {
  readonly #host: DesignScreenHost;
  #handle: DesignHandle | null = null;
  // The design view's scroll position of each page.
  readonly scrolls = new Map<string, { x: number; y: number }>();

  constructor(host: DesignScreenHost) {
    super({
      pagePreview: false,
      showOriginal: false,
      deviceWidth: 1440,
      actualSize: false,
      scale: 1,
      designDirty: false,
      designLoading: false,
      viewportHeight: DEFAULT_VIEWPORT_HEIGHT,
    });
    this.#host = host;
  }

  attach = (handle: DesignHandle | null): void => {
    this.#handle = handle;
  };

  get handle(): DesignHandle | null {
    return this.#handle;
  }

  // Another page opened: the editable draft is shown, with nothing pending.
  pageChanged(): void {
    this.patch({ pagePreview: false, showOriginal: false, designDirty: false });
  }

  // An edit of one target from the design view: the text editor's typing is taken first,
  // then the target edited and the editor's document replaced outside its history; the
  // change is one entry of the edit history. Gives the page's new revision.
  edit = (target: string, text: string): number => {
    const start = performance.now();
    try {
      return this.#edit(target, text);
    } finally {
      recordSince('design: checkpoint', start);
    }
  };

  #edit(target: string, text: string): number {
    const host = this.#host;
    const { store } = host;
    store.assertCurrent();
    host.flushEditor();
    store.sync();
    const before = store.page;
    if (!before) throw new Error(STILL_CHANGING);
    const next = editTarget(before, target, text);
    if (next !== before) {
      store.installDraft(next);
      host.flushEditor();
      store.sync();
      host.record(before, store.page!);
    }
    this.patch({ designDirty: false });
    return store.page!.draft_revision;
  }

  // The design view's typing not applied yet: the page's text with it goes to the draft's
  // recovery journal ahead of the checkpoint that applies it (null takes it back).
  typing = (typing: { target: string; text: string } | null): void => {
    const start = performance.now();
    this.#typing(typing);
    recordSince('design: typing', start);
  };

  #typing(typing: { target: string; text: string } | null): void {
    const { page, session } = this.#host.store.state;
    if (!page || !session) return;
    let ahead: string | null = null;
    if (typing !== null) {
      try {
        const next = editTarget(page, typing.target, typing.text);
        if (next !== page) ahead = normalizeDraft(next.doc_id, next.draft_html);
      } catch {
        // An edit the page cannot take is reported by its checkpoint.
        return;
      }
    }
    session.journalAhead(ahead);
  }

  setDirty = (designDirty: boolean): void => {
    if (designDirty !== this.state.designDirty) this.patch({ designDirty });
  };

  setLoading = (designLoading: boolean): void => {
    if (designLoading !== this.state.designLoading) this.patch({ designLoading });
  };

  setScale = (scale: number): void => {
    if (scale !== this.state.scale) this.patch({ scale });
  };

  setViewportHeight = (viewportHeight: number): void => {
    if (viewportHeight !== this.state.viewportHeight) this.patch({ viewportHeight });
  };

  // The design view's save, settings, mode and section keys; the frame's own actions
  // (opening the settings, leaving for a mode) are the caller's.
  command = (command: DesignCommand, frame: { openSettings(): void; setMode(mode: 'write' | 'augmented'): void }): void => {
    const host = this.#host;
    if (command === 'save') void host.flush();
    else if (command === 'settings') void host.flush().then(frame.openSettings);
    else if (command === 'write' || command === 'augmented') frame.setMode(command);
    else if (command === 'sendSection') void host.sendSection();
    else if (command === 'returnSection') void host.returnSection();
  };

  setDeviceWidth(deviceWidth: DeviceWidth): void {
    this.patch({ deviceWidth });
  }

  setActualSize(actualSize: boolean): void {
    this.patch({ actualSize });
  }

  setShowOriginal(showOriginal: boolean): void {
    if (showOriginal) this.#host.showDesignView();
    this.patch({ showOriginal });
  }

  setPagePreview(pagePreview: boolean): void {
    if (pagePreview && this.#host.view() !== 'design') return;
    this.patch({ pagePreview });
  }

  // Back to the editable draft.
  endPagePreviews(): void {
    const { pagePreview, showOriginal } = this.state;
    if (pagePreview || showOriginal) this.patch({ pagePreview: false, showOriginal: false });
  }
}
