import { describe, expect, it } from 'vitest';
import { scriptedBackend } from '../testing/scriptedBackend';
import { until } from '../testing/until';
import { PublishingPart, type ActiveDocument } from './part';

function setup() {
  const t = scriptedBackend();
  let active: ActiveDocument | null = { vaultPath: '~/Quillo', documentId: 'a.md' };
  const listeners = new Set<() => void>();
  const part = new PublishingPart({
    active: () => active,
    follow: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    create: ({ vaultPath, documentId }) => ({
      backend: t.backend,
      vaultPath,
      documentId,
      snapshot: () => Promise.reject(new Error('unused')),
      savedHash: () => null,
      dirty: () => false,
      flush: () => undefined,
    }),
  });
  const activate = (next: ActiveDocument | null) => {
    active = next;
    listeners.forEach((listener) => listener());
  };
  return { t, part, activate };
}

describe('the publishing part', () => {
  it('keeps one controller per vault and document, disposing it when another becomes active', () => {
    const { part, activate } = setup();
    const first = part.controller()!;
    expect(part.controller()).toBe(first);

    activate({ vaultPath: '~/Quillo', documentId: 'b.md' });
    expect(first.disposed).toBe(true);
    const second = part.controller()!;
    expect(second.documentId).toBe('b.md');

    activate({ vaultPath: '~/Other', documentId: 'b.md' });
    expect(second.disposed).toBe(true);
    activate(null);
    expect(part.controller()).toBeNull();
  });

  it('tells when the controller starts and stops being busy', async () => {
    const { t, part } = setup();
    let told = 0;
    part.subscribe(() => told++);
    const capabilities = t.defer('publishingCapabilities');
    const loading = part.controller()!.access.load();
    expect([part.busy(), told]).toEqual([true, 1]);
    await until(() => capabilities.calls.length === 1);
    capabilities.calls[0]!.reject({ code: 'NOT_CONNECTED', message: 'Not connected.' });
    await loading;
    expect([part.busy(), told]).toEqual([false, 2]);
  });
});
