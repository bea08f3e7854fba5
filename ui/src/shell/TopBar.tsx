// The top bar: New and Open, the document context toggle, the title with the publish
// toggle, the modes and the settings. Hidden and inert until revealed.
import { platformText } from '../lib/platformWords';
import { useFollow, useStore } from '../lib/useStore';
import type { FrameStore } from './FrameStore';
import { Icon } from './icons';

export function TopBar({ frame, revealed }: { frame: FrameStore; revealed: boolean }) {
  const panels = useStore(frame.panels);
  useFollow(frame.parts.instead);
  const { session } = useStore(frame.controller);
  const { current } = useStore(frame.modes);
  const instead = frame.shownInstead;
  const newLabel = instead ? instead.newLabel : 'New document';
  const openLabel = instead ? instead.openLabel : 'Open document';
  const publishingBusy = frame.parts.publishingBusy();
  useFollow(frame.parts.context);
  const files = frame.parts.context.available() ? frame.parts.context.fileCount() : null;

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
        {files !== null && (
          <button
            type="button"
            class="icon-button"
            data-toggle="context"
            title="Document context"
            aria-label={`Document context, ${files} files`}
            aria-expanded={panels.open.includes('context')}
            onClick={() => frame.panels.toggle('context')}
          >
            <Icon name="layers" />
            {files > 0 && <span class="top-bar-count">{files}</span>}
          </button>
        )}
      </div>
      <div class="top-bar-middle">
        <span class="top-bar-title">{frame.title}</span>
        {session && !instead && (
          <button
            type="button"
            class="text-button"
            data-toggle="publishing"
            aria-label="Publish article"
            title={publishingBusy ? 'Publishing work in progress' : 'Prepare and publish with Orvane'}
            aria-expanded={panels.open.includes('publishing')}
            onClick={() => frame.panels.toggle('publishing')}
          >
            {publishingBusy ? 'Publishing…' : 'Publish'}
          </button>
        )}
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
        {frame.views('modes').map((View, at) => (
          <View key={at} frame={frame} />
        ))}
      </div>
      <div class="top-bar-end">
        <button
          type="button"
          class="icon-button"
          data-toggle="settings"
          aria-label="Settings"
          title={platformText('Settings (⌘,)')}
          aria-expanded={panels.open.includes('settings')}
          onClick={() => frame.panels.toggle('settings')}
        >
          <Icon name="gear" />
        </button>
      </div>
    </header>
  );
}
