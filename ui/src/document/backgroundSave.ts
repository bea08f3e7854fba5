// Saves the active document whenever the user may be leaving the window: it loses focus,
// the page is hidden or is being put away.
import type { DocumentController } from './DocumentController';

export function saveInBackgroundOn(win: Window, controller: Pick<DocumentController, 'saveInBackground'>): () => void {
  const save = () => controller.saveInBackground();
  const visibility = () => {
    if (win.document.visibilityState === 'hidden') save();
  };
  win.addEventListener('blur', save);
  win.addEventListener('pagehide', save);
  win.document.addEventListener('visibilitychange', visibility);
  return () => {
    win.removeEventListener('blur', save);
    win.removeEventListener('pagehide', save);
    win.document.removeEventListener('visibilitychange', visibility);
  };
}
