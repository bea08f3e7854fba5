// The Website Editor switch (from the settings) and whether the website workspace is
// shown in place of the document. Entering waits for canvas work and saves the document
// first; turning the switch off leaves the workspace, which stays when its page cannot
// be saved.
import { errorMessage } from '../lib/errors';
import { readLocal, STORAGE_KEYS, writeLocal } from '../lib/storage';
import { Store } from '../lib/store';
import type { FrameApi } from '../frame/api';

export const CANVAS_WORK_ENTERING = 'Wait for canvas work to finish.';
export const WEBSITE_STILL_ON =
  'Website Editor is still on. Wait for current work to finish or cancel analysis, then resolve any page save error and try again.';
// Told when a document command is given in the workspace.
export const WEBSITE_NOTICE =
  'Switch to Write or Augmented to use document commands. Website changes stay in the local page workspace.';

// Only the text "true" turns the Website Editor on.
export function readWebsiteEditorEnabled(): boolean {
  return readLocal(STORAGE_KEYS.websiteEditorEnabled) === 'true';
}

export function writeWebsiteEditorEnabled(enabled: boolean): void {
  writeLocal(STORAGE_KEYS.websiteEditorEnabled, enabled ? 'true' : 'false');
}

export interface WebsiteSwitchState {
  // The website workspace is shown in place of the document.
  website: boolean;
  // The Website Editor switch.
  websiteEnabled: boolean;
  // The switch is being changed, and why its last change failed.
  changing: boolean;
  error: string | null;
}

// What entering and leaving ask of the frame.
export type WebsiteFrame = Pick<FrameApi, 'controller' | 'parts' | 'panels' | 'notices'>;

export class WebsiteSwitch extends Store<WebsiteSwitchState> {
  constructor() {
    super({ website: false, websiteEnabled: readWebsiteEditorEnabled(), changing: false, error: null });
  }

  // The frame leaves the workspace for a mode, once its page is saved.
  leave(): void {
    this.patch({ website: false });
  }

  async enter({ controller, parts, panels, notices }: WebsiteFrame): Promise<void> {
    const s = this.state;
    if (!s.websiteEnabled || s.changing || s.website || controller.vault.path === null) return;
    if (parts.canvas.running()) {
      notices.show(CANVAS_WORK_ENTERING);
      return;
    }
    if (!(await controller.saveBeforeAction())) return;
    panels.leaveDocument();
    notices.dismissNote();
    this.patch({ website: true });
  }

  async setEnabled({ parts, notices }: WebsiteFrame, enabled: boolean): Promise<void> {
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
        notices.dismissNote();
        this.patch({ websiteEnabled: false, website: false });
      }
    } catch (error) {
      this.patch({ error: `Could not change Website Editor: ${errorMessage(error)}` });
    } finally {
      this.patch({ changing: false });
    }
  }
}
