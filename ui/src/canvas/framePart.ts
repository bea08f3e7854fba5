// The canvas part of the application frame: one canvas per document of the open vault.
import type { FrameHost } from '../frame/parts';
import { CanvasRegistry, type CanvasStoreBackend } from './CanvasRegistry';

export function canvasFramePart(host: FrameHost<CanvasStoreBackend>): CanvasRegistry {
  return new CanvasRegistry({
    backend: host.backend,
    vaultPath: () => host.controller().vault.path,
    activeDocument: () => host.activeDocumentId(),
    // What was typed is in the snapshot an agent request sends, saved or not.
    articleText: (documentId) => {
      const controller = host.controller();
      if (controller.session?.id !== documentId) return null;
      controller.flushEditor();
      return controller.session?.buffer ?? null;
    },
  });
}
