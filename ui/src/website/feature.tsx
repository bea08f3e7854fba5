// The website workspace as a feature of the frame: the screen shown in place of the
// document while the Website Editor is entered, the Website button beside the modes and
// the Website Editor switch in the settings.
import { CANVASES } from '../canvas/CanvasRegistry';
import { SHOWN_CONTEXT } from '../context/framePart';
import type { OrvaneWorkspaceBackend } from '../orvane/orvane';
import type { FrameFeature } from '../frame/api';
import { websiteFramePart } from './framePart';
import type { WebsiteStoreBackend } from './store';
import { WEBSITE_NOTICE, WebsiteSwitch } from './switch';
import { WebsiteEditorSwitch, WebsiteModeButton } from './SwitchViews';
import { Workspace } from './WorkspaceView';
import { STILL_CHANGING } from './work';

// The switch may be given, for a frame built in a test.
export function websiteFeature(
  backend: WebsiteStoreBackend & OrvaneWorkspaceBackend,
  website = new WebsiteSwitch(),
): FrameFeature {
  return (frame) => {
    const host = websiteFramePart(frame.host(backend), frame.shared(CANVASES));
    frame.provide({
      instead: {
        shown: () => website.state.website,
        changing: () => website.state.changing,
        title: 'Website workspace',
        newLabel: 'New website page',
        openLabel: 'Open website page',
        leave: () => website.leave(),
        subscribe: (listener) => website.subscribe(listener),
        flush: () => host.flush(),
        openChooser: () => host.openPageChooser(),
        refuse: () => frame.notices.showNote(WEBSITE_NOTICE),
        unsaved: () => host.lastError() || STILL_CHANGING,
      },
    });
    frame.share(SHOWN_CONTEXT, host.getContextStore);
    frame.showInstead(({ frame }) => <Workspace frame={frame} host={host} />);
    frame.addView('modes', ({ frame }) => <WebsiteModeButton frame={frame} website={website} />);
    frame.addView('settings', ({ frame }) => <WebsiteEditorSwitch frame={frame} website={website} />);
  };
}
