import { describe, expect, it } from 'vitest';
import { backend, backendChoice, chooseBackend, CONNECTION_FAILED } from './backend';
import type { ScriptInterface } from './types';

const shell: ScriptInterface = {
  invoke: async () => null,
  listen: async () => () => undefined,
  homeDir: async () => '/home/ada',
};

describe('choosing the back end', () => {
  it.each([
    ['the shell object, served from quillo:', { __QUILLO__: shell, location: { protocol: 'quillo:' } }, 'native'],
    ['the shell object anywhere', { __QUILLO__: shell, location: { protocol: 'http:' } }, 'native'],
    ['no shell object, served from quillo:', { location: { protocol: 'quillo:' } }, 'unavailable'],
    ['a shell value that is no object, served from quillo:', { __QUILLO__: 'x', location: { protocol: 'quillo:' } }, 'unavailable'],
    ['no shell object, served over http', { location: { protocol: 'http:' } }, 'standalone'],
    ['no shell object, opened from a file', { location: { protocol: 'file:' } }, 'standalone'],
  ])('with %s gives the %s back end', (_case, scope, kind) => {
    expect(chooseBackend(scope).kind).toBe(kind);
  });

  it('inside Quillo without the bridge fails with the connection text, never the in-memory vault', () => {
    expect(chooseBackend({ location: { protocol: 'quillo:' } })).toEqual({
      kind: 'unavailable',
      message: 'Quillo could not connect to its document service. Restart Quillo.',
    });
    expect(CONNECTION_FAILED).toBe('Quillo could not connect to its document service. Restart Quillo.');
  });

  it('is made once per page; the stand-alone one is also reachable for tests as a global', async () => {
    expect(window.__QUILLO_STANDALONE__).toBeUndefined();
    const first = backendChoice();
    expect(first.kind).toBe('standalone');
    expect(backendChoice()).toBe(first);
    expect(backend()).toBe(window.__QUILLO_STANDALONE__);
    expect(await backend().openVault('~/Quillo')).toEqual([{ id: 'welcome.md', title: 'Welcome' }]);
  });
});
