import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AddonCatalog } from '../backend/areas/agents';
import { AddonsSection } from './AddonsSection';
import type { ProviderStore } from './ProviderStore';

let root: HTMLElement;

beforeEach(() => {
  root = document.body.appendChild(document.createElement('div'));
});

afterEach(() => {
  render(null, root);
  root.remove();
  vi.useRealTimers();
});

const catalog: AddonCatalog = {
  skills: [],
  extensions: [
    { id: 'word-count', name: 'Word count', description: 'Counts words.', load: { loaded: true, tools: ['word-count_count'] } },
    { id: 'quiet', name: 'Quiet', description: '', load: { loaded: true, tools: [] } },
    { id: 'broken', name: 'Broken', description: '', load: { loaded: false, error: 'broken on purpose' } },
    { id: 'slow', name: 'Slow', description: '', load: { loaded: false, error: 'loading took too long' } },
    { id: 'fresh', name: 'Fresh', description: '', load: null },
  ],
  errors: [{ path: '/x/extensions/deep', message: 'Invalid manifest: JSON nested too deeply' }],
  skills_dir: '/x/skills',
  extensions_dir: '/x/extensions',
};

function lines(): (string | null)[] {
  return [...root.querySelectorAll('.settings-addon-list li')].map((item) => item.textContent);
}

describe('AddonsSection', () => {
  it('shows each extension as its runner knows it, and that changes need no restart', async () => {
    const store = { listAddons: async () => catalog, openAddonsFolder: async () => null } as unknown as ProviderStore;
    await act(async () => render(<AddonsSection store={store} />, root));
    // The list loads once the section shows.
    await act(async () => {});
    expect(lines()).toEqual([
      'Word count Counts words.Loaded · tools: word-count_count',
      'QuietLoaded · no tools',
      'BrokenNot loaded: broken on purpose',
      'SlowNot loaded: loading took too long',
      'FreshNot loaded yet',
    ]);
    expect(root.querySelector('.settings-addon-list li:nth-child(3) .settings-error-text')).not.toBeNull();
    expect(root.textContent).toContain('Changes take effect at your next prompt; no restart is needed.');
    expect(root.textContent).not.toContain('restart Quillo');
    expect(root.textContent).toContain('/x/extensions/deep: Invalid manifest: JSON nested too deeply');
  });

  it('reads the list again while an extension is loading, until it has settled', async () => {
    vi.useFakeTimers();
    const loading: AddonCatalog = {
      ...catalog,
      extensions: [{ id: 'word-count', name: 'Word count', description: '', load: { loaded: false, loading: true } }],
    };
    const loaded: AddonCatalog = {
      ...catalog,
      extensions: [{ id: 'word-count', name: 'Word count', description: '', load: { loaded: true, tools: ['word-count_count'] } }],
    };
    const listAddons = vi.fn().mockResolvedValueOnce(loading).mockResolvedValueOnce(loading).mockResolvedValue(loaded);
    const store = { listAddons, openAddonsFolder: async () => null } as unknown as ProviderStore;
    await act(async () => render(<AddonsSection store={store} />, root));
    await act(async () => {});
    expect(lines()).toEqual(['Word countLoading…']);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(lines()).toEqual(['Word countLoading…']);
    // Read quietly: no progress line while the states are read again.
    expect(root.textContent).not.toContain('Refreshing skills and extensions…');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(lines()).toEqual(['Word countLoaded · tools: word-count_count']);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000);
    });
    expect(listAddons).toHaveBeenCalledTimes(3);
  });
});
