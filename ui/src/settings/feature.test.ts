import { describe, expect, it } from 'vitest';
import { FrameStore } from '../shell/FrameStore';
import { paletteCommands } from '../shell/palette';
import { paletteEnvironment } from '../testing/palette';
import { scriptedBackend } from '../testing/scriptedBackend';
import { settingsFeature } from './feature';

describe('the settings feature in the palette', () => {
  it('adds "Configure agent providers…" after the review command, and it opens the settings', async () => {
    const { backend } = scriptedBackend();
    const frame = new FrameStore({ backend, insideShell: true, features: [settingsFeature(backend)] });
    const commands = paletteCommands(paletteEnvironment({ added: frame.paletteCommands }));
    const ids = commands.map((c) => c.id);
    expect(ids.slice(ids.indexOf('review'))).toEqual(['review', 'provider-settings', 'open-vault-folder']);
    const command = commands.find((c) => c.id === 'provider-settings')!;
    expect([command.label, command.hint ?? null, command.disabled ?? false]).toEqual(['Configure agent providers…', null, false]);
    await command.run();
    expect(frame.panels.isOpen('settings')).toBe(true);
  });
});
