// The Anthropic and OpenAI cards: each connects with an API key, an account, or both,
// and shows the sign-in while one of its account runs.
import { useState } from 'preact/hooks';
import type { ProviderState, ProviderStore } from './ProviderStore';
import type { AuthFlow } from './signIn';
import { cardConnections, displayName, type Connection } from './providers';
import { KeyForm, KeyLine, ModelSelect, modelOptions, useAction, useModels } from './parts';
import { Icon } from '../lib/icons';

export interface AccountCardKind {
  keyProvider: string;
  accountProvider: string;
  profileName: string;
  about: string;
}

export const ANTHROPIC_CARD: AccountCardKind = {
  keyProvider: 'anthropic',
  accountProvider: 'anthropic',
  profileName: 'anthropic',
  about:
    'Signs in to your own Claude account through Claude Code, unmodified. Quillo keeps its sign-in to itself — signing out here leaves your terminal\'s claude session alone.',
};

export const OPENAI_CARD: AccountCardKind = {
  keyProvider: 'openai',
  accountProvider: 'openai-codex',
  profileName: 'openai',
  about:
    'Signs in to your own ChatGPT account through OpenAI Codex, unmodified. Quillo keeps its sign-in to itself — signing out here leaves your terminal\'s codex session alone.',
};

const STATUS_TEXT: Record<Connection['auth'], string> = { api_key: 'Connected · API key', oauth: 'Connected · account' };

export function AccountCard({ kind, store, state }: { kind: AccountCardKind; store: ProviderStore; state: ProviderState }) {
  const name = displayName(kind.keyProvider);
  const [action, run] = useAction();
  const [keyForm, setKeyForm] = useState(false);
  const connections = cardConnections(kind, state.status, state.profiles);
  const inUse = connections[0];
  const other = connections[1];
  const keyPresent = connections.some((c) => c.auth === 'api_key');
  const accountConnected = connections.some((c) => c.auth === 'oauth');
  const keyStatus = state.keyStatus[kind.keyProvider];
  // Only the card's own work holds its buttons back. The drawer's load (which asks the
  // account tools and takes seconds on a busy machine) does not: each button acts on the
  // connections the card shows, so a click on what is shown is never lost.
  const busy = action !== null || keyStatus?.kind === 'checking';
  const flow = state.authFlow?.provider === kind.accountProvider ? state.authFlow : null;
  const headingId = `settings-card-${kind.keyProvider}`;
  const detail = accountConnected ? state.status.find((s) => s.provider === kind.accountProvider)?.account_detail : null;

  const signOut = () =>
    run(`Signing out of ${name}…`, async () => {
      for (const provider of new Set(connections.map((c) => c.provider))) await store.signOut(provider);
    });

  return (
    <section class="settings-card" aria-labelledby={headingId}>
      <div class="settings-card-head">
        <h4 id={headingId}>{name}</h4>
        <span class="settings-status">{inUse ? STATUS_TEXT[inUse.auth] : 'Not connected'}</span>
      </div>
      {detail && <p class="settings-note settings-account">{detail}</p>}
      {action && <p class="settings-progress">{action}</p>}
      <KeyLine status={keyStatus} checking={`Checking the key with ${name}…`} />
      {flow ? (
        <SignInPanel flow={flow} name={name} keyPresent={keyPresent} store={store} busy={action !== null} run={run} />
      ) : (
        <>
          {other && (
            <p class="settings-note">
              {other.auth === 'api_key' ? 'An API key is also stored.' : 'Your account is also connected.'}{' '}
              <button
                type="button"
                class="text-button"
                disabled={busy}
                onClick={() => void run('Updating prompting credential…', () => store.useCredential(other.provider, other.auth))}
              >
                Use it for prompts
              </button>
            </p>
          )}
          {inUse && (
            <CardModels
              store={store}
              state={state}
              connection={inUse}
              profileName={kind.profileName}
              busy={busy}
              run={run}
            />
          )}
          {keyForm ? (
            <KeyForm
              disabled={busy}
              note={
                accountConnected
                  ? 'Saving a key also switches prompts to it. Your account stays connected — you can switch back from this card.'
                  : null
              }
              onSave={(key) => {
                setKeyForm(false);
                void run(`Saving ${name} connection…`, () => store.connectKey(kind.keyProvider, key));
              }}
              onCancel={() => setKeyForm(false)}
            />
          ) : (
            <div class="settings-actions">
              {!accountConnected && (
                <button type="button" class="text-button" disabled={busy} onClick={() => void store.signIn.start(kind.accountProvider)}>
                  Sign in with account
                </button>
              )}
              <button type="button" class="text-button" disabled={busy} onClick={() => setKeyForm(true)}>
                {keyPresent ? 'Change key' : 'Use API key'}
              </button>
              {connections.length > 0 && (
                <button type="button" class="text-button" disabled={busy} onClick={() => void signOut()}>
                  Sign out
                </button>
              )}
            </div>
          )}
        </>
      )}
      {kind.keyProvider === 'openai' && (
        <p class="settings-note">
          {inUse?.auth === 'oauth'
            ? 'Image generation uses your ChatGPT account and counts toward Codex usage limits.'
            : keyPresent
              ? 'Image generation uses this API key.'
              : 'Sign in with ChatGPT or add an OpenAI API key to generate images.'}
        </p>
      )}
      <details class="settings-about">
        <summary>About this connection</summary>
        <p>{kind.about}</p>
      </details>
    </section>
  );
}

function CardModels({
  store,
  state,
  connection,
  profileName,
  busy,
  run,
}: {
  store: ProviderStore;
  state: ProviderState;
  connection: Connection;
  profileName: string;
  busy: boolean;
  run: (label: string, action: () => Promise<unknown>) => Promise<void>;
}) {
  const { provider, auth } = connection;
  const name = displayName(provider);
  const list = useModels(store, provider, state.modelRevision, true);
  // While the list loads, the row it will fill stands in its place, the same controls at
  // rest: the card keeps its height whatever this platform's controls measure, so the
  // buttons below stay where they are.
  if (!list || list.kind === 'loading') {
    return (
      <div class="settings-models" aria-busy="true">
        <div class="settings-model-row">
          <span class="settings-label">Default model</span>
          <select class="settings-select" aria-label="Loading models…" disabled>
            <option>Loading models…</option>
          </select>
          <button type="button" class="icon-button" aria-hidden="true" tabIndex={-1} disabled>
            <Icon name="refresh" />
          </button>
        </div>
      </div>
    );
  }
  if (list.kind === 'failed') {
    return (
      <div class="settings-models">
        <p class="settings-error-text" role="alert">
          {list.message}
        </p>
        <button type="button" class="text-button" onClick={() => store.invalidateModels(provider)}>
          Retry models
        </button>
      </div>
    );
  }
  const current = state.profiles.find((p) => p.name === profileName)?.model ?? null;
  const unavailable = provider === 'openai-codex';
  const options = modelOptions(list.models, current, unavailable);
  const missing = current !== null && !list.models.some((m) => m.id === current);
  return (
    <div class="settings-models">
      <div class="settings-model-row">
        <span class="settings-label">Default model</span>
        <ModelSelect
          label={`${name} default model`}
          options={options}
          value={current ?? ''}
          disabled={busy}
          onChoose={(model) =>
            void run('Saving default model…', () => store.chooseProfileModel(profileName, provider, auth, model))
          }
        />
        <button
          type="button"
          class="icon-button"
          title="Refresh models"
          aria-label={`Refresh ${name} models`}
          disabled={busy}
          onClick={() => store.invalidateModels(provider)}
        >
          <Icon name="refresh" />
        </button>
      </div>
      {unavailable && missing && (
        <p class="settings-note">This model is no longer available for this connection. Choose an available model.</p>
      )}
    </div>
  );
}

function SignInPanel({
  flow,
  name,
  keyPresent,
  store,
  busy,
  run,
}: {
  flow: AuthFlow;
  name: string;
  keyPresent: boolean;
  store: ProviderStore;
  busy: boolean;
  run: (label: string, action: () => Promise<unknown>) => Promise<void>;
}) {
  const { browser, step } = flow;
  return (
    <div class="settings-signin" aria-live="polite">
      <p class="settings-progress">{`Signing in to ${name}…`}</p>
      {browser ? (
        <div class="settings-browser">
          <p>Complete the sign-in in your browser.</p>
          <button type="button" class="text-button is-strong" onClick={() => void store.signIn.openBrowser()}>
            {browser.opened ? 'Open browser again' : 'Open browser'}
          </button>
          <code class="settings-link">{browser.url}</code>
          {browser.instructions && <p class="settings-note">{browser.instructions}</p>}
        </div>
      ) : (
        (step === 'opening' || step === 'url') && <p>Opening your browser…</p>
      )}
      {step === 'code' && flow.userCode && <code class="settings-user-code">{flow.userCode}</code>}
      {step === 'prompt' && <SignInPrompt key={flow.id} flow={flow} store={store} />}
      {keyPresent && <p class="settings-note">Your API key stays connected either way.</p>}
      {flow.progress && <p class="settings-note">{flow.progress}</p>}
      <button type="button" class="text-button" disabled={busy} onClick={() => void run('Cancelling sign-in…', () => store.signIn.cancel())}>
        Cancel
      </button>
    </div>
  );
}

// What the sign-in asks: a choice, or an answer typed into a password field that is
// cleared once sent.
function SignInPrompt({ flow, store }: { flow: AuthFlow; store: ProviderStore }) {
  const [answer, setAnswer] = useState('');
  if (flow.options) {
    return (
      <div class="settings-prompt">
        <p>{flow.message ?? 'Choose one'}</p>
        <div class="settings-actions">
          {flow.options.map((option) => (
            <button key={option.id} type="button" class="text-button" onClick={() => void store.signIn.respond(option.id)}>
              {option.label}
            </button>
          ))}
        </div>
      </div>
    );
  }
  return (
    <form
      class="settings-prompt"
      onSubmit={(event) => {
        event.preventDefault();
        const value = answer.trim();
        if (value === '') return;
        setAnswer('');
        void store.signIn.respond(value);
      }}
    >
      <label>
        <span class="settings-label">{flow.message ?? 'Answer'}</span>
        <input
          type="password"
          autocomplete="off"
          spellcheck={false}
          placeholder={flow.placeholder ?? undefined}
          value={answer}
          onInput={(event) => setAnswer(event.currentTarget.value)}
        />
      </label>
      <button type="submit" class="text-button is-strong">
        Continue
      </button>
    </form>
  );
}
