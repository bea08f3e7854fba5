import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { STORAGE_KEYS } from '../lib/storage';
import { settingsFeature } from '../settings/feature';
import { FrameStore } from '../shell/FrameStore';
import { scriptedBackend, type ScriptedBackend } from '../testing/scriptedBackend';
import { websiteFeature } from './feature';
import { readWebsiteEditorEnabled, WEBSITE_NOTICE, WEBSITE_STILL_ON, WebsiteSwitch } from './switch';
import { STILL_CHANGING } from './work';

let t: ScriptedBackend;
let frame: FrameStore;
let website: WebsiteSwitch;
let stop: () => void;

// A frame with the Website Editor on, whose workspace page saves as the test says.
function start(flush: () => Promise<boolean>): void {
  localStorage.setItem(STORAGE_KEYS.websiteEditorEnabled, 'true');
  website = new WebsiteSwitch();
  frame = new FrameStore({
    backend: t.backend,
    features: [settingsFeature(t.backend), websiteFeature(t.backend, website)],
    insideShell: true,
  });
  stop = frame.start(window);
  frame.provide({ instead: { ...frame.parts.instead, flush } });
}

async function openSample(): Promise<void> {
  await frame.controller.openVault('~/Quillo');
  await frame.files.openDocument('welcome.md');
  expect(frame.controller.session?.id).toBe('welcome.md');
}

beforeEach(() => {
  localStorage.clear();
  t = scriptedBackend();
});

afterEach(() => stop?.());

describe('the Website Editor', () => {
  it('stays on while the open page cannot be saved', async () => {
    let saves = false;
    start(async () => saves);
    await openSample();
    await website.enter(frame);
    expect(website.state.website).toBe(true);
    expect(frame.files.activeDocumentId()).toBeNull();
    await website.setEnabled(frame, false);
    expect(website.state).toMatchObject({ websiteEnabled: true, website: true, error: WEBSITE_STILL_ON });
    expect(localStorage.getItem(STORAGE_KEYS.websiteEditorEnabled)).toBe('true');
    // Document commands are the workspace's business meanwhile.
    expect(frame.files.beginFileAction()).toBe(false);
    expect(frame.notices.state.note).toBe(WEBSITE_NOTICE);

    saves = true;
    await website.setEnabled(frame, false);
    expect(website.state).toMatchObject({ websiteEnabled: false, website: false, error: null });
    expect(frame.notices.state.note).toBeNull();
    expect(localStorage.getItem(STORAGE_KEYS.websiteEditorEnabled)).toBe('false');
    expect(frame.files.activeDocumentId()).toBe('welcome.md');
  });

  it('lets the window close only once the open page saves', async () => {
    let saves = false;
    start(async () => saves);
    await openSample();
    await website.enter(frame);
    await frame.controller.requestClose();
    expect(frame.controller.state.closeFailure).toBe(STILL_CHANGING);
    expect(t.standalone.closeAcks()).toBe(0);
    saves = true;
    await frame.controller.requestClose();
    expect(frame.controller.state.closeFailure).toBeNull();
    expect(t.standalone.closeAcks()).toBe(1);
  });

  it('is entered only with an open vault, and left only when the page saves', async () => {
    let saves = true;
    start(async () => saves);
    await website.enter(frame);
    expect(website.state.website).toBe(false);
    await openSample();
    frame.panels.open('palette');
    frame.panels.open('settings');
    await website.enter(frame);
    expect(website.state.website).toBe(true);
    expect(frame.panels.state.open).toEqual(['settings']);
    saves = false;
    await frame.setMode('write');
    expect(website.state.website).toBe(true);
    saves = true;
    await frame.setMode('augmented');
    expect(website.state.website).toBe(false);
    expect(frame.modes.current).toBe('augmented');
  });

  it.each([
    ['true', true],
    ['false', false],
    ['TRUE', false],
    ['1', false],
  ])('reads the switch %s as %s', (text, on) => {
    localStorage.setItem(STORAGE_KEYS.websiteEditorEnabled, text);
    expect(readWebsiteEditorEnabled()).toBe(on);
  });

  it('reads no switch as off', () => {
    expect(readWebsiteEditorEnabled()).toBe(false);
  });
});
