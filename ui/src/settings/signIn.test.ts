import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { StreamEvent } from '../backend/types';
import { scriptedBackend, type ScriptedBackend } from '../testing/scriptedBackend';
import { ProviderStore } from './ProviderStore';
import { GOOGLE_SAVED } from './signIn';
import { AUTH_SESSION, UNSAFE_LINK } from './providers';

const settle = () => vi.runAllTimersAsync();

let t: ScriptedBackend;

beforeEach(() => {
  vi.useFakeTimers();
  t = scriptedBackend();
});
afterEach(() => vi.useRealTimers());

// A back end whose sign-in events the test sends itself; every handler ever subscribed
// keeps hearing them, as a late delivery would.
function withStream() {
  const handlers: ((event: StreamEvent) => void)[] = [];
  t = scriptedBackend({
    onAgentStream: async (handler) => {
      handlers.push(handler);
      return () => undefined;
    },
  });
  return {
    store: new ProviderStore(t.backend),
    emit: (kind: string, data: unknown = '', session_id = AUTH_SESSION) => {
      const text = typeof data === 'string' ? data : JSON.stringify(data);
      for (const handler of [...handlers]) handler({ session_id, kind, data: text });
    },
    handlers,
  };
}

describe('sign-in flows', () => {
  it('follows the sign-in events of the current flow', async () => {
    const { store, emit } = withStream();
    await store.signIn.start('anthropic');
    expect(store.state.authFlow?.step).toBe('opening');

    emit('auth_url', { url: 'https://claude.example/login', instructions: 'Paste the code' });
    expect(store.state.authFlow?.browser).toEqual({ url: 'https://claude.example/login', instructions: 'Paste the code', opened: false });
    // A plain http address is refused; the earlier safe one stays usable.
    emit('auth_url', { url: 'http://claude.example/login' });
    expect(store.state.error).toBe(UNSAFE_LINK);
    expect(store.state.authFlow?.browser?.url).toBe('https://claude.example/login');
    await store.signIn.openBrowser();
    expect(t.standalone.openedUrls()).toEqual(['https://claude.example/login']);
    expect(store.state.authFlow?.browser?.opened).toBe(true);

    emit('auth_code', { verificationUri: 'https://device.example/', userCode: 'ABCD-1234' });
    expect(store.state.authFlow).toMatchObject({ step: 'code', userCode: 'ABCD-1234', browser: { url: 'https://device.example/' } });
    emit('auth_prompt', { message: 'Pick', options: [{ id: 'max', label: 'Claude Max' }, { id: 'console' }, 'junk'] });
    expect(store.state.authFlow).toMatchObject({
      step: 'prompt',
      message: 'Pick',
      options: [
        { id: 'max', label: 'Claude Max' },
        { id: 'console', label: 'console' },
      ],
    });
    emit('auth_prompt', { message: 'Code', placeholder: 'code#state' });
    expect(store.state.authFlow).toMatchObject({ message: 'Code', placeholder: 'code#state', options: null });
    emit('auth_prompt', 'not json');
    expect(store.state.authFlow).toMatchObject({ step: 'prompt', message: null, options: null });
    emit('auth_progress', 'Exchanging the code…');
    expect(store.state.authFlow?.progress).toBe('Exchanging the code…');

    const before = store.state;
    emit('auth_error', 'boom', 'another-session');
    expect(store.state).toBe(before);

    emit('auth_error', 'The sign-in timed out.');
    expect(store.state).toMatchObject({
      authFlow: null,
      error: 'The sign-in timed out.',
      authError: { provider: 'anthropic', message: 'The sign-in timed out.' },
    });
  });

  it('drops the events of a replaced flow and cancels it first', async () => {
    const { store, emit, handlers } = withStream();
    await store.signIn.start('anthropic');
    const first = handlers[0]!;
    await store.signIn.start('openai-codex');
    expect(t.callsOf('authCancel')).toHaveLength(1);
    first({ session_id: AUTH_SESSION, kind: 'auth_error', data: 'late' });
    first({ session_id: AUTH_SESSION, kind: 'auth_code', data: JSON.stringify({ userCode: 'OLD' }) });
    expect(store.state.authFlow).toMatchObject({ provider: 'openai-codex', step: 'opening', userCode: null });
    expect(store.state.error).toBeNull();

    // Cancelling ends the flow on the back end; its later events change nothing.
    await store.signIn.cancel();
    emit('auth_url', { url: 'https://late.example/' });
    expect(store.state.authFlow).toBeNull();
    expect(t.callsOf('authCancel')).toHaveLength(2);
  });

  it('reports a refused start as the sign-in error', async () => {
    const store = new ProviderStore(t.backend);
    await store.signIn.start('openai');
    expect(store.state).toMatchObject({
      authFlow: null,
      error: 'openai connects with an API key, not an account',
      authError: { provider: 'openai' },
    });
  });

  it('sends no blank project id', async () => {
    const store = new ProviderStore(t.backend);
    await store.signIn.start('google-gemini-cli', '   ');
    await store.signIn.start('google-gemini-cli', null);
    await store.signIn.start('google-gemini-cli', ' acme-prj ');
    expect(t.argsOf('authStart')).toEqual([
      ['google-gemini-cli', undefined],
      ['google-gemini-cli', undefined],
      ['google-gemini-cli', 'acme-prj'],
    ]);
  });

  it('finishes an account sign-in by profiling its first model', async () => {
    t.standalone.scriptAuth([{ kind: 'auth_done', data: 'anthropic' }]);
    const store = new ProviderStore(t.backend);
    await store.signIn.start('anthropic');
    await settle();
    expect(store.state.authFlow).toBeNull();
    expect(store.state.profiles).toMatchObject([{ name: 'anthropic', provider: 'anthropic', model: 'claude-sonnet-4-5', auth: 'oauth' }]);
    expect(store.state.status.find((s) => s.provider === 'anthropic')?.oauth_connected).toBe(true);
  });

  it('leaves a failed Google model list as the Google sign-in error', async () => {
    t.standalone.scriptAuth([{ kind: 'auth_done', data: 'google-gemini-cli' }]);
    t.standalone.scriptModels('google-gemini-cli', 'Code Assist is not enabled for this project.');
    const store = new ProviderStore(t.backend);
    const progress: (string | null)[] = [];
    store.subscribe((s) => progress.push(s.authFlow?.progress ?? null));
    await store.signIn.start('google-gemini-cli');
    await settle();
    expect(progress).toContain(GOOGLE_SAVED);
    expect(store.state).toMatchObject({
      authFlow: null,
      error: 'Code Assist is not enabled for this project.',
      authError: { provider: 'google-gemini-cli', message: 'Code Assist is not enabled for this project.' },
    });
    // The failed list stays cached for the card until it is dropped.
    await expect(store.cachedModelsFor('google-gemini-cli')).rejects.toBe('Code Assist is not enabled for this project.');
  });
});
