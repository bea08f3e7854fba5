// Publishing as a feature of the frame: the active document's publishing controller and
// its panel.
import type { FrameFeature } from '../shell/FrameStore';
import { publishingFramePart } from './framePart';
import { PublishingPanel } from './PublishingPanel';
import type { PublishingControllerBackend } from './PublishingController';

export function publishingFeature(backend: PublishingControllerBackend): FrameFeature {
  return (frame) => {
    frame.provide({
      publishing: publishingFramePart(frame.host(backend)),
      publishingBusy: () => frame.parts.publishing?.busy() ?? false,
    });
    frame.addPanel({
      id: 'publishing',
      closes: ['settings', 'context'],
      ofDocument: true,
      leavesWithDocument: true,
      revealsTopBar: true,
      view: PublishingPanel,
    });
  };
}
