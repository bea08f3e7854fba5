// The document context part of the application frame: it works on the canvas store of the
// document on screen, or the store of the screen shown in its place.
import type { CanvasStores } from '../canvas/CanvasRegistry';
import type { CanvasStore } from '../canvas/CanvasStore';
import { SharedKey, type FrameHost } from '../frame/parts';
import { DocumentContextPart } from './part';

// A screen shown in place of the document shares here how to reach its own context store,
// for the document context panel.
export const SHOWN_CONTEXT = new SharedKey<() => CanvasStore | null>('shown-context');

// `canvases` are none where the frame runs without them; `shownContext` gives the store of
// the screen shown in place of the document.
export function contextFramePart(
  host: FrameHost<unknown>,
  canvases: CanvasStores | undefined,
  shownContext: () => CanvasStore | null,
): DocumentContextPart {
  return new DocumentContextPart({
    current: () => {
      if (host.shownInstead()) return shownContext();
      const id = host.activeDocumentId();
      return id === null || !canvases ? null : canvases.storeOf(id);
    },
    follow: (listener) => host.follow(listener),
  });
}
