// The settings drawer: the Website Editor switch, the provider connections and the
// installed skills and extensions. A dismissable layer: Escape or a click outside closes
// it; closing (or the drawer going away) empties every password field and cancels a
// sign-in that is still running.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { FrameApi } from '../frame/api';
import { Icon } from '../lib/icons';
import { useLayer } from '../lib/layers';
import { errorMessage } from '../lib/errors';
import { useStore } from '../lib/useStore';
import { AccountCard, ANTHROPIC_CARD, OPENAI_CARD } from './AccountCard';
import { AddonsSection } from './AddonsSection';
import { GoogleCard } from './GoogleCard';
import type { ProviderStore } from './ProviderStore';
import './settings.css';

function clearSecrets(root: HTMLElement | null): void {
  for (const field of root?.querySelectorAll<HTMLInputElement>('input[type="password"]') ?? []) field.value = '';
}

// Cancels the running sign-in once; the store drops the flow, so a second call finds none.
function cancelSignIn(store: ProviderStore): void {
  if (store.state.authFlow) void store.signIn.cancel();
}

export function SettingsDrawer({ frame, store }: { frame: FrameApi; store: ProviderStore }) {
  const state = useStore(store);
  const panel = useRef<HTMLElement>(null);
  const closer = useRef<HTMLButtonElement>(null);
  const [loading, setLoading] = useState(true);
  const [drawerError, setDrawerError] = useState<string | null>(null);

  const close = () => {
    clearSecrets(panel.current);
    cancelSignIn(store);
    frame.panels.close('settings');
    panel.current?.ownerDocument.querySelector<HTMLElement>('[data-toggle="settings"]')?.focus();
  };

  useLayer(panel, {
    onDismiss: close,
    includes: () => [panel.current?.ownerDocument.querySelector('[data-toggle="settings"]')],
  });
  useLayoutEffect(() => closer.current?.focus(), []);

  useEffect(() => {
    let live = true;
    store
      .load()
      .catch((error: unknown) => live && setDrawerError(errorMessage(error)))
      .finally(() => live && setLoading(false));
    const root = panel.current;
    return () => {
      live = false;
      clearSecrets(root);
      cancelSignIn(store);
    };
  }, [store]);

  const googleSignInError = state.authError?.provider === 'google-gemini-cli' ? state.authError.message : null;
  const error = state.error ?? drawerError;
  return (
    <aside ref={panel} class="side-panel settings-drawer" aria-label="Settings" tabIndex={-1}>
      <div class="dialog-head">
        <div>
          <h2>Settings</h2>
          <p class="panel-text">Your writing environment</p>
        </div>
        <button ref={closer} type="button" class="icon-button" aria-label="Close settings" onClick={close}>
          <Icon name="close" />
        </button>
      </div>
      {frame.views('settings').map((View, at) => (
        <View key={at} frame={frame} />
      ))}
      <section class="settings-group" aria-labelledby="settings-providers">
        {/* The load's progress shares the heading's line: the cards below stand still as
            it ends, so a click aimed at one of their buttons meanwhile lands on it. */}
        <div class="settings-group-head">
          <h3 id="settings-providers">AI providers</h3>
          {loading && <p class="settings-progress">Loading provider settings…</p>}
        </div>
        <p class="settings-note">Connect an account or API key, then choose a default model.</p>
        <AccountCard kind={ANTHROPIC_CARD} store={store} state={state} />
        <AccountCard kind={OPENAI_CARD} store={store} state={state} />
        <GoogleCard store={store} state={state} />
      </section>
      <AddonsSection store={store} />
      {error && error !== googleSignInError && (
        <p class="settings-error-line" role="alert">
          {error}
        </p>
      )}
    </aside>
  );
}
