import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ModelInfoDto, ProfileDto } from '../backend/types';
import { MODEL_NOT_SAVED, ModelPicker, MODELS_FAILED, NO_CONNECTION, SOME_MODELS_FAILED } from './ModelPicker';
import { ProviderStore, type ProviderBackend } from '../settings/ProviderStore';

const profile = (name: string, provider: string, connected: boolean, is_default = false): ProfileDto => ({
  name,
  provider,
  model: `${provider}-default`,
  auth: 'api_key',
  is_default,
  connected,
});
const model = (id: string): ModelInfoDto => ({ id, name: id.toUpperCase(), context_window: 1000 });

let root: HTMLElement;

beforeEach(() => {
  root = document.body.appendChild(document.createElement('div'));
});

afterEach(() => {
  render(null, root);
  root.remove();
});

const settle = () => act(async () => new Promise<void>((resolve) => setTimeout(resolve, 0)));
const chip = () => root.querySelector<HTMLButtonElement>('.model-chip')!;
const alerts = () => [...root.querySelectorAll('[role="alert"]')].map((alert) => alert.textContent);
const options = () => [...root.querySelectorAll('.model-option')].map((option) => option.textContent);

function backendWith(profiles: () => Promise<ProfileDto[]>, models: (provider: string) => Promise<ModelInfoDto[]>) {
  const calls = {
    listProfiles: vi.fn(profiles),
    providerStatus: vi.fn(async () => []),
    listProviderModels: vi.fn(models),
  };
  return { ...calls, store: new ProviderStore(calls as unknown as ProviderBackend) };
}

async function show(source: ProviderStore, onChange = vi.fn(async () => undefined), props: { profileName?: string; model?: string } = {}) {
  act(() => render(<ModelPicker source={source} onChange={onChange} {...props} />, root));
  await settle();
  return onChange;
}

async function open(): Promise<void> {
  act(() => chip().click());
  await settle();
}

describe('the model picker', () => {
  it.each([
    ['the profiles cannot be listed', () => Promise.reject(new Error('offline')), [MODELS_FAILED], []],
    ['no profile is connected', async () => [profile('openai', 'openai', false)], [], []],
    [
      'one connected provider fails',
      async () => [profile('anthropic', 'anthropic', true, true), profile('openai', 'openai', true)],
      [SOME_MODELS_FAILED],
      // The default profile's model first, though the provider does not list it.
      ['anthropic-default', 'A-1'],
    ],
  ])('tells when %s', async (_case, profiles, expectedAlerts, expectedOptions) => {
    const backend = backendWith(profiles, async (provider) => (provider === 'openai' ? [] : [model('a-1')]));
    await show(backend.store);
    await open();
    expect(alerts()).toEqual(expectedAlerts);
    expect(options()).toEqual(expectedOptions);
    expect(root.querySelector('.model-list-note')?.textContent ?? null).toBe(expectedAlerts.length === 0 ? NO_CONNECTION : null);
  });

  it('shows the default pair, keeps model lists between openings, and asks again on Retry', async () => {
    const backend = backendWith(
      async () => [profile('anthropic', 'anthropic', true, true), profile('openai', 'openai', true)],
      async (provider) => {
        if (provider === 'openai') throw new Error('rejected');
        return [model('anthropic-default'), model('a-2')];
      },
    );
    const onChange = await show(backend.store);
    expect(chip().textContent).toBe('anthropic-default');
    expect(chip().title).toBe('anthropic · anthropic-default');
    await open();
    expect(chip().textContent).toBe('ANTHROPIC-DEFAULT');
    expect(root.querySelector('.model-option.is-current')?.textContent).toBe('ANTHROPIC-DEFAULT');
    await open();
    await open();
    expect(backend.listProviderModels).toHaveBeenCalledTimes(2);

    act(() => [...root.querySelectorAll<HTMLButtonElement>('.model-list button')].find((b) => b.textContent === 'Retry')!.click());
    await settle();
    expect(backend.listProviderModels).toHaveBeenCalledTimes(4);

    act(() => [...root.querySelectorAll<HTMLButtonElement>('.model-option')][1]!.click());
    await settle();
    expect(onChange).toHaveBeenCalledWith('anthropic', 'a-2');
    expect(root.querySelector('.model-list')).toBeNull();
  });

  it('names the profile\'s model as soon as the profiles are read, before the account status answers', async () => {
    const backend = backendWith(async () => [profile('anthropic', 'anthropic', true, true)], async () => [model('a-1')]);
    let answer: (status: []) => void = () => undefined;
    backend.providerStatus.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    await show(backend.store);
    expect(chip().textContent).toBe('anthropic-default');
    answer([]);
    await settle();
  });

  it('keeps the list open with the failure when the choice is not saved', async () => {
    const backend = backendWith(async () => [profile('anthropic', 'anthropic', true, true)], async () => [model('a-1')]);
    const onChange = vi.fn(async () => {
      throw new Error('disk full');
    });
    await show(backend.store, onChange, { profileName: 'anthropic', model: 'gone-model' });
    expect(chip().textContent).toBe('gone-model');
    await open();
    // The frame's model, which the provider no longer lists, comes first as the current one.
    expect(options()).toEqual(['gone-model', 'A-1']);
    expect(root.querySelector('.model-option.is-current')?.textContent).toBe('gone-model');
    act(() => [...root.querySelectorAll<HTMLButtonElement>('.model-option')][1]!.click());
    await settle();
    expect(alerts()).toEqual([MODEL_NOT_SAVED]);
    expect(root.querySelector('.model-list')).not.toBeNull();
  });
});
