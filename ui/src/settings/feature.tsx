// The settings as a feature of the frame: the provider connections, the settings drawer
// and its key.
import type { FrameFeature } from '../shell/FrameStore';
import { bindingsOf, type ShortcutRow } from '../shell/shortcuts';
import { ProviderStore, type ProviderBackend } from './ProviderStore';
import { SettingsDrawer } from './SettingsDrawer';

export const SETTINGS_SHORTCUTS: readonly ShortcutRow<'open-settings'>[] = [
  { key: ',', primary: true, action: 'open-settings', idleOnly: true },
];

export function settingsFeature(backend: ProviderBackend): FrameFeature {
  return (frame) => {
    const providers = new ProviderStore(backend);
    // Entering the augmented mode loads the provider connections.
    frame.provide({ providers, loadProviders: () => void providers.load() });
    frame.addPanel({
      id: 'settings',
      closesDialogs: true,
      closes: ['publishing'],
      view: ({ frame }) => <SettingsDrawer frame={frame} store={providers} />,
    });
    frame.keys.bind(bindingsOf(SETTINGS_SHORTCUTS, { 'open-settings': () => frame.panels.open('settings') }));
  };
}
