import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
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
});

const catalog: AddonCatalog = {
  skills: [],
  extensions: [
    { id: 'word-count', name: 'Word count', description: 'Counts words.', load: { loaded: true, tools: ['word-count_count'] } },
    { id: 'quiet', name: 'Quiet', description: '', load: { loaded: true, tools: [] } },
    { id: 'broken', name: 'Broken', description: '', load: { loaded: false, error: 'broken on purpose' } },
    { id: 'fresh', name: 'Fresh', description: '', load: null },
  ],
  errors: [{ path: '/x/extensions/deep', message: 'Invalid manifest: JSON nested too deeply' }],
  skills_dir: '/x/skills',
  extensions_dir: '/x/extensions',
};

describe('AddonsSection', () => {
  it('shows each extension as it loaded at the last prompt, and that changes need no restart', async () => {
    const store = { listAddons: async () => catalog, openAddonsFolder: async () => null } as unknown as ProviderStore;
    await act(async () => render(<AddonsSection store={store} />, root));
    // The list loads once the section shows.
    await act(async () => {});
    const lines = [...root.querySelectorAll('.settings-addon-list li')].map((item) => item.textContent);
    expect(lines).toEqual([
      'Word count Counts words.Loaded at the last prompt · tools: word-count_count',
      'QuietLoaded at the last prompt · no tools',
      'BrokenNot loaded at the last prompt: broken on purpose',
      'FreshLoads at your next prompt',
    ]);
    expect(root.querySelector('.settings-addon-list li:nth-child(3) .settings-error-text')).not.toBeNull();
    expect(root.textContent).toContain('Changes take effect at your next prompt; no restart is needed.');
    expect(root.textContent).not.toContain('restart Quillo');
    expect(root.textContent).toContain('/x/extensions/deep: Invalid manifest: JSON nested too deeply');
  });
});
