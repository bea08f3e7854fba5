// Publishing as a feature of the frame: the active document's publishing controller,
// which keeps the top bar revealed while it is busy, its panel and the panel's toggle
// beside the title.
import { useFollow, useStore } from '../lib/useStore';
import type { FrameFeature, FrameApi } from '../frame/api';
import { PanelToggle } from '../frame/PanelToggle';
import { publishingFramePart } from './framePart';
import type { PublishingPart } from './part';
import { PublishingPanel } from './PublishingPanel';
import type { PublishingControllerBackend } from './PublishingController';

export function publishingFeature(backend: PublishingControllerBackend): FrameFeature {
  return (frame) => {
    const publishing = publishingFramePart(frame.host(backend));
    frame.keepTopBarFor(publishing);
    frame.addPanel({
      id: 'publishing',
      closes: ['settings', 'context'],
      ofDocument: true,
      leavesWithDocument: true,
      revealsTopBar: true,
      view: ({ frame }) => <PublishingPanel frame={frame} publishing={publishing} />,
    });
    frame.addView('bar-title', ({ frame }) => <PublishToggle frame={frame} publishing={publishing} />);
  };
}

// Shown while a document is on screen.
function PublishToggle({ frame, publishing }: { frame: FrameApi; publishing: PublishingPart }) {
  const { session } = useStore(frame.controller);
  useFollow(frame.parts.instead);
  useFollow(publishing);
  if (!session || frame.shownInstead) return null;
  const busy = publishing.busy();
  return (
    <PanelToggle
      frame={frame}
      panel="publishing"
      class="text-button"
      label="Publish article"
      title={busy ? 'Publishing work in progress' : 'Prepare and publish with Orvane'}
    >
      {busy ? 'Publishing…' : 'Publish'}
    </PanelToggle>
  );
}
