// The publishing part of the application frame: one controller, for the active document
// outside the website workspace.
import type { FrameHost } from '../frame/parts';
import { PublishingPart } from './part';
import type { PublishingControllerBackend } from './PublishingController';
import { documentSnapshot } from './snapshot';

export function publishingFramePart(host: FrameHost<PublishingControllerBackend>): PublishingPart {
  return new PublishingPart({
    active: () => {
      const id = host.activeDocumentId();
      const vaultPath = host.controller().vault.path;
      return id === null || vaultPath === null ? null : { vaultPath, documentId: id };
    },
    follow: (listener) => host.controller().subscribe(listener),
    create: ({ vaultPath, documentId }) => {
      const controller = host.controller();
      const session = () => (controller.session?.id === documentId ? controller.session : null);
      const flush = () => controller.flushEditor();
      return {
        backend: host.backend,
        documentId,
        vaultPath,
        snapshot: documentSnapshot({ documentId, session, flush }),
        savedHash: () => session()?.state.savedHash ?? null,
        dirty: () => session()?.dirty ?? false,
        flush,
      };
    },
  });
}
