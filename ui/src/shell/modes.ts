// Which surface the frame shows: the write mode (the document alone) or the augmented
// mode (the document beside the canvas), and whether proposal marks are shown outside
// the write mode; and over both, the website workspace with the Website Editor switch
// that offers it.
import type { DocumentController } from '../document';
import { errorMessage } from '../lib/errors';
import { Store } from '../lib/store';
import type { NoticeStore } from './notices';
import type { PanelStore } from './panels';
import type { FrameParts } from './parts';
import { readWebsiteEditorEnabled, writeWebsiteEditorEnabled } from './preferences';

export const CANVAS_WORK_ENTERING = 'Wait for canvas work to finish.';
export const WEBSITE_STILL_ON =
  'Website Editor is still on. Wait for current work to finish or cancel analysis, then resolve any page save error and try again.';

export type Mode = 'write' | 'augmented';

export interface ModeState {
  current: Mode;
  // Set by "Review proposed edits"; stays set for the rest of the run.
  review: boolean;
}

export class ModeStore extends Store<ModeState> {
  constructor() {
    super({ current: 'write', review: false });
  }

  get current(): Mode {
    return this.state.current;
  }

  // "canvas" is the older name of the augmented mode.
  set(mode: Mode | 'canvas'): void {
    this.patch({ current: mode === 'canvas' ? 'augmented' : mode });
  }

  setReview(review: boolean): void {
    this.patch({ review });
  }
}

export interface SurfaceState {
  // The website workspace is shown in place of the document.
  website: boolean;
  // The Website Editor switch (from the settings).
  websiteEnabled: boolean;
  // The switch is being changed, and why its last change failed.
  changing: boolean;
  error: string | null;
}

export interface SurfaceDeps {
  modes: ModeStore;
  controller: DocumentController;
  parts: FrameParts;
  panels: PanelStore;
  notices: NoticeStore;
}

export class SurfaceStore extends Store<SurfaceState> {
  readonly #deps: SurfaceDeps;

  constructor(deps: SurfaceDeps) {
    super({ website: false, websiteEnabled: readWebsiteEditorEnabled(), changing: false, error: null });
    this.#deps = deps;
  }

  // Leaves the website workspace (once its page is saved) for the mode.
  async setMode(mode: Mode | 'canvas'): Promise<void> {
    const { modes, parts } = this.#deps;
    if (this.state.changing) return;
    if (this.state.website) {
      if (!(await parts.instead.flush())) return;
      this.patch({ website: false });
    }
    modes.set(mode);
    if (modes.current === 'augmented') parts.loadProviders();
  }

  async enterWebsite(): Promise<void> {
    const { controller, parts, panels, notices } = this.#deps;
    const s = this.state;
    if (!s.websiteEnabled || s.changing || s.website || controller.vault.path === null) return;
    if (parts.canvas.running()) {
      notices.show(CANVAS_WORK_ENTERING);
      return;
    }
    if (!(await controller.saveBeforeAction())) return;
    panels.leaveForWebsite();
    notices.dismissWebsite();
    this.patch({ website: true });
  }

  // Turning the switch off leaves the website workspace, which stays when its page
  // cannot be saved.
  async setWebsiteEditor(enabled: boolean): Promise<void> {
    const { parts, notices } = this.#deps;
    if (this.state.changing || enabled === this.state.websiteEnabled) return;
    this.patch({ changing: true, error: null });
    try {
      if (!enabled && this.state.website && !(await parts.instead.flush())) {
        this.patch({ error: WEBSITE_STILL_ON });
        return;
      }
      writeWebsiteEditorEnabled(enabled);
      if (enabled) {
        this.patch({ websiteEnabled: true });
      } else {
        notices.dismissWebsite();
        this.patch({ websiteEnabled: false, website: false });
      }
    } catch (error) {
      this.patch({ error: `Could not change Website Editor: ${errorMessage(error)}` });
    } finally {
      this.patch({ changing: false });
    }
  }
}
