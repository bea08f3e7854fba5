// The website workspace part of the application frame.
import type { OrvaneWorkspaceBackend } from '../orvane/orvane';
import type { CanvasStores } from '../canvas/CanvasRegistry';
import type { FrameHost } from '../frame/parts';
import type { WebsiteStoreBackend } from './store';
import { WorkspaceHost } from './workspaceHost';

export function websiteFramePart(host: FrameHost<WebsiteStoreBackend & OrvaneWorkspaceBackend>, canvases: CanvasStores | undefined): WorkspaceHost {
  const vault = () => host.controller().vault;
  return new WorkspaceHost({
    backend: host.backend,
    orvane: host.backend,
    vaultPath: () => vault().path,
    canvasOf: canvases && ((documentId) => canvases.storeOf(documentId)),
    // The vault's recovered entries are read when a page opens.
    recovery: {
      recoveredFor: (id) => vault().recoveredFor(id),
      dropRecovered: (id) => vault().dropRecovered(id),
      subscribe: (listener) => vault().subscribe(listener),
    },
  });
}
