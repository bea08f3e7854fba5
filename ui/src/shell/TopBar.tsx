// The top bar: New and Open, the title, the modes, and after each what the features add
// there (their panel toggles, frame/PanelToggle.tsx; a mode of their own). Hidden and
// inert until revealed.
import { platformText } from '../lib/platformWords';
import { useFollow, useStore } from '../lib/useStore';
import type { FramePlace } from '../frame/api';
import { Icon } from '../lib/icons';
import type { FrameStore } from './FrameStore';

export function TopBar({ frame, revealed }: { frame: FrameStore; revealed: boolean }) {
  useStore(frame.controller);
  useFollow(frame.parts.instead);
  const { current } = useStore(frame.modes);
  const instead = frame.shownInstead;
  const newLabel = instead ? instead.newLabel : 'New document';
  const openLabel = instead ? instead.openLabel : 'Open document';

  return (
    <header class={revealed ? 'top-bar is-revealed' : 'top-bar'} inert={!revealed} aria-hidden={!revealed}>
      <div class="top-bar-start">
        <button
          type="button"
          class="icon-button"
          aria-label={newLabel}
          title={platformText(`${newLabel} (⌘N)`)}
          onClick={() => void frame.files.requestNew()}
        >
          <Icon name="plus" />
        </button>
        <button
          type="button"
          class="icon-button"
          aria-label={openLabel}
          title={platformText(`${openLabel} (⌘O)`)}
          onClick={() => void frame.files.requestOpen()}
        >
          <Icon name="folder" />
        </button>
        <Place frame={frame} place="bar-start" />
      </div>
      <div class="top-bar-middle">
        <span class="top-bar-title">{frame.title}</span>
        <Place frame={frame} place="bar-title" />
      </div>
      <div class="mode-group" role="group" aria-label="Mode">
        <button
          type="button"
          title={platformText('Write (⌘1)')}
          aria-pressed={current === 'write' && !instead}
          onClick={() => void frame.setMode('write')}
        >
          Write
        </button>
        <button
          type="button"
          title={platformText('Augmented (⌘2)')}
          aria-pressed={current === 'augmented' && !instead}
          onClick={() => void frame.setMode('augmented')}
        >
          Augmented
        </button>
        <Place frame={frame} place="modes" />
      </div>
      <div class="top-bar-end">
        <Place frame={frame} place="bar-end" />
      </div>
    </header>
  );
}

// The views the features added to a place of the bar, in the order they were added.
function Place({ frame, place }: { frame: FrameStore; place: FramePlace }) {
  return (
    <>
      {frame.views(place).map((View, at) => (
        <View key={at} frame={frame} />
      ))}
    </>
  );
}
