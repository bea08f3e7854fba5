// The agent and its providers: profiles, keys and sign-ins, model lists, requests and
// their stream, and the add-ons folder.
import type { Unlisten } from './shell';

export type ProviderId = 'anthropic' | 'openai' | 'openai-codex' | 'google' | 'google-gemini-cli';
export type AuthMethod = 'api_key' | 'oauth';

export interface ProfileInput {
  name: string;
  provider: string;
  model: string;
  auth: AuthMethod;
}

export interface ProfileDto extends ProfileInput {
  is_default: boolean;
  connected: boolean;
}

export interface ProviderStatusDto {
  provider: string;
  key_present: boolean;
  oauth_connected: boolean;
  account_detail: string | null;
  project_id: string | null;
}

export interface ModelInfoDto {
  id: string;
  name: string;
  context_window: number;
}

export type KeyCheck =
  | { kind: 'connected'; models: number }
  | { kind: 'rejected' | 'unreachable'; detail: string };

// The profile and model a request runs on; neither is sent when no choice is given.
export interface ModelChoice {
  profileName: string;
  model: string;
}

export interface Conversation {
  id: string;
  history: string;
}

export interface StreamEvent {
  session_id: string;
  kind: string;
  data: string;
}

export interface AddonItem {
  id: string;
  name: string;
  description: string;
}

/**
 * How an extension stands in the program's extension runner: loading, loaded with its
 * tools, or left out with the reason; null when the runner knows nothing of it.
 */
export type ExtensionLoad =
  | { loaded: true; tools: string[] }
  | { loaded: false; loading: true }
  | { loaded: false; error: string };

export interface ExtensionItem extends AddonItem {
  load?: ExtensionLoad | null;
}

export interface AddonCatalog {
  skills: AddonItem[];
  extensions: ExtensionItem[];
  errors: { path: string; message: string }[];
  skills_dir: string;
  extensions_dir: string;
}

export interface AgentBackend {
  agentPrompt(
    sessionId: string,
    prompt: string,
    docId?: string | null,
    choice?: ModelChoice | null,
    referencePaths?: string[] | null,
    conversation?: Conversation | null,
    contextDocumentId?: string | null,
  ): Promise<null>;
  agentCancel(sessionId?: string | null): Promise<null>;
  onAgentStream(handler: (event: StreamEvent) => void): Promise<Unlisten>;
  getDefaultProfile(): Promise<string | null>;
  listProfiles(): Promise<ProfileDto[]>;
  upsertProfile(profile: ProfileInput): Promise<ProfileDto[]>;
  deleteProfile(name: string): Promise<ProfileDto[]>;
  setDefaultProfile(name: string): Promise<null>;
  setApiKey(provider: string, key: string): Promise<KeyCheck>;
  deleteApiKey(provider: string): Promise<null>;
  listProviderModels(provider: string): Promise<ModelInfoDto[]>;
  providerStatus(): Promise<ProviderStatusDto[]>;
  authStart(provider: string, projectId?: string | null): Promise<null>;
  authRespond(value: string): Promise<null>;
  authCancel(): Promise<null>;
  signOut(provider: string): Promise<null>;
  listAddons(): Promise<AddonCatalog>;
  openAddonsFolder(kind: string): Promise<null>;
}
