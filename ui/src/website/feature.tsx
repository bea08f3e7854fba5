// The website workspace as a feature of the frame: the screen shown in place of the
// document while the Website Editor is entered.
import type { OrvaneWorkspaceBackend } from '../orvane/orvane';
import type { FrameFeature } from '../shell/FrameStore';
import { websiteFramePart } from './framePart';
import type { WebsiteStoreBackend } from './store';
import { Workspace } from './WorkspaceView';
import { STILL_CHANGING } from './workspace';

export function websiteFeature(backend: WebsiteStoreBackend & OrvaneWorkspaceBackend): FrameFeature {
  return (frame) => {
    const host = websiteFramePart(frame.host(backend), frame.parts.canvas);
    frame.provide({
      instead: {
        shown: () => frame.surface.state.website,
        title: 'Website workspace',
        flush: () => host.flush(),
        openChooser: () => host.openPageChooser(),
        refuse: () => frame.notices.showWebsite(),
        unsaved: () => host.lastError() || STILL_CHANGING,
        getContextStore: host.getContextStore,
      },
    });
    frame.showInstead(({ frame }) => <Workspace frame={frame} host={host} />);
  };
}
