// In-memory provider connections and model profiles, with sign-ins, key checks and model
// lists that tests can script.
import type { Backend, KeyCheck, ModelInfoDto, ProfileDto, ProfileInput, ProviderId } from '../types';
import type { Events } from './events';
import { fail, later } from './rules';

export const PROVIDER_IDS: readonly ProviderId[] = ['anthropic', 'openai', 'openai-codex', 'google', 'google-gemini-cli'];
const KEY_PROVIDERS: readonly string[] = ['anthropic', 'openai', 'google'];
const ACCOUNT_PROVIDERS: readonly string[] = ['anthropic', 'openai-codex', 'google-gemini-cli'];

export const AUTH_SESSION = 'provider-auth';

const model = (id: string, name: string, context_window: number): ModelInfoDto => ({ id, name, context_window });
const BUILT_IN_MODELS: Record<ProviderId, ModelInfoDto[]> = {
  anthropic: [model('claude-sonnet-4-5', 'Claude Sonnet 4.5', 200_000), model('claude-opus-4-1', 'Claude Opus 4.1', 200_000)],
  openai: [model('gpt-5', 'GPT-5', 400_000), model('gpt-5-mini', 'GPT-5 mini', 400_000)],
  'openai-codex': [model('gpt-5-codex', 'GPT-5 Codex', 400_000), model('gpt-5', 'GPT-5', 400_000)],
  google: [model('gemini-2.5-pro', 'Gemini 2.5 Pro', 1_048_576), model('gemini-2.5-flash', 'Gemini 2.5 Flash', 1_048_576)],
  'google-gemini-cli': [
    model('gemini-2.5-pro', 'Gemini 2.5 Pro', 1_048_576),
    model('gemini-2.5-flash', 'Gemini 2.5 Flash', 1_048_576),
  ],
};
const NO_MODELS = 'No models are available for this connection. Refresh models or reconnect in Settings.';

// The profile that a stored key writes its model into.
export function keyProfileName(provider: string): string {
  if (provider === 'google') return 'gemini';
  if (provider === 'google-gemini-cli') return 'gemini-account';
  return provider;
}

function checkProvider(provider: string): asserts provider is ProviderId {
  if (!(PROVIDER_IDS as readonly string[]).includes(provider)) fail(`unknown provider: ${provider}`);
}

// One step of a scripted sign-in, sent as an `agent:stream` event of the sign-in session.
export interface ScriptedEvent {
  kind: string;
  data?: string;
}

type ProviderOperations = Pick<
  Backend,
  | 'getDefaultProfile'
  | 'listProfiles'
  | 'upsertProfile'
  | 'deleteProfile'
  | 'setDefaultProfile'
  | 'setApiKey'
  | 'deleteApiKey'
  | 'listProviderModels'
  | 'providerStatus'
  | 'authStart'
  | 'authRespond'
  | 'authCancel'
  | 'signOut'
>;

export class OfflineProviders {
  readonly #events: Events;
  readonly #keys = new Map<string, string>();
  readonly #accounts = new Map<string, { projectId: string | null }>();
  #profiles: ProfileInput[] = [];
  #default: string | null = null;
  readonly #models = new Map<string, ModelInfoDto[] | string>();
  readonly #keyChecks = new Map<string, KeyCheck>();
  #authScript: ScriptedEvent[] = [];
  #authRun = 0;

  constructor(events: Events) {
    this.#events = events;
  }

  // The events every later sign-in plays.
  scriptAuth(events: ScriptedEvent[]): void {
    this.#authScript = events.map((e) => ({ ...e }));
  }

  // A provider's model list, or the text its listing fails with; null restores the
  // built-in list.
  scriptModels(provider: string, models: ModelInfoDto[] | string | null): void {
    if (models === null) this.#models.delete(provider);
    else this.#models.set(provider, typeof models === 'string' ? models : structuredClone(models));
  }

  // What the provider answers to a key; null restores "connected with 12 models".
  scriptKeyCheck(provider: string, check: KeyCheck | null): void {
    if (check === null) this.#keyChecks.delete(provider);
    else this.#keyChecks.set(provider, { ...check });
  }

  #modelsOf(provider: ProviderId): ModelInfoDto[] | string {
    return this.#models.get(provider) ?? BUILT_IN_MODELS[provider];
  }

  #dtos(): ProfileDto[] {
    return this.#profiles.map((p) => ({
      ...p,
      is_default: p.name === this.#default,
      connected: p.auth === 'oauth' ? this.#accounts.has(p.provider) : this.#keys.has(p.provider),
    }));
  }

  // Replaces the profile of that name in place, or appends it; the first one stored
  // becomes the default.
  #store(profile: ProfileInput): void {
    const at = this.#profiles.findIndex((p) => p.name === profile.name);
    if (at >= 0) this.#profiles[at] = profile;
    else this.#profiles.push(profile);
    this.#default ??= profile.name;
  }

  readonly operations: ProviderOperations = {
    getDefaultProfile: async () => 'claude',
    listProfiles: async () => this.#dtos(),
    upsertProfile: async ({ name, provider, model, auth }) => {
      checkProvider(provider);
      if (provider === 'google-gemini-cli' && auth === 'api_key') {
        fail('Gemini CLI requires a Google account. Select Gemini API key for API billing.');
      }
      this.#store({ name, provider, model, auth });
      return this.#dtos();
    },
    deleteProfile: async (name) => {
      this.#profiles = this.#profiles.filter((p) => p.name !== name);
      if (this.#default === name) this.#default = this.#profiles[0]?.name ?? null;
      return this.#dtos();
    },
    setDefaultProfile: async (name) => {
      if (!this.#profiles.some((p) => p.name === name)) fail(`unknown profile: ${name}`);
      this.#default = name;
      return null;
    },
    setApiKey: async (provider, key) => {
      checkProvider(provider);
      if (!KEY_PROVIDERS.includes(provider)) fail(`${provider} connects with an account, not an API key`);
      const check: KeyCheck = { ...(this.#keyChecks.get(provider) ?? { kind: 'connected', models: 12 }) };
      if (check.kind !== 'connected') return check;
      this.#keys.set(provider, key);
      const name = keyProfileName(provider);
      const models = this.#modelsOf(provider);
      const current = this.#profiles.find((p) => p.name === name && p.provider === provider);
      const first = typeof models === 'string' ? '' : (models[0]?.id ?? '');
      this.#store({ name, provider, model: current?.model ?? first, auth: 'api_key' });
      return check;
    },
    deleteApiKey: async (provider) => {
      checkProvider(provider);
      this.#keys.delete(provider);
      return null;
    },
    listProviderModels: async (provider) => {
      checkProvider(provider);
      const models = this.#modelsOf(provider);
      if (typeof models === 'string') fail(models);
      if (models.length === 0) fail(NO_MODELS);
      return structuredClone(models);
    },
    providerStatus: async () =>
      PROVIDER_IDS.map((provider) => ({
        provider,
        key_present: this.#keys.has(provider),
        oauth_connected: this.#accounts.has(provider),
        account_detail: null,
        project_id: this.#accounts.get(provider)?.projectId ?? null,
      })),
    authStart: async (provider, projectId) => {
      checkProvider(provider);
      if (!ACCOUNT_PROVIDERS.includes(provider)) fail(`${provider} connects with an API key, not an account`);
      const run = ++this.#authRun;
      const script = this.#authScript;
      later(() => {
        if (run !== this.#authRun) return;
        for (const { kind, data } of script) {
          if (run !== this.#authRun) return;
          if (kind === 'auth_done') this.#accounts.set(provider, { projectId: projectId ?? null });
          this.#events.agentStream.emit({ session_id: AUTH_SESSION, kind, data: data ?? '' });
        }
      });
      return null;
    },
    authRespond: async () => null,
    authCancel: async () => {
      this.#authRun++;
      return null;
    },
    signOut: async (provider) => {
      checkProvider(provider);
      this.#keys.delete(provider);
      this.#accounts.delete(provider);
      return null;
    },
  };
}
