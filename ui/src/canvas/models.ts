// What the model picker reads of the provider connections: the profiles, whether loading
// them failed, and each provider's model list, asked once and kept until dropped.
import type { Backend, ModelInfoDto, ProfileDto } from '../backend/types';
import { errorMessage } from '../lib/errors';
import { Store } from '../lib/store';

export const NO_MODELS_AVAILABLE = 'No models are available for this connection. Retry loading models.';

export interface ModelSourceState {
  profiles: readonly ProfileDto[];
  error: string | null;
  // Raised whenever model lists are dropped.
  modelRevision: number;
}

export interface ModelSource {
  readonly profiles: readonly ProfileDto[];
  readonly error: string | null;
  readonly modelRevision: number;
  subscribe(listener: () => void): () => void;
  // Reads the profiles again; a failure is kept as `error`.
  load(keepModels?: boolean): Promise<void>;
  // The provider's models, from the cache or asked now; an empty list fails.
  modelsFor(provider: string): Promise<ModelInfoDto[]>;
  invalidateModels(provider: string): void;
}

// The profiles and model lists straight from the back end, for screens shown without the
// settings' provider store.
export class BackendModelSource extends Store<ModelSourceState> implements ModelSource {
  readonly #backend: Pick<Backend, 'listProfiles' | 'providerStatus' | 'listProviderModels'>;
  readonly #models = new Map<string, Promise<ModelInfoDto[]>>();
  #generation = 0;

  constructor(backend: Pick<Backend, 'listProfiles' | 'providerStatus' | 'listProviderModels'>) {
    super({ profiles: [], error: null, modelRevision: 0 });
    this.#backend = backend;
  }

  get profiles(): readonly ProfileDto[] {
    return this.state.profiles;
  }
  get error(): string | null {
    return this.state.error;
  }
  get modelRevision(): number {
    return this.state.modelRevision;
  }

  async load(keepModels = false): Promise<void> {
    const generation = ++this.#generation;
    this.setState({ ...this.state, error: null });
    try {
      const [profiles] = await Promise.all([this.#backend.listProfiles(), this.#backend.providerStatus()]);
      if (generation !== this.#generation) return;
      if (!keepModels) this.#models.clear();
      this.setState({
        profiles,
        error: null,
        modelRevision: this.state.modelRevision + (keepModels ? 0 : 1),
      });
    } catch (error) {
      if (generation === this.#generation) this.setState({ ...this.state, error: errorMessage(error) });
    }
  }

  modelsFor(provider: string): Promise<ModelInfoDto[]> {
    let request = this.#models.get(provider);
    if (!request) {
      request = this.#backend.listProviderModels(provider).then((models) => {
        if (models.length === 0) throw new Error(NO_MODELS_AVAILABLE);
        return models;
      });
      this.#models.set(provider, request);
    }
    return request;
  }

  invalidateModels(provider: string): void {
    this.#models.delete(provider);
    this.setState({ ...this.state, modelRevision: this.state.modelRevision + 1 });
  }
}

let shared: BackendModelSource | null = null;

// The one model source of the front end when no provider store is given.
export function sharedModelSource(of: () => Pick<Backend, 'listProfiles' | 'providerStatus' | 'listProviderModels'>): ModelSource {
  shared ??= new BackendModelSource(of());
  return shared;
}
