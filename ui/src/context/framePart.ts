// The document context part of the application frame: it works on the canvas store of the
// document on screen, or the website workspace's store.
import type { CanvasWork, FrameHost, WebsiteWorkspace } from '../shell/parts';
import { DocumentContextPart } from './part';

export function contextFramePart(host: FrameHost<unknown>, canvas: CanvasWork, website: () => WebsiteWorkspace): DocumentContextPart {
  return new DocumentContextPart({
    current: () => {
      if (host.websiteShown()) return website().getContextStore?.() ?? null;
      const id = host.activeDocumentId();
      return id === null || !canvas.storeOf ? null : canvas.storeOf(id);
    },
    follow: (listener) => host.follow(listener),
  });
}
