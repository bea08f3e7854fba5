// The document context part of the application frame: it works on the canvas store of the
// document on screen, or the store of the screen shown in its place.
import type { CanvasWork, FrameHost } from '../shell/parts';
import { DocumentContextPart } from './part';

export function contextFramePart(host: FrameHost<unknown>, canvas: CanvasWork): DocumentContextPart {
  return new DocumentContextPart({
    current: () => {
      const instead = host.shownInstead();
      if (instead) return instead.getContextStore?.() ?? null;
      const id = host.activeDocumentId();
      return id === null || !canvas.storeOf ? null : canvas.storeOf(id);
    },
    follow: (listener) => host.follow(listener),
  });
}
