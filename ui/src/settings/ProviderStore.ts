// The provider connections of the whole front end: the profiles, the providers' status,
// key checks, account sign-ins and the model lists. The settings drawer and the canvas
// model picker both read it. Late replies are dropped by generation: a load counts only
// while it is the latest, a key check while its token is the provider's current one, a
// sign-in's events and replies while it is the current flow, and nothing after a reset.
import type { AddonCatalog, AgentBackend, KeyCheck, ModelInfoDto, ProfileDto, ProviderStatusDto, StreamEvent } from '../backend/areas/agents';
import type { ShellBackend, Unlisten } from '../backend/areas/shell';
import { errorMessage } from '../lib/errors';
import { Store } from '../lib/store';
import { SharedKey } from '../shell/parts';
import { AUTH_SESSION, chooseModel, isSafeSignInUrl, keyCheckMessage, NO_MODELS, profileNameFor, UNSAFE_LINK } from './providers';

export type ProviderBackend = Pick<
  AgentBackend,
  | 'onAgentStream'
  | 'listProfiles'
  | 'upsertProfile'
  | 'setApiKey'
  | 'listProviderModels'
  | 'providerStatus'
  | 'authStart'
  | 'authRespond'
  | 'authCancel'
  | 'signOut'
  | 'listAddons'
  | 'openAddonsFolder'
> &
  Pick<ShellBackend, 'openExternal'>;

export type AuthStep = 'opening' | 'url' | 'code' | 'prompt';

export interface AuthBrowser {
  url: string;
  instructions: string | null;
  opened: boolean;
}

export interface AuthOption {
  id: string;
  label: string;
}

export interface AuthFlow {
  // Tells one flow from the next, also for the same provider.
  id: number;
  provider: string;
  step: AuthStep;
  browser: AuthBrowser | null;
  userCode: string | null;
  message: string | null;
  placeholder: string | null;
  options: AuthOption[] | null;
  progress: string | null;
}

export type KeyStatus = { kind: 'checking' } | { kind: KeyCheck['kind']; message: string };

export interface ProviderState {
  profiles: ProfileDto[];
  status: ProviderStatusDto[];
  authFlow: AuthFlow | null;
  error: string | null;
  authError: { provider: string; message: string } | null;
  keyStatus: Record<string, KeyStatus>;
  // Raised whenever model lists are dropped; views key their lists by provider and this.
  modelRevision: number;
}

export const GOOGLE_SAVED = 'Google sign-in saved. Loading available models…';
const BROWSER_FAILED = (message: string) => `Couldn't open a browser — copy the link below into one instead. (${message})`;

const EMPTY: Omit<ProviderState, 'modelRevision'> = {
  profiles: [],
  status: [],
  authFlow: null,
  error: null,
  authError: null,
  keyStatus: {},
};

// An event's data as an object; anything else reads as an empty one.
function dataObject(data: string): Record<string, unknown> {
  try {
    const value: unknown = JSON.parse(data);
    if (typeof value === 'object' && value !== null && !Array.isArray(value)) return value as Record<string, unknown>;
  } catch {
    // not JSON
  }
  return {};
}

const text = (value: unknown): string | null => (typeof value === 'string' ? value : null);

function optionsOf(value: unknown): AuthOption[] | null {
  if (!Array.isArray(value)) return null;
  return value.flatMap((item: unknown) => {
    if (typeof item !== 'object' || item === null) return [];
    const { id, label } = item as Record<string, unknown>;
    return typeof id === 'string' ? [{ id, label: typeof label === 'string' ? label : id }] : [];
  });
}

// The provider connections as the settings share them with the canvases.
export const PROVIDERS = new SharedKey<ProviderStore>('providers');

export class ProviderStore extends Store<ProviderState> {
  readonly #backend: ProviderBackend;
  #unlisten: Unlisten | null = null;
  readonly #checkTokens = new Map<string, number>();
  #resetGeneration = 0;
  #loadGeneration = 0;
  #flowCount = 0;
  readonly #models = new Map<string, Promise<ModelInfoDto[]>>();

  constructor(backend: ProviderBackend) {
    super({ ...EMPTY, modelRevision: 0 });
    this.#backend = backend;
  }

  async load(keepModels = false): Promise<void> {
    const generation = ++this.#loadGeneration;
    const reset = this.#resetGeneration;
    const current = () => generation === this.#loadGeneration && reset === this.#resetGeneration;
    this.patch({ error: null });
    try {
      const [profiles, status] = await Promise.all([this.#backend.listProfiles(), this.#backend.providerStatus()]);
      if (!current()) return;
      this.patch({ profiles, status });
      if (!keepModels) {
        this.#models.clear();
        this.patch({ modelRevision: this.state.modelRevision + 1 });
      }
    } catch (error) {
      if (current()) this.patch({ error: errorMessage(error) });
    }
  }

  async connectKey(provider: string, key: string): Promise<void> {
    const token = (this.#checkTokens.get(provider) ?? 0) + 1;
    this.#checkTokens.set(provider, token);
    const reset = this.#resetGeneration;
    const current = () => this.#checkTokens.get(provider) === token && reset === this.#resetGeneration;
    this.patch({ error: null });
    this.#setKeyStatus(provider, { kind: 'checking' });
    let check: KeyCheck;
    try {
      check = await this.#backend.setApiKey(provider, key);
    } catch (error) {
      if (!current()) return;
      this.#setKeyStatus(provider, null);
      this.patch({ error: errorMessage(error) });
      return;
    }
    if (!current()) return;
    this.#setKeyStatus(provider, { kind: check.kind, message: keyCheckMessage(provider, check) });
    await this.load();
  }

  // Makes the provider's connection (key or account) the one its profile prompts with.
  async useCredential(provider: string, auth: 'api_key' | 'oauth'): Promise<void> {
    const reset = this.#resetGeneration;
    try {
      const name = profileNameFor(provider);
      const model = await chooseModel(provider, name, this.state.profiles, () => this.modelsFor(provider));
      await this.#backend.upsertProfile({ name, provider, model, auth });
      await this.load();
    } catch (error) {
      if (reset === this.#resetGeneration) this.patch({ error: errorMessage(error) });
    }
  }

  // Saves the default model of a connection into the profile.
  async chooseProfileModel(name: string, provider: string, auth: 'api_key' | 'oauth', model: string): Promise<void> {
    const reset = this.#resetGeneration;
    try {
      await this.#backend.upsertProfile({ name, provider, model, auth });
      await this.load();
    } catch (error) {
      if (reset === this.#resetGeneration) this.patch({ error: errorMessage(error) });
    }
  }

  async signOut(provider: string): Promise<void> {
    const reset = this.#resetGeneration;
    this.invalidateModels(provider);
    this.#setKeyStatus(provider, null);
    this.patch({ error: null });
    try {
      await this.#backend.signOut(provider);
      await this.load();
    } catch (error) {
      if (reset === this.#resetGeneration) this.patch({ error: errorMessage(error) });
    }
  }

  // Starts an account sign-in; a blank project id counts as none.
  async startAuth(provider: string, projectId?: string | null): Promise<void> {
    this.invalidateModels(provider);
    const hadFlow = this.state.authFlow !== null;
    this.#stopListening();
    const id = ++this.#flowCount;
    const reset = this.#resetGeneration;
    const current = () => this.state.authFlow?.id === id && reset === this.#resetGeneration;
    this.patch({
      authFlow: {
        id,
        provider,
        step: 'opening',
        browser: null,
        userCode: null,
        message: null,
        placeholder: null,
        options: null,
        progress: null,
      },
      error: null,
      authError: null,
    });
    try {
      if (hadFlow) {
        await this.#backend.authCancel().catch(() => null);
        if (!current()) return;
      }
      const stop = await this.#backend.onAgentStream((event) => this.#onEvent(id, event));
      if (!current()) {
        stop();
        return;
      }
      this.#unlisten = stop;
      const project = projectId?.trim();
      await this.#backend.authStart(provider, project ? project : undefined);
    } catch (error) {
      if (!current()) return;
      this.#stopListening();
      const message = errorMessage(error);
      this.patch({ authFlow: null, error: message, authError: { provider, message } });
    }
  }

  async openBrowser(): Promise<void> {
    const flow = this.state.authFlow;
    const url = flow?.browser?.url;
    if (!flow || url === undefined) return;
    if (!isSafeSignInUrl(url)) {
      this.patch({ error: UNSAFE_LINK });
      return;
    }
    try {
      await this.#backend.openExternal(url);
    } catch (error) {
      this.patch({ error: BROWSER_FAILED(errorMessage(error)) });
      return;
    }
    const now = this.state.authFlow;
    if (now?.id === flow.id && now.browser) this.#patchFlow(flow.id, { browser: { ...now.browser, opened: true } });
  }

  async respond(value: string): Promise<void> {
    try {
      await this.#backend.authRespond(value);
    } catch (error) {
      this.patch({ error: errorMessage(error) });
    }
  }

  async cancel(): Promise<void> {
    if (!this.state.authFlow) return;
    const reset = this.#resetGeneration;
    this.#stopListening();
    this.patch({ authFlow: null });
    try {
      await this.#backend.authCancel();
    } catch (error) {
      if (reset === this.#resetGeneration) this.patch({ error: errorMessage(error) });
    }
  }

  // The provider's model list: the cached request, or a new one. An empty list fails.
  modelsFor(provider: string): Promise<ModelInfoDto[]> {
    const cached = this.#models.get(provider);
    if (cached) return cached;
    const request = this.#backend.listProviderModels(provider).then((models) => {
      if (models.length === 0) throw new Error(NO_MODELS);
      return models;
    });
    // The failure stays with the request for whoever asks; it is not unhandled here.
    request.catch(() => undefined);
    this.#models.set(provider, request);
    return request;
  }

  cachedModelsFor(provider: string): Promise<ModelInfoDto[]> | undefined {
    return this.#models.get(provider);
  }

  invalidateModels(provider: string): void {
    this.#models.delete(provider);
    this.patch({ modelRevision: this.state.modelRevision + 1 });
  }

  clearKeyStatus(provider: string): void {
    this.#setKeyStatus(provider, null);
  }

  // The installed skills and extensions, and their folders (no state kept here).
  listAddons(): Promise<AddonCatalog> {
    return this.#backend.listAddons();
  }

  openAddonsFolder(kind: 'skills' | 'extensions'): Promise<null> {
    return this.#backend.openAddonsFolder(kind);
  }

  reset(): void {
    this.#resetGeneration++;
    this.#stopListening();
    this.#models.clear();
    this.setState({ ...EMPTY, modelRevision: this.state.modelRevision + 1 });
  }

  #stopListening(): void {
    const stop = this.#unlisten;
    this.#unlisten = null;
    stop?.();
  }

  #setKeyStatus(provider: string, status: KeyStatus | null): void {
    const next = { ...this.state.keyStatus };
    if (status) next[provider] = status;
    else if (provider in next) delete next[provider];
    else return;
    this.patch({ keyStatus: next });
  }

  #patchFlow(id: number, change: Partial<AuthFlow>): void {
    const flow = this.state.authFlow;
    if (flow?.id === id) this.patch({ authFlow: { ...flow, ...change } });
  }

  #onEvent(id: number, event: StreamEvent): void {
    if (event.session_id !== AUTH_SESSION) return;
    const flow = this.state.authFlow;
    if (flow?.id !== id) return;
    const data = typeof event.data === 'string' ? event.data : '';
    switch (event.kind) {
      case 'auth_url': {
        const fields = dataObject(data);
        if (isSafeSignInUrl(fields.url)) {
          const browser = { url: fields.url.trim(), instructions: text(fields.instructions), opened: false };
          this.#patchFlow(id, { step: 'url', browser });
        } else {
          this.#patchFlow(id, { step: 'url' });
          this.patch({ error: UNSAFE_LINK });
        }
        break;
      }
      case 'auth_code': {
        const fields = dataObject(data);
        const uri = fields.verificationUri;
        const browser = isSafeSignInUrl(uri) ? { url: uri.trim(), instructions: null, opened: false } : flow.browser;
        this.#patchFlow(id, { step: 'code', userCode: text(fields.userCode), browser });
        break;
      }
      case 'auth_prompt': {
        const fields = dataObject(data);
        this.#patchFlow(id, {
          step: 'prompt',
          message: text(fields.message),
          placeholder: text(fields.placeholder),
          options: optionsOf(fields.options),
        });
        break;
      }
      case 'auth_progress':
        this.#patchFlow(id, { progress: data });
        break;
      case 'auth_done':
        this.#stopListening();
        void this.#finish(id, flow.provider);
        break;
      case 'auth_error':
        this.#stopListening();
        this.patch({ authFlow: null, error: data, authError: { provider: flow.provider, message: data } });
        break;
    }
  }

  // After a sign-in: the provider's profile takes a model and the account's sign-in.
  async #finish(id: number, provider: string): Promise<void> {
    this.invalidateModels(provider);
    const reset = this.#resetGeneration;
    const current = () => this.state.authFlow?.id === id && reset === this.#resetGeneration;
    const google = provider === 'google-gemini-cli';
    if (google) {
      this.#patchFlow(id, { progress: GOOGLE_SAVED });
      await this.load();
      if (!current()) return;
    }
    let failure: string | null = null;
    try {
      const name = profileNameFor(provider);
      const model = await chooseModel(provider, name, this.state.profiles, () => this.modelsFor(provider));
      if (current()) await this.#backend.upsertProfile({ name, provider, model, auth: 'oauth' });
    } catch (error) {
      failure = errorMessage(error);
    }
    await this.load(google);
    if (!current()) return;
    this.patch({
      authFlow: null,
      error: this.state.error ?? failure,
      ...(google && failure !== null ? { authError: { provider, message: failure } } : {}),
    });
  }
}
