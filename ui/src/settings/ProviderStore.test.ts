import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedBackend, type ScriptedBackend } from '../testing/scriptedBackend';
import { ProviderStore } from './ProviderStore';
import { cardConnections, chooseModel, isSafeSignInUrl, keyCheckMessage, NO_MODELS } from './providers';

const OPENAI_CARD = { keyProvider: 'openai', accountProvider: 'openai-codex', profileName: 'openai' };
const settle = () => vi.runAllTimersAsync();

let t: ScriptedBackend;

beforeEach(() => {
  vi.useFakeTimers();
  t = scriptedBackend();
});
afterEach(() => vi.useRealTimers());

describe('the pure provider rules', () => {
  it('tells safe sign-in addresses from the rest', () => {
    const cases: [unknown, boolean][] = [
      ['https://example.com/oauth?x=1', true],
      ['  https://example.com/a  ', true],
      ['http://example.com/a', false],
      ['https://user:pw@example.com/', false],
      ['https://user@example.com/', false],
      ['https://exa\u0007mple.com/', false],
      ['javascript:alert(1)', false],
      ['', false],
      [`https://example.com/${'a'.repeat(2048)}`, false],
      [42, false],
    ];
    for (const [url, safe] of cases) expect([url, isSafeSignInUrl(url)]).toEqual([url, safe]);
  });

  it('words key checks', () => {
    const cases: [string, Parameters<typeof keyCheckMessage>[1], string][] = [
      ['openai', { kind: 'connected', models: 0 }, 'Connected — OpenAI accepted the key.'],
      ['anthropic', { kind: 'connected', models: 1 }, 'Connected — Anthropic accepted the key (1 model available).'],
      ['openai', { kind: 'connected', models: 12 }, 'Connected — OpenAI accepted the key (12 models available).'],
      ['google', { kind: 'rejected', detail: '' }, 'Google Gemini rejected this key — nothing was saved. Check the key and try again.'],
      [
        'openai',
        { kind: 'rejected', detail: 'invalid_api_key' },
        'OpenAI rejected this key — nothing was saved. Check the key and try again. (invalid_api_key)',
      ],
      [
        'anthropic',
        { kind: 'unreachable', detail: 'timed out' },
        "Couldn't reach Anthropic to verify the key — nothing was saved. Check your connection and try again. (timed out)",
      ],
    ];
    for (const [provider, check, message] of cases) expect(keyCheckMessage(provider, check)).toBe(message);
  });

  it('chooses the model a profile starts with', async () => {
    const profile = (name: string, provider: string, model: string) =>
      ({ name, provider, model, auth: 'oauth', is_default: false, connected: true }) as const;
    const list = (...ids: string[]) => async () => ids.map((id) => ({ id, name: id, context_window: 1 }));
    const codex = [profile('openai', 'openai-codex', 'old-codex')];
    // An account keeps its model only while it is still listed.
    expect(await chooseModel('openai-codex', 'openai', codex, list('a', 'old-codex'))).toBe('old-codex');
    expect(await chooseModel('openai-codex', 'openai', codex, list('a', 'b'))).toBe('a');
    // A key connection keeps the profile's model without asking; the same name with
    // another provider is not its profile.
    expect(await chooseModel('openai', 'openai', [profile('openai', 'openai', 'kept')], list())).toBe('kept');
    expect(await chooseModel('openai', 'openai', codex, list('gpt-5'))).toBe('gpt-5');
    const empty = () => Promise.reject(new Error(NO_MODELS));
    await expect(chooseModel('anthropic', 'anthropic', [], empty)).rejects.toThrow('no model to profile anthropic with');
    await expect(chooseModel('anthropic', 'anthropic', [], () => Promise.reject('offline'))).rejects.toBe('offline');
  });
});

describe('keys and connections', () => {
  it('applies only the latest of two quick key checks and keeps nothing of a rejected key', async () => {
    const store = new ProviderStore(t.backend);
    const checks = t.defer('setApiKey');
    const first = store.connectKey('openai', 'sk-first');
    const second = store.connectKey('openai', 'sk-second');
    expect(store.state.keyStatus.openai).toEqual({ kind: 'checking' });
    checks.calls[1]!.resolve({ kind: 'rejected', detail: 'invalid_api_key' });
    await second;
    checks.calls[0]!.resolve({ kind: 'connected', models: 3 });
    await first;
    expect(store.state.keyStatus.openai).toEqual({
      kind: 'rejected',
      message: 'OpenAI rejected this key — nothing was saved. Check the key and try again. (invalid_api_key)',
    });
    // Nothing was saved, so nothing is loaded again: the card is free at once.
    expect(t.callsOf('listProfiles')).toHaveLength(0);
    expect(store.state.profiles).toEqual([]);
    expect(await t.backend.providerStatus()).toContainEqual(expect.objectContaining({ provider: 'openai', key_present: false }));
  });

  it('switches the OpenAI connection in use to a new key and back to the account', async () => {
    t.standalone.scriptAuth([{ kind: 'auth_done', data: 'openai-codex' }]);
    const store = new ProviderStore(t.backend);
    await store.signIn.start('openai-codex');
    await settle();
    const inUse = () => cardConnections(OPENAI_CARD, store.state.status, store.state.profiles).map((c) => c.auth);
    expect(inUse()).toEqual(['oauth']);

    await store.connectKey('openai', 'sk-test');
    expect(store.state.keyStatus.openai).toMatchObject({ kind: 'connected' });
    expect(inUse()).toEqual(['api_key', 'oauth']);

    await store.useCredential('openai-codex', 'oauth');
    expect(inUse()).toEqual(['oauth', 'api_key']);
    expect(store.state.profiles.find((p) => p.name === 'openai')).toMatchObject({ provider: 'openai-codex', model: 'gpt-5-codex' });
  });

  it('fails an empty model list with the retry text until the list is dropped', async () => {
    t.queue('listProviderModels', { reply: [] });
    const store = new ProviderStore(t.backend);
    await expect(store.modelsFor('openai')).rejects.toThrow(NO_MODELS);
    await expect(store.modelsFor('openai')).rejects.toThrow(NO_MODELS);
    const revision = store.state.modelRevision;
    store.invalidateModels('openai');
    expect(store.state.modelRevision).toBe(revision + 1);
    expect((await store.modelsFor('openai')).map((m) => m.id)).toEqual(['gpt-5', 'gpt-5-mini']);
  });
});

describe('loading', () => {
  it('drops a load overtaken by a reset or a later load', async () => {
    await t.standalone.setApiKey('anthropic', 'sk-ant');
    const store = new ProviderStore(t.backend);
    const release = t.hold('listProfiles');
    const late = store.load();
    store.reset();
    release();
    await late;
    expect(store.state.profiles).toEqual([]);

    const loads = t.defer('providerStatus');
    const older = store.load();
    const newer = store.load();
    loads.calls[1]!.pass();
    await newer;
    loads.calls[0]!.reject('stale failure');
    await older;
    expect(store.state.error).toBeNull();
    expect(store.state.profiles.map((p) => p.name)).toEqual(['anthropic']);
  });

  it('ends a sign-out as soon as the credentials are gone, before the reload answers', async () => {
    const store = new ProviderStore(t.backend);
    await store.connectKey('anthropic', 'sk-ant');
    expect(store.state.status.find((s) => s.provider === 'anthropic')?.key_present).toBe(true);
    const reload = t.defer('providerStatus');
    await store.signOut('anthropic');
    expect(reload.calls).toHaveLength(1);
    expect(store.state.status.find((s) => s.provider === 'anthropic')).toMatchObject({ key_present: false, oauth_connected: false });
    reload.calls[0]!.pass();
    await settle();
    expect(store.state.status.find((s) => s.provider === 'anthropic')?.key_present).toBe(false);
  });

  it('shows a failed command as the error', async () => {
    const store = new ProviderStore(t.backend);
    t.failing.providerStatus = 'Keyring unavailable';
    await store.load();
    expect(store.state.error).toBe('Keyring unavailable');
    t.failing.providerStatus = null;
    t.failing.signOut = 'sign-out failed';
    await store.signOut('anthropic');
    expect(store.state.error).toBe('sign-out failed');
  });
});
