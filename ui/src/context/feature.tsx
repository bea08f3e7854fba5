// The document context as a feature of the frame: the context store of what is on screen,
// its panel and the panel's toggle in the top bar.
import { useFollow } from '../lib/useStore';
import type { FrameFeature, FrameApi } from '../frame/api';
import { Icon } from '../lib/icons';
import { PanelToggle } from '../frame/PanelToggle';
import { DocumentContextPanel } from './ContextPanel';
import { CANVASES } from '../canvas/CanvasRegistry';
import { contextFramePart, SHOWN_CONTEXT } from './framePart';
import type { ContextBackend, DocumentContextPart } from './part';

export function contextFeature(backend: ContextBackend): FrameFeature {
  return (frame) => {
    const context = contextFramePart(frame.host(backend), frame.shared(CANVASES), () => frame.shared(SHOWN_CONTEXT)?.() ?? null);
    frame.addPanel({
      id: 'context',
      closes: ['publishing'],
      ofDocument: true,
      leavesWithDocument: true,
      revealsTopBar: true,
      view: ({ frame }) => <DocumentContextPanel frame={frame} backend={backend} context={context} />,
    });
    frame.addView('bar-start', ({ frame }) => <ContextToggle frame={frame} context={context} />);
  };
}

// Shown while there is a context store, with the count of its files.
function ContextToggle({ frame, context }: { frame: FrameApi; context: DocumentContextPart }) {
  useFollow(context);
  if (!context.available()) return null;
  const files = context.fileCount();
  return (
    <PanelToggle frame={frame} panel="context" class="icon-button" label={`Document context, ${files} files`} title="Document context">
      <Icon name="layers" />
      {files > 0 && <span class="top-bar-count">{files}</span>}
    </PanelToggle>
  );
}
