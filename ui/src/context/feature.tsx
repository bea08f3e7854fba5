// The document context as a feature of the frame: the context store of what is on screen
// and its panel.
import type { FrameFeature } from '../shell/FrameStore';
import { DocumentContextPanel } from './ContextPanel';
import { contextFramePart } from './framePart';
import type { ContextBackend } from './part';

export function contextFeature(backend: ContextBackend): FrameFeature {
  return (frame) => {
    frame.provide({ context: contextFramePart(frame.host(backend), frame.parts.canvas) });
    frame.addPanel({
      id: 'context',
      closes: ['publishing'],
      ofDocument: true,
      leavesWithDocument: true,
      revealsTopBar: true,
      view: ({ frame }) => <DocumentContextPanel frame={frame} backend={backend} />,
    });
  };
}
