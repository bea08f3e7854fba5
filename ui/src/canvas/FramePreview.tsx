// A frame's text shown read-only with the editor's schema: raw HTML through the display
// sanitiser, images only through the image view. The view is built once and given a new
// document only when the text changes, so panning and zooming never parse it again.
import { memo } from 'preact/compat';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { EditorState } from 'prosemirror-state';
import { EditorView } from 'prosemirror-view';
import { backend } from '../backend/backend';
import { ImageView, readText, type ReadAsset } from '../editor';
import { withoutHeading } from './preview';

export const PREVIEW_UNAVAILABLE = 'Preview unavailable. Open the frame to view its content.';

const readFromBackend: ReadAsset = (path) => backend().readAsset(path);

export interface FramePreviewProps {
  // The frame document's id, which tells its format.
  docId: string;
  // The frame's number, whose default heading is left out.
  n: number;
  text: string;
  readAsset?: ReadAsset;
  class?: string;
}

function stateOf(docId: string, text: string): EditorState {
  return EditorState.create({ doc: readText(docId, text).doc });
}

export const FramePreview = memo(function FramePreview({ docId, n, text, readAsset, class: extra }: FramePreviewProps) {
  const mount = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const [failed, setFailed] = useState(false);

  useLayoutEffect(() => {
    const read = readAsset ?? readFromBackend;
    let state: EditorState;
    try {
      state = stateOf(docId, withoutHeading(text, n));
    } catch {
      setFailed(true);
      return;
    }
    setFailed(false);
    if (view.current && !view.current.isDestroyed) {
      view.current.updateState(state);
      return;
    }
    view.current = new EditorView(mount.current!, {
      state,
      editable: () => false,
      nodeViews: { image: (node) => new ImageView(node, read) },
      // Links are never followed from a preview.
      handleDOMEvents: {
        click: (_view, event) => {
          if ((event.target as Element | null)?.closest?.('a')) event.preventDefault();
          return false;
        },
      },
    });
  }, [docId, n, text, readAsset]);

  useLayoutEffect(
    () => () => {
      view.current?.destroy();
      view.current = null;
    },
    [],
  );

  return (
    <div class={extra ? `frame-preview ${extra}` : 'frame-preview'}>
      {failed && <p class="frame-preview-failed">{PREVIEW_UNAVAILABLE}</p>}
      <div ref={mount} class="frame-preview-doc" hidden={failed} />
    </div>
  );
});
