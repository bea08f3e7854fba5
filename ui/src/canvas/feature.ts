// The canvas as a feature of the frame: one canvas per document of the open vault, the
// augmented layout's split, and the block handles whose selected block the transfer rail
// sends.
import { blockHandles } from '../editor/blockHandles';
import { SelectedSectionStore } from '../editor/sections';
import type { FrameFeature } from '../shell/FrameStore';
import type { CanvasStoreBackend } from './CanvasRegistry';
import { canvasFramePart } from './framePart';
import { SplitStore } from './SplitStore';

export function canvasFeature(backend: CanvasStoreBackend): FrameFeature {
  return (frame) => {
    const split = new SplitStore();
    const sections = new SelectedSectionStore();
    frame.provide({ canvas: canvasFramePart(frame.host(backend)), layout: { split, sections } });
    frame.addEditorPlugins(blockHandles({ sections }));
    frame.onStart(() => {
      split.restore();
      return () => undefined;
    });
  };
}
