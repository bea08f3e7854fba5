import { render } from 'preact';
import { act } from 'preact/test-utils';
import { describe, expect, it } from 'vitest';
import type { FrameApi } from '../frame/api';
import { screenRoot } from '../testing/screenRoot';
import { scriptedBackend } from '../testing/scriptedBackend';
import { until } from '../testing/until';
import { ProviderStore } from './ProviderStore';
import { SettingsDrawer } from './SettingsDrawer';

const root = screenRoot();
const frame = { views: () => [], panels: { close: () => undefined } } as unknown as FrameApi;

const card = (id = 'anthropic') => root().querySelector<HTMLElement>(`section[aria-labelledby="settings-card-${id}"]`)!;
const buttons = (id?: string) =>
  [...card(id).querySelectorAll<HTMLButtonElement>('.settings-actions button')].map((b) => `${b.textContent}${b.disabled ? ' (disabled)' : ''}`);
const press = (text: string) =>
  act(() => [...card().querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === text)!.click());

describe('the settings drawer', () => {
  it('acts on the connections it shows while it loads them again, and frees the card once signed out', async () => {
    const t = scriptedBackend();
    await t.standalone.setApiKey('anthropic', 'sk-ant');
    const store = new ProviderStore(t.backend);
    await store.load();
    // The drawer's own load, and the one after the sign-out, wait for the account tools.
    const loads = t.defer('providerStatus');
    await act(() => render(<SettingsDrawer frame={frame} store={store} />, root()));
    expect(root().textContent).toContain('Loading provider settings…');
    expect(card().querySelector('.settings-status')!.textContent).toBe('Connected · API key');
    expect(buttons()).toEqual(['Sign in with account', 'Change key', 'Sign out']);
    expect(buttons('google')).not.toContainEqual(expect.stringContaining('(disabled)'));

    await press('Sign out');
    await until(() => loads.calls.length === 2);
    await act(async () => {});
    expect(card().querySelector('.settings-status')!.textContent).toBe('Not connected');
    expect(card().textContent).not.toContain('Signing out of Anthropic…');
    expect(buttons()).toEqual(['Sign in with account', 'Use API key']);
    expect(t.calls.filter((call) => call.op === 'signOut').map((call) => call.args)).toEqual([['anthropic']]);
    loads.calls.forEach((call) => call.pass());
  });

  it('holds its own buttons while its action runs, so a second click does not go through', async () => {
    const t = scriptedBackend();
    await t.standalone.setApiKey('anthropic', 'sk-ant');
    const store = new ProviderStore(t.backend);
    await store.load();
    await act(() => render(<SettingsDrawer frame={frame} store={store} />, root()));
    const signOuts = t.defer('signOut');
    await press('Sign out');
    await until(() => signOuts.calls.length === 1);
    await act(async () => {});
    expect(card().textContent).toContain('Signing out of Anthropic…');
    expect(buttons()).toEqual(['Sign in with account (disabled)', 'Change key (disabled)', 'Sign out (disabled)']);
    await press('Sign out');
    await press('Sign in with account');
    expect(t.callsOf('signOut', 'authStart')).toHaveLength(1);
    signOuts.calls[0]!.pass();
    await until(() => card().querySelector('.settings-status')!.textContent === 'Not connected');
  });
});
