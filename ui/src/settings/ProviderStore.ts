// The provider connections of the whole front end: the profiles, the providers' status,
// key checks and the model lists, with the account sign-in as a part of its own
// (signIn.ts). The settings drawer and the canvas model picker both read it. Late replies
// are dropped by generation: a load counts only while it is the latest, a key check while
// its token is the provider's current one, and nothing after a reset.
import type { AddonCatalog, AgentBackend, KeyCheck, ModelInfoDto, ProfileDto, ProviderStatusDto } from '../backend/areas/agents';
import { errorMessage } from '../lib/errors';
import { Store } from '../lib/store';
import { SharedKey } from '../frame/parts';
import { chooseModel, keyCheckMessage, NO_MODELS, profileNameFor } from './providers';
import { ProviderSignIn, type AuthFlow, type SignInBackend } from './signIn';

export type ProviderBackend = Pick<
  AgentBackend,
  'listProfiles' | 'upsertProfile' | 'setApiKey' | 'listProviderModels' | 'providerStatus' | 'signOut' | 'listAddons' | 'openAddonsFolder'
> &
  SignInBackend;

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

const EMPTY: Omit<ProviderState, 'modelRevision'> = {
  profiles: [],
  status: [],
  authFlow: null,
  error: null,
  authError: null,
  keyStatus: {},
};

// The provider connections as the settings share them with the canvases.
export const PROVIDERS = new SharedKey<ProviderStore>('providers');

export class ProviderStore extends Store<ProviderState> {
  // The account sign-in.
  readonly signIn: ProviderSignIn;
  readonly #backend: ProviderBackend;
  readonly #checkTokens = new Map<string, number>();
  #resetGeneration = 0;
  #loadGeneration = 0;
  readonly #models = new Map<string, Promise<ModelInfoDto[]>>();

  constructor(backend: ProviderBackend) {
    super({ ...EMPTY, modelRevision: 0 });
    this.#backend = backend;
    this.signIn = new ProviderSignIn({
      backend,
      state: () => this.state,
      patch: (change) => this.patch(change),
      load: (keepModels) => this.load(keepModels),
      modelsFor: (provider) => this.modelsFor(provider),
      invalidateModels: (provider) => this.invalidateModels(provider),
      resetGeneration: () => this.#resetGeneration,
    });
  }

  async load(keepModels = false): Promise<void> {
    const generation = ++this.#loadGeneration;
    const reset = this.#resetGeneration;
    const current = () => generation === this.#loadGeneration && reset === this.#resetGeneration;
    this.patch({ error: null });
    try {
      // Each reply shows as it comes: the profiles (which name the models the chips show)
      // need not wait for the account tools behind the status.
      const keep = <T,>(reply: Promise<T>, change: (value: T) => Partial<ProviderState>) =>
        reply.then((value) => {
          if (current()) this.patch(change(value));
        });
      await Promise.all([
        keep(this.#backend.listProfiles(), (profiles) => ({ profiles })),
        keep(this.#backend.providerStatus(), (status) => ({ status })),
      ]);
      if (!current()) return;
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
    // A key that was not accepted changed nothing to load again; the card is free at once.
    if (check.kind === 'connected') await this.load();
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

  // Ends once the credentials are gone; the reload that follows asks the account tools
  // again (seconds on a busy machine) and keeps nobody waiting.
  async signOut(provider: string): Promise<void> {
    const reset = this.#resetGeneration;
    this.invalidateModels(provider);
    this.#setKeyStatus(provider, null);
    this.patch({ error: null });
    try {
      await this.#backend.signOut(provider);
    } catch (error) {
      if (reset === this.#resetGeneration) this.patch({ error: errorMessage(error) });
      return;
    }
    if (reset !== this.#resetGeneration) return;
    // The card says so now, not once the reload has answered.
    this.patch({
      status: this.state.status.map((entry) =>
        entry.provider === provider ? { ...entry, key_present: false, oauth_connected: false, account_detail: null } : entry,
      ),
    });
    void this.load();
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
    this.signIn.stopListening();
    this.#models.clear();
    this.setState({ ...EMPTY, modelRevision: this.state.modelRevision + 1 });
  }

  #setKeyStatus(provider: string, status: KeyStatus | null): void {
    const next = { ...this.state.keyStatus };
    if (status) next[provider] = status;
    else if (provider in next) delete next[provider];
    else return;
    this.patch({ keyStatus: next });
  }
}
