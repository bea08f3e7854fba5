// What the provider settings work out from the back end's records: display names, the
// profile a connection writes its model into, the model a new connection starts with,
// which sign-in addresses may be opened, and the texts of a key check.
import type { KeyCheck, ModelInfoDto, ProfileDto, ProviderStatusDto } from '../backend/areas/agents';

export const AUTH_SESSION = 'provider-auth';

export const NO_MODELS = 'No models are available for this connection. Retry loading models.';
export const UNSAFE_LINK = "The provider sent a sign-in link that isn't a secure https address, so it wasn't opened.";

const DISPLAY_NAMES: Record<string, string> = {
  anthropic: 'Anthropic',
  openai: 'OpenAI',
  'openai-codex': 'OpenAI',
  google: 'Google Gemini',
  'google-gemini-cli': 'Google Code Assist',
};

export function displayName(provider: string): string {
  return DISPLAY_NAMES[provider] ?? provider;
}

// The profile that a connection of the provider writes its default model into.
export function profileNameFor(provider: string): string {
  if (provider === 'google') return 'gemini';
  if (provider === 'google-gemini-cli') return 'gemini-account';
  if (provider === 'openai-codex') return 'openai';
  return provider;
}

const MAX_LINK = 2048;
// eslint-disable-next-line no-control-regex
const CONTROL_CHARACTERS = /[\u0000-\u001f\u007f]/;

// A sign-in address that may be opened in the browser: https with a host, no user name
// or password, no control characters, and not overly long.
export function isSafeSignInUrl(value: unknown): value is string {
  if (typeof value !== 'string') return false;
  const text = value.trim();
  if (text === '' || text.length > MAX_LINK || CONTROL_CHARACTERS.test(text)) return false;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  return url.protocol === 'https:' && url.hostname !== '' && url.username === '' && url.password === '';
}

export function keyCheckMessage(provider: string, check: KeyCheck): string {
  const name = displayName(provider);
  if (check.kind === 'connected') {
    if (check.models === 0) return `Connected — ${name} accepted the key.`;
    return `Connected — ${name} accepted the key (${check.models} ${check.models === 1 ? 'model' : 'models'} available).`;
  }
  const detail = check.detail ? ` (${check.detail})` : '';
  if (check.kind === 'rejected') return `${name} rejected this key — nothing was saved. Check the key and try again.${detail}`;
  return `Couldn't reach ${name} to verify the key — nothing was saved. Check your connection and try again.${detail}`;
}

// The model a profile of the provider gets when a connection starts being used. Account
// connections keep the profile's model only while their list still offers it.
export async function chooseModel(
  provider: string,
  profileName: string,
  profiles: readonly ProfileDto[],
  listModels: () => Promise<ModelInfoDto[]>,
): Promise<string> {
  const profile = profiles.find((p) => p.name === profileName && p.provider === provider);
  if (provider === 'openai-codex' || provider === 'google-gemini-cli') {
    const models = await listModels();
    if (profile && models.some((m) => m.id === profile.model)) return profile.model;
    const first = models[0];
    if (!first) throw new Error(NO_MODELS);
    return first.id;
  }
  if (profile) return profile.model;
  let models: ModelInfoDto[];
  try {
    models = await listModels();
  } catch (error) {
    if (error instanceof Error && error.message === NO_MODELS) models = [];
    else throw error;
  }
  const first = models[0];
  if (!first) throw new Error(`no model to profile ${provider} with`);
  return first.id;
}

export type Connection = { provider: string; auth: 'api_key' | 'oauth' };

// A card's connections, the one in use first: the key and the account, with the account
// first when the card's profile signs in with it.
export function cardConnections(
  card: { keyProvider: string; accountProvider: string; profileName: string },
  status: readonly ProviderStatusDto[],
  profiles: readonly ProfileDto[],
): Connection[] {
  const key = status.find((s) => s.provider === card.keyProvider)?.key_present ?? false;
  const account = status.find((s) => s.provider === card.accountProvider)?.oauth_connected ?? false;
  const list: Connection[] = [];
  if (key) list.push({ provider: card.keyProvider, auth: 'api_key' });
  if (account) list.push({ provider: card.accountProvider, auth: 'oauth' });
  const profile = profiles.find((p) => p.name === card.profileName);
  if (list.length === 2 && profile?.auth === 'oauth') list.reverse();
  return list;
}
