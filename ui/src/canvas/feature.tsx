// The canvas as a feature of the frame: one canvas per document of the open vault, the
// augmented layout's split, canvas column and transfer rail, and the block handles whose
// selected block the rail sends.
import { blockHandles } from '../editor/blockHandles';
import { SelectedSectionStore } from '../editor/sections';
import type { FrameFeature } from '../frame/api';
import { CANVASES, type CanvasStoreBackend } from './CanvasRegistry';
import { CanvasSide } from './CanvasSide';
import { canvasFramePart } from './framePart';
import { SplitStore } from './SplitStore';
import { TransferRail } from './TransferRail';

export function canvasFeature(backend: CanvasStoreBackend): FrameFeature {
  return (frame) => {
    const split = new SplitStore();
    const sections = new SelectedSectionStore();
    const canvas = canvasFramePart(frame.host(backend));
    const Canvas = ({ documentId }: { documentId: string }) => <CanvasSide frame={frame} documentId={documentId} split={split} />;
    const Rail = ({ documentId }: { documentId: string }) => {
      const store = canvas.storeOf(documentId);
      return store ? (
        <TransferRail store={store} sections={sections} split={split} editor={() => frame.editor} />
      ) : (
        <div class="frame-rail" />
      );
    };
    frame.provide({ canvas, layout: { split, Canvas, Rail } });
    frame.share(CANVASES, canvas);
    frame.addEditorPlugins(blockHandles({ sections }));
    frame.onStart(() => {
      split.restore();
      return () => undefined;
    });
  };
}
