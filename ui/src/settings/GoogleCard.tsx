// The Google Gemini card: a Code Assist account section and an API key section, each
// with its own profile and model picker.
import { useState } from 'preact/hooks';
import { platformText } from '../lib/platformWords';
import type { ProviderState, ProviderStore } from './ProviderStore';
import { KeyForm, KeyLine, ModelSelect, modelOptions, useAction, useModels } from './parts';

type Run = (label: string, action: () => Promise<unknown>) => Promise<void>;

interface Section {
  provider: string;
  profileName: string;
  auth: 'api_key' | 'oauth';
  label: string;
}

const ACCOUNT: Section = { provider: 'google-gemini-cli', profileName: 'gemini-account', auth: 'oauth', label: 'Code Assist account' };
const KEY: Section = { provider: 'google', profileName: 'gemini', auth: 'api_key', label: 'API key' };

const blankToNull = (value: string | null | undefined): string | null => (value?.trim() ? value.trim() : null);

export function GoogleCard({ store, state }: { store: ProviderStore; state: ProviderState }) {
  const [action, run] = useAction();
  const googleFlow = state.authFlow?.provider === ACCOUNT.provider ? state.authFlow : null;
  // Only the card's own work holds its buttons back, as on the other cards: not the
  // drawer's load, so a click on what the card shows is never lost.
  const busy = action !== null || googleFlow !== null;
  return (
    <section class="settings-card" aria-labelledby="settings-card-google">
      <div class="settings-card-head">
        <h4 id="settings-card-google">Google Gemini</h4>
      </div>
      <p class="settings-note">Use an eligible Gemini Code Assist Standard or Enterprise account, or connect a Google API key.</p>
      <p class="settings-note">
        Personal Google accounts and Google AI Pro or Ultra subscriptions do not currently include Gemini CLI access.
      </p>
      {action && <p class="settings-progress">{action}</p>}
      <AccountSection store={store} state={state} busy={busy} run={run} />
      <KeySection store={store} state={state} busy={busy} run={run} />
      <details class="settings-about">
        <summary>About this connection</summary>
        <p>
          Signs in through the official Gemini CLI. Quillo keeps its sign-in separate from your terminal’s Gemini session.
          Disconnecting here removes Quillo’s account connection.
        </p>
      </details>
    </section>
  );
}

function AccountSection({ store, state, busy, run }: { store: ProviderStore; state: ProviderState; busy: boolean; run: Run }) {
  const [project, setProject] = useState('');
  const status = state.status.find((s) => s.provider === ACCOUNT.provider);
  const connected = status?.oauth_connected ?? false;
  const currentProject = blankToNull(status?.project_id);
  const flow = state.authFlow?.provider === ACCOUNT.provider ? state.authFlow : null;
  const list = useModels(store, ACCOUNT.provider, state.modelRevision, false);
  const authError = state.authError?.provider === ACCOUNT.provider ? state.authError.message : null;
  return (
    <div class="settings-section" role="group" aria-label={ACCOUNT.label}>
      <div class="settings-card-head">
        <h5>{ACCOUNT.label}</h5>
        <span class="settings-status">{connected ? 'Saved sign-in' : 'Not connected'}</span>
      </div>
      {flow ? (
        <div class="settings-signin" aria-live="polite">
          <p class="settings-progress">{flow.progress ?? 'Opening Google sign-in in your browser…'}</p>
          <button type="button" class="text-button" onClick={() => void run('Cancelling sign-in…', () => store.signIn.cancel())}>
            Cancel
          </button>
        </div>
      ) : (
        <>
          {connected && (
            <>
              <p class="settings-note">
                {(status?.account_detail ?? platformText('Sign-in is saved on this Mac. Access is checked when you use it.')) +
                  (currentProject ? ` Project: ${currentProject}.` : '')}
              </p>
              <GoogleModels section={ACCOUNT} store={store} state={state} list={list} busy={busy} run={run} />
            </>
          )}
          {authError && (!connected || list === null) && (
            <p class="settings-error-text" role="alert">
              {authError}
            </p>
          )}
          <label class="settings-field">
            <span class="settings-label">Cloud project (optional)</span>
            <input
              type="text"
              autocomplete="off"
              spellcheck={false}
              aria-label="Google Cloud project ID"
              placeholder={currentProject ?? 'Your organization’s project ID'}
              value={project}
              onInput={(event) => setProject(event.currentTarget.value)}
            />
          </label>
          <p class="settings-note">Use the project your organization provides if Google requires one. Apply a change by reconnecting.</p>
          <div class="settings-actions">
            <button
              type="button"
              class="text-button"
              disabled={busy}
              onClick={() => void store.signIn.start(ACCOUNT.provider, blankToNull(project) ?? currentProject)}
            >
              {connected ? 'Reconnect Google' : 'Sign in with Google'}
            </button>
            {connected && (
              <button
                type="button"
                class="text-button"
                disabled={busy}
                onClick={() => void run('Disconnecting Google account…', () => store.signOut(ACCOUNT.provider))}
              >
                Disconnect account
              </button>
            )}
          </div>
        </>
      )}
      <p class="settings-note">
        Uses your Code Assist quota, shared with Gemini CLI. Availability and limits are set by Google. Image generation is
        unavailable on this connection.
      </p>
    </div>
  );
}

function KeySection({ store, state, busy, run }: { store: ProviderStore; state: ProviderState; busy: boolean; run: Run }) {
  const [keyForm, setKeyForm] = useState(false);
  const connected = state.status.find((s) => s.provider === KEY.provider)?.key_present ?? false;
  const list = useModels(store, KEY.provider, state.modelRevision, connected);
  const keyStatus = state.keyStatus[KEY.provider];
  const checking = keyStatus?.kind === 'checking';
  return (
    <div class="settings-section" role="group" aria-label={KEY.label}>
      <div class="settings-card-head">
        <h5>{KEY.label}</h5>
        <span class="settings-status">{connected ? 'Connected · API key' : 'Not connected'}</span>
      </div>
      {connected && <GoogleModels section={KEY} store={store} state={state} list={list} busy={busy || checking} run={run} />}
      <KeyLine status={keyStatus} checking="Checking the key with Google Gemini…" />
      {keyForm ? (
        <KeyForm
          disabled={busy || checking}
          onSave={(key) => {
            setKeyForm(false);
            void run('Checking Google API key…', () => store.connectKey(KEY.provider, key));
          }}
          onCancel={() => setKeyForm(false)}
        />
      ) : (
        <div class="settings-actions">
          <button type="button" class="text-button" disabled={busy || checking} onClick={() => setKeyForm(true)}>
            {connected ? 'Change key' : 'Use API key'}
          </button>
          {connected && (
            <button
              type="button"
              class="text-button"
              disabled={busy || checking}
              onClick={() => void run('Removing Google API key…', () => store.signOut(KEY.provider))}
            >
              Remove key
            </button>
          )}
        </div>
      )}
      <p class="settings-note">Uses Google API billing. Account sign-in and existing API-key frames stay separate.</p>
    </div>
  );
}

function GoogleModels({
  section,
  store,
  state,
  list,
  busy,
  run,
}: {
  section: Section;
  store: ProviderStore;
  state: ProviderState;
  list: ReturnType<typeof useModels>;
  busy: boolean;
  run: Run;
}) {
  const profile = state.profiles.find((p) => p.name === section.profileName) ?? null;
  const shown = list?.kind === 'ready' ? list.models : null;
  const load = () => {
    store.invalidateModels(section.provider);
    void store.modelsFor(section.provider);
  };
  let picker;
  if (!profile) {
    picker = (
      <select class="settings-select" aria-label={`Google ${section.label} model`} disabled>
        <option>Choose a model</option>
      </select>
    );
  } else if (shown) {
    picker = (
      <ModelSelect
        label={`Google ${section.label} model`}
        options={modelOptions(shown, profile.model, true)}
        value={profile.model}
        disabled={busy}
        onChoose={(model) =>
          void run('Saving Google model…', () => store.chooseProfileModel(section.profileName, section.provider, section.auth, model))
        }
      />
    );
  } else {
    picker = <span class="settings-model-name">{profile.model || 'Load models to choose one'}</span>;
  }
  return (
    <div class="settings-models">
      <div class="settings-model-row">
        {picker}
        <button
          type="button"
          class="text-button"
          aria-label={`Refresh Google ${section.label} models`}
          disabled={busy || list?.kind === 'loading'}
          onClick={load}
        >
          {shown ? 'Refresh' : 'Load models'}
        </button>
      </div>
      {list?.kind === 'loading' && <p class="settings-note">Loading models…</p>}
      {list?.kind === 'failed' && (
        <p class="settings-error-text" role="alert">
          {list.message}
        </p>
      )}
      {profile && shown && !shown.some((m) => m.id === profile.model) && (
        <p class="settings-note">This model is unavailable for this connection. Choose an available model.</p>
      )}
    </div>
  );
}
