// An account sign-in of a provider: the flow runs in the agent host, which tells its steps
// as events (a link to open, a code to enter, a prompt, progress, done or failed); once
// done, the provider's profile takes a model and the account's sign-in. Events and replies
// count only while their flow is the current one, and nothing after a reset.
import type { AgentBackend, ModelInfoDto, ProfileDto, StreamEvent } from '../backend/areas/agents';
import type { ShellBackend, Unlisten } from '../backend/areas/shell';
import { errorMessage } from '../lib/errors';
import { AUTH_SESSION, chooseModel, isSafeSignInUrl, profileNameFor, UNSAFE_LINK } from './providers';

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

export interface SignInState {
  profiles: ProfileDto[];
  authFlow: AuthFlow | null;
  error: string | null;
  authError: { provider: string; message: string } | null;
}

export type SignInBackend = Pick<AgentBackend, 'onAgentStream' | 'authStart' | 'authRespond' | 'authCancel' | 'upsertProfile'> &
  Pick<ShellBackend, 'openExternal'>;

// What the sign-in asks of the provider connections.
export interface SignInHost {
  readonly backend: SignInBackend;
  state(): SignInState;
  patch(change: Partial<SignInState>): void;
  load(keepModels?: boolean): Promise<void>;
  modelsFor(provider: string): Promise<ModelInfoDto[]>;
  invalidateModels(provider: string): void;
  // Raised by each reset of the connections.
  resetGeneration(): number;
}

export const GOOGLE_SAVED = 'Google sign-in saved. Loading available models…';
const BROWSER_FAILED = (message: string) => `Couldn't open a browser — copy the link below into one instead. (${message})`;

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

export class ProviderSignIn {
  readonly #host: SignInHost;
  #unlisten: Unlisten | null = null;
  #flowCount = 0;

  constructor(host: SignInHost) {
    this.#host = host;
  }

  // Starts an account sign-in; a blank project id counts as none.
  async start(provider: string, projectId?: string | null): Promise<void> {
    this.#host.invalidateModels(provider);
    const hadFlow = this.#host.state().authFlow !== null;
    this.stopListening();
    const id = ++this.#flowCount;
    const reset = this.#host.resetGeneration();
    const current = () => this.#host.state().authFlow?.id === id && reset === this.#host.resetGeneration();
    this.#host.patch({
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
        await this.#host.backend.authCancel().catch(() => null);
        if (!current()) return;
      }
      const stop = await this.#host.backend.onAgentStream((event) => this.#onEvent(id, event));
      if (!current()) {
        stop();
        return;
      }
      this.#unlisten = stop;
      const project = projectId?.trim();
      await this.#host.backend.authStart(provider, project ? project : undefined);
    } catch (error) {
      if (!current()) return;
      this.stopListening();
      const message = errorMessage(error);
      this.#host.patch({ authFlow: null, error: message, authError: { provider, message } });
    }
  }

  async openBrowser(): Promise<void> {
    const flow = this.#host.state().authFlow;
    const url = flow?.browser?.url;
    if (!flow || url === undefined) return;
    if (!isSafeSignInUrl(url)) {
      this.#host.patch({ error: UNSAFE_LINK });
      return;
    }
    try {
      await this.#host.backend.openExternal(url);
    } catch (error) {
      this.#host.patch({ error: BROWSER_FAILED(errorMessage(error)) });
      return;
    }
    const now = this.#host.state().authFlow;
    if (now?.id === flow.id && now.browser) this.#patchFlow(flow.id, { browser: { ...now.browser, opened: true } });
  }

  async respond(value: string): Promise<void> {
    try {
      await this.#host.backend.authRespond(value);
    } catch (error) {
      this.#host.patch({ error: errorMessage(error) });
    }
  }

  async cancel(): Promise<void> {
    if (!this.#host.state().authFlow) return;
    const reset = this.#host.resetGeneration();
    this.stopListening();
    this.#host.patch({ authFlow: null });
    try {
      await this.#host.backend.authCancel();
    } catch (error) {
      if (reset === this.#host.resetGeneration()) this.#host.patch({ error: errorMessage(error) });
    }
  }

  // Stops following the running sign-in's events.
  stopListening(): void {
    const stop = this.#unlisten;
    this.#unlisten = null;
    stop?.();
  }

  #patchFlow(id: number, change: Partial<AuthFlow>): void {
    const flow = this.#host.state().authFlow;
    if (flow?.id === id) this.#host.patch({ authFlow: { ...flow, ...change } });
  }

  #onEvent(id: number, event: StreamEvent): void {
    if (event.session_id !== AUTH_SESSION) return;
    const flow = this.#host.state().authFlow;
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
          this.#host.patch({ error: UNSAFE_LINK });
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
        this.stopListening();
        void this.#finish(id, flow.provider);
        break;
      case 'auth_error':
        this.stopListening();
        this.#host.patch({ authFlow: null, error: data, authError: { provider: flow.provider, message: data } });
        break;
    }
  }

  // After a sign-in: the provider's profile takes a model and the account's sign-in.
  async #finish(id: number, provider: string): Promise<void> {
    this.#host.invalidateModels(provider);
    const reset = this.#host.resetGeneration();
    const current = () => this.#host.state().authFlow?.id === id && reset === this.#host.resetGeneration();
    const google = provider === 'google-gemini-cli';
    if (google) {
      this.#patchFlow(id, { progress: GOOGLE_SAVED });
      await this.#host.load();
      if (!current()) return;
    }
    let failure: string | null = null;
    try {
      const name = profileNameFor(provider);
      const model = await chooseModel(provider, name, this.#host.state().profiles, () => this.#host.modelsFor(provider));
      if (current()) await this.#host.backend.upsertProfile({ name, provider, model, auth: 'oauth' });
    } catch (error) {
      failure = errorMessage(error);
    }
    await this.#host.load(google);
    if (!current()) return;
    this.#host.patch({
      authFlow: null,
      error: this.#host.state().error ?? failure,
      ...(google && failure !== null ? { authError: { provider, message: failure } } : {}),
    });
  }
}
