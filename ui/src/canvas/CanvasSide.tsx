import { CANVASES } from './CanvasRegistry';
import { CanvasScreen } from './CanvasScreen';
import type { CanvasStore } from './CanvasStore';
import type { SplitStore } from './SplitStore';
import { countOf } from '../lib/format';
import { useStore } from '../lib/useStore';
import { PROVIDERS } from '../settings/ProviderStore';
import type { FrameApi } from '../frame/api';

// The canvas column of the augmented layout: the active document's canvas under the
// caption counting its frames.
export function CanvasSide({ frame, documentId, split }: { frame: FrameApi; documentId: string; split: SplitStore }) {
  const { canvasOnLeft } = useStore(split);
  const store = frame.shared(CANVASES)?.storeOf(documentId) ?? null;
  return (
    <section class="frame-canvas" aria-label="Canvas">
      {store ? <CanvasCaption store={store} /> : <p class="canvas-caption">{countOf(0, 'frame', 'frames')} · pan to explore</p>}
      {store && <CanvasScreen key={documentId} store={store} canvasOnLeft={canvasOnLeft} models={frame.shared(PROVIDERS)} />}
    </section>
  );
}

function CanvasCaption({ store }: { store: CanvasStore }) {
  const { frames } = useStore(store);
  return <p class="canvas-caption">{countOf(frames.length, 'frame', 'frames')} · pan to explore</p>;
}
