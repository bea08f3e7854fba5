// The settings as a feature of the frame: the provider connections, the settings drawer,
// its key, its palette command and its toggle at the end of the top bar.
import { platformText } from '../lib/platformWords';
import type { FrameFeature, FrameApi } from '../frame/api';
import { Icon } from '../lib/icons';
import { PanelToggle } from '../frame/PanelToggle';
import { bindingsOf, type ShortcutRow } from '../frame/shortcuts';
import { PROVIDERS, ProviderStore, type ProviderBackend } from './ProviderStore';
import { SettingsDrawer } from './SettingsDrawer';

export const SETTINGS_SHORTCUTS: readonly ShortcutRow<'open-settings'>[] = [
  { key: ',', primary: true, action: 'open-settings', idleOnly: true },
];

export function settingsFeature(backend: ProviderBackend): FrameFeature {
  return (frame) => {
    const providers = new ProviderStore(backend);
    frame.share(PROVIDERS, providers);
    // Entering the augmented mode loads the provider connections.
    frame.onModeSet((mode) => {
      if (mode === 'augmented') void providers.load();
    });
    frame.addPanel({
      id: 'settings',
      closesDialogs: true,
      closes: ['publishing'],
      view: ({ frame }) => <SettingsDrawer frame={frame} store={providers} />,
    });
    frame.keys.bind(bindingsOf(SETTINGS_SHORTCUTS, { 'open-settings': () => frame.panels.open('settings') }));
    frame.addPaletteCommand({
      id: 'provider-settings',
      label: 'Configure agent providers…',
      run: () => frame.panels.open('settings'),
    });
    frame.addView('bar-end', SettingsToggle);
  };
}

function SettingsToggle({ frame }: { frame: FrameApi }) {
  return (
    <PanelToggle frame={frame} panel="settings" class="icon-button" label="Settings" title={platformText('Settings (⌘,)')}>
      <Icon name="gear" />
    </PanelToggle>
  );
}
