// The Website Editor's switch in the settings, and the Website button beside the modes.
import { useStore } from '../lib/useStore';
import type { FrameApi } from '../frame/api';
import type { WebsiteSwitch } from './switch';

export function WebsiteModeButton({ frame, website }: { frame: FrameApi; website: WebsiteSwitch }) {
  const state = useStore(website);
  const { path } = useStore(frame.controller.vault);
  if (!state.websiteEnabled) return null;
  return (
    <button
      type="button"
      aria-pressed={state.website}
      disabled={state.changing || path === null}
      onClick={() => void website.enter(frame)}
    >
      Website
    </button>
  );
}

export function WebsiteEditorSwitch({ frame, website }: { frame: FrameApi; website: WebsiteSwitch }) {
  const { websiteEnabled, changing, error } = useStore(website);
  return (
    <section class="settings-group" aria-labelledby="settings-website">
      <div class="settings-card-head">
        <h3 id="settings-website">Website Editor</h3>
        <button
          type="button"
          role="switch"
          class="settings-switch"
          aria-checked={websiteEnabled}
          aria-labelledby="settings-website"
          disabled={changing}
          onClick={() => void website.setEnabled(frame, !websiteEnabled)}
        >
          {websiteEnabled ? 'On' : 'Off'}
        </button>
      </div>
      <p class="settings-note">
        Show Website beside Write and Augmented to edit local page drafts. Turning it off keeps your saved pages and connection.
      </p>
      {changing && (
        <p class="settings-progress">
          {websiteEnabled ? 'Saving the current page before turning off Website Editor…' : 'Enabling Website Editor…'}
        </p>
      )}
      {error && (
        <p class="settings-error-text" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
