// Section transfer in the website workspace: section mode and the selected section, sending
// it to a new canvas frame, returning the maximised (or selected) section frame into the
// page as one step of the edit history, and the undo of the last replacement.
import type { WebsitePage, WebsiteSectionFrame } from '../backend/types';
import { errorMessage } from '../lib/errors';
import { Store } from '../lib/store';
import {
  FRAME_CHANGED,
  replaceSection,
  RETURN_CHANGED,
  returnHint,
  sectionFrameOf,
  sectionOfFrameText,
  selectSection,
  stillCurrent,
  undoReplacement,
  type ReturnHint,
  type SelectedSection,
} from './sections';
import type { WebsiteStore } from './store';

export const LABEL_SENDING = 'Sending section…';
export const LABEL_RETURNING = 'Replacing section…';
export const SEND_HINT = 'Send to canvas (⌥→)';
export const SEND_NEEDS_SECTION = 'Select a section on the page to send it to canvas';
export const SELECTING_TEXT = 'Click a div or section on the page.';
export const RETURN_POSSIBLE_TEXT = 'Use the left arrow to replace the original section.';

export interface SectionState {
  // Clicking the design view selects a section.
  mode: boolean;
  selected: SelectedSection | null;
}

// What the section transfer asks of the workspace: its page store, the views it switches
// and the busy guard its actions run under.
export interface SectionHost {
  readonly store: WebsiteStore;
  // One entry of the page's edit history.
  record(before: WebsitePage, after: WebsitePage): void;
  // What the screen shows: its side tab, its view, and whether a preview (of the page or
  // of the original) is shown in place of the editable draft.
  shown(): { readonly sideTab: 'review' | 'canvas'; readonly view: 'design' | 'text'; readonly previewing: boolean };
  // The canvas tab beside the editable design view, for selecting a section.
  showSectionViews(): void;
  showDesignView(): void;
  guard(label: string, action: () => Promise<void>): Promise<void>;
  saveAll(): Promise<void>;
}

export class SectionTransfer extends Store<SectionState> {
  readonly #controller: SectionHost;
  // The undo of a page's last replacement, computed once per page record.
  readonly #undos = new WeakMap<WebsitePage, WebsitePage | null>();
  #hint: { key: readonly unknown[]; hint: ReturnHint } | null = null;

  constructor(controller: SectionHost) {
    super({ mode: false, selected: null });
    this.#controller = controller;
  }

  // The page before its last replacement, while that can still be undone.
  undoOf = (page: WebsitePage): WebsitePage | null => {
    if (page.section_undo?.applied_revision !== page.draft_revision) return null;
    let undone = this.#undos.get(page);
    if (undone === undefined) {
      try {
        undone = undoReplacement(page);
      } catch {
        undone = null;
      }
      this.#undos.set(page, undone);
    }
    return undone;
  };

  // ---- Selecting ----

  patchMode(mode: boolean): void {
    this.patch({ mode });
  }

  // "Select section" and "Cancel selection".
  toggleMode(): void {
    const controller = this.#controller;
    if (this.state.mode) {
      this.patchMode(false);
      return;
    }
    if (controller.store.state.busy) return;
    controller.showSectionViews();
    this.patch({ mode: true, selected: null });
  }

  // A section clicked in the design view.
  choose(id: string): void {
    const page = this.#controller.store.page;
    if (!page) return;
    try {
      this.patch({ mode: false, selected: selectSection(page, id) });
    } catch (error) {
      this.patch({ mode: false });
      this.#controller.store.setError(errorMessage(error));
    }
  }

  selectParent(): void {
    const parent = this.state.selected?.parent_id;
    if (parent) this.choose(parent);
  }

  clear(): void {
    this.patch({ mode: false, selected: null });
  }

  // ---- What the rail offers ----

  get sendEnabled(): boolean {
    const { store } = this.#controller;
    const shown = this.#controller.shown();
    return (
      shown.sideTab === 'canvas' &&
      shown.view === 'design' &&
      !shown.previewing &&
      !store.state.busy &&
      !(store.draft.canvas?.anyRunning ?? false) &&
      this.state.selected !== null
    );
  }

  // The page's section frame maximised, else selected, in its canvas.
  get sectionFrame(): WebsiteSectionFrame | null {
    const { store } = this.#controller;
    const canvas = store.draft.canvas;
    const page = store.page;
    if (!canvas || !page) return null;
    return sectionFrameOf(page, canvas.maximized ?? canvas.selected);
  }

  get returnHint(): ReturnHint {
    const { store } = this.#controller;
    const shown = this.#controller.shown();
    const frame = this.sectionFrame;
    const page = store.page;
    const canvas = store.draft.canvas;
    const idle =
      shown.sideTab === 'canvas' &&
      !shown.previewing &&
      !store.state.busy &&
      !(canvas?.anyRunning ?? false);
    const text = frame && canvas ? canvas.textOf(frame.frame_id) : undefined;
    const key = [frame, page, idle, text];
    if (this.#hint && this.#hint.key.every((part, index) => part === key[index])) return this.#hint.hint;
    const hint = returnHint({ frame, page, idle, text });
    this.#hint = { key, hint };
    return hint;
  }

  // ---- Actions ----

  send(): Promise<void> {
    const selected = this.state.selected;
    if (!selected || !this.sendEnabled) return Promise.resolve();
    const { store } = this.#controller;
    return this.#controller.guard(LABEL_SENDING, async () => {
      await store.draft.sendSection(selected.id);
      this.clear();
    });
  }

  // Replaces the bound section by the frame's version, as one step of the edit history.
  returnSection(): Promise<void> {
    const controller = this.#controller;
    const { store } = controller;
    const frame = this.sectionFrame;
    const canvas = store.draft.canvas;
    if (!frame || !canvas || !this.returnHint.enabled) return Promise.resolve();
    return controller.guard(LABEL_RETURNING, async () => {
      await controller.saveAll();
      store.sync();
      controller.showDesignView();
      const pageId = store.page?.id;
      if (!store.page || !stillCurrent(store.page, frame)) throw new Error(RETURN_CHANGED);
      const text = (await canvas.content(frame.frame_id)).raw;
      const page = store.page;
      if (
        !page ||
        store.draft.canvas !== canvas ||
        page.id !== pageId ||
        (canvas.maximized ?? canvas.selected) !== frame.frame_id ||
        canvas.anyRunning
      ) {
        throw new Error(FRAME_CHANGED);
      }
      const next = replaceSection(page, frame, sectionOfFrameText(text));
      await store.commitStructure(next);
      if (store.page) controller.record(page, store.page);
      this.clear();
    });
  }
}
