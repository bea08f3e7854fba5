import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DocumentLocation } from '../backend/types';
import { FILE_ACTION_RUNNING } from '../document';
import { STILL_CHANGING } from '../website/work';
import type { CanvasRegistry } from '../canvas/CanvasRegistry';
import { scriptedBackend, type ScriptedBackend } from '../testing/scriptedBackend';
import { STORAGE_KEYS } from '../lib/storage';
import { CANVAS_WORK_RUNNING } from './fileActions';
import { appFeatures, type AppBackend } from './features';
import { FrameStore, type FrameOptions } from './FrameStore';
import type { FrameFeature } from '../frame/api';
import type { FrameParts } from '../frame/parts';

let t: ScriptedBackend;
let frame: FrameStore;
let stop: () => void;
// What the native dialog answers next.
let chosen: (create: boolean) => Promise<DocumentLocation | null>;
// Folders that cannot be opened as vaults.
let broken: Set<string>;

function makeFrame(options: Partial<FrameOptions> = {}, backend: Partial<AppBackend> = {}): FrameStore {
  const base = t.backend;
  const frameBackend: AppBackend = {
    ...base,
    openVault: (path: string) => (broken.has(path) ? Promise.reject(`Cannot open ${path}`) : base.openVault(path)),
    chooseDocument: (create: boolean) => chosen(create),
    ...backend,
  };
  return new FrameStore({
    backend: frameBackend,
    features: appFeatures(frameBackend),
    insideShell: true,
    homeDir: async () => '/home/ada/',
    ...options,
  });
}

function start(options?: Partial<FrameOptions>, backend?: Partial<AppBackend>): void {
  frame = makeFrame(options, backend);
  stop = frame.start(window);
}

const active = () => frame.controller.session?.id ?? null;
const notice = () => frame.controller.state.notice;
const vaultPath = () => frame.controller.vault.path;
const canvasOf = () => frame.parts.canvas as CanvasRegistry;
const review = () => frame.parts.review!.store;

async function openSample(): Promise<void> {
  await t.standalone.writeDoc('notes.md', '# Notes\n');
  await frame.controller.openVault('~/Quillo');
  await frame.files.openDocument('welcome.md');
  expect(active()).toBe('welcome.md');
}

function key(init: KeyboardEventInit): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { cancelable: true, bubbles: true, ...init });
  window.dispatchEvent(event);
  return event;
}

beforeEach(() => {
  localStorage.clear();
  t = scriptedBackend();
  broken = new Set();
  chosen = async () => null;
  start();
});

afterEach(() => {
  stop();
});

describe('start', () => {
  it('reopens the remembered vault and document, and shows the first launch without one', async () => {
    expect(active()).toBeNull();
    stop();
    await t.standalone.writeDoc('notes.md', '# Notes\n');
    localStorage.setItem(STORAGE_KEYS.lastVault, '/home/ada/Notes');
    localStorage.setItem(STORAGE_KEYS.lastDoc, 'notes.md');
    start();
    await vi.waitFor(() => expect(active()).toBe('notes.md'));
    expect(vaultPath()).toBe('/home/ada/Notes');
  });
});

describe('New and Open through the dialog', () => {
  it('opens a document of the open vault without switching vaults', async () => {
    await openSample();
    const openVault = vi.spyOn(t.backend, 'openVault');
    chosen = async (create) => (create ? { folder: '/home/ada/Quillo/', id: 'notes.md' } : null);
    await frame.files.requestNew();
    expect(active()).toBe('notes.md');
    expect(vaultPath()).toBe('~/Quillo');
    // Only the list was read again.
    expect(openVault.mock.calls).toEqual([['~/Quillo']]);
    expect(frame.controller.state.fileAction).toBe(false);
  });

  it('switches to the chosen folder as the vault and remembers it', async () => {
    await openSample();
    await t.standalone.writeDoc('ideas/idea.md', '# Idea\n');
    chosen = async () => ({ folder: '/home/ada/Notes', id: 'ideas/idea.md' });
    await frame.files.requestOpen({ force: true });
    expect(active()).toBe('ideas/idea.md');
    expect(vaultPath()).toBe('/home/ada/Notes');
    expect(localStorage.getItem(STORAGE_KEYS.lastVault)).toBe('/home/ada/Notes');
    expect(localStorage.getItem(STORAGE_KEYS.lastDoc)).toBe('ideas/idea.md');
    expect(notice()).toBeNull();
  });

  it('goes back to the previous vault and document when the switch fails', async () => {
    await openSample();
    chosen = async () => ({ folder: '/home/ada/Notes', id: 'missing.md' });
    await frame.files.requestOpen({ force: true });
    expect(active()).toBe('welcome.md');
    expect(vaultPath()).toBe('~/Quillo');
    expect(notice()).toBe('Could not open document: document not found: missing.md');
    expect(localStorage.getItem(STORAGE_KEYS.lastVault)).toBe('~/Quillo');

    broken.add('/media/usb');
    chosen = async () => ({ folder: '/media/usb', id: 'a.md' });
    await frame.files.requestNew();
    expect(active()).toBe('welcome.md');
    expect(notice()).toBe('Could not create document: Cannot open /media/usb');
  });

  it('says so when the previous vault cannot be restored either', async () => {
    await openSample();
    chosen = async () => ({ folder: '/media/usb', id: 'a.md' });
    broken.add('/media/usb');
    broken.add('~/Quillo');
    await frame.files.requestOpen({ force: true });
    expect(notice()).toBe(
      'Could not restore ~/Quillo: Cannot open ~/Quillo. Your document was saved before switching.',
    );
    expect(frame.controller.state.fileAction).toBe(false);
  });

  it('keeps the current document when the dialog fails, is cancelled, or it cannot be saved', async () => {
    await openSample();
    chosen = () => Promise.reject('The dialog could not be shown');
    await frame.files.requestOpen({ force: true });
    expect(active()).toBe('welcome.md');
    expect(notice()).toBe('Could not open document: The dialog could not be shown');

    frame.controller.dismissNotice();
    chosen = async () => null;
    await frame.files.requestNew();
    expect(notice()).toBeNull();

    const ask = vi.fn(async () => ({ folder: '/home/ada/Notes', id: 'notes.md' }));
    chosen = ask;
    frame.controller.session!.edit('# Welcome\n\nchanged\n');
    t.failing.writeDoc = 'disk full';
    await frame.files.requestNew();
    expect(ask).not.toHaveBeenCalled();
    expect(notice()).toBe('Could not save welcome.md: disk full');
    expect(active()).toBe('welcome.md');
  });

  it('first offers the open choice; without the native dialog it says where dialogs are', async () => {
    await frame.files.requestOpen();
    expect(frame.panels.dialog).toBe('open-choice');
    stop();
    start({}, { chooseDocument: undefined });
    await frame.files.requestNew();
    expect(notice()).toBe('File dialogs are available in the Quillo desktop app.');
  });

  it('is ignored during a file action and refused while canvas work runs', async () => {
    const ask = vi.fn(async () => null);
    chosen = ask;
    frame.controller.setFileAction(true);
    await frame.files.requestNew();
    expect(ask).not.toHaveBeenCalled();
    expect(frame.files.beginFileAction()).toBe(false);
    expect(notice()).toBe(FILE_ACTION_RUNNING);
    frame.controller.setFileAction(false);

    // A frame being written to the vault is canvas work.
    await openSample();
    const writes = t.defer('writeDoc');
    const creating = canvasOf().storeOf('welcome.md').create('idea');
    await vi.waitFor(() => expect(writes.calls).toHaveLength(1));
    expect(frame.parts.canvas.running()).toBe(true);
    await frame.files.requestNew();
    expect(ask).not.toHaveBeenCalled();
    expect(notice()).toBe(CANVAS_WORK_RUNNING);
    writes.calls[0]!.pass();
    await creating;
    expect(frame.parts.canvas.running()).toBe(false);
  });

  it('switches vaults only once the canvases have written their layouts', async () => {
    await openSample();
    const store = canvasOf().storeOf('welcome.md');
    const { id } = await store.create('');
    store.move(id, 1, 2);
    const writes = t.defer('stateWrite');
    const opened = t.callsOf('openVault').length;
    chosen = async () => ({ folder: '/home/ada/Notes', id: 'welcome.md' });
    const switching = frame.files.requestOpen({ force: true });
    // The flush writes the pending move; a move made meanwhile is written at disposal.
    await vi.waitFor(() => expect(writes.calls).toHaveLength(1));
    store.move(id, 3, 4);
    writes.calls[0]!.pass();
    await vi.waitFor(() => expect(writes.calls).toHaveLength(2));
    expect(t.callsOf('openVault')).toHaveLength(opened);
    expect(store.disposed).toBe(true);
    writes.calls[1]!.pass();
    await switching;
    expect(t.callsOf('openVault')).toHaveLength(opened + 1);
    expect(vaultPath()).toBe('/home/ada/Notes');
    expect(JSON.parse(writes.calls[1]!.args[1]).frames[0]).toMatchObject({ x: 3, y: 4 });
    expect(canvasOf().storeOf('welcome.md')).not.toBe(store);
  });

  it('hands a chosen Word file to the Word import', async () => {
    const importFile = vi.fn(async () => undefined);
    stop();
    start({ parts: { word: { enabled: () => true, run: async () => undefined, importFile } } });
    chosen = async () => ({ folder: '', id: '', word: { name: 'Report.docx', bytes: [80, 75] } });
    await frame.files.requestOpen({ force: true });
    expect(importFile).toHaveBeenCalledWith({ name: 'Report.docx', bytes: [80, 75] }, frame.files);
  });
});

describe('menus and keys', () => {
  it('turns the File menu events into New and the open choice', async () => {
    const handlers: ((create: boolean) => void)[] = [];
    stop();
    start({}, { onDocumentAction: async (handler) => (handlers.push(handler), () => undefined) });
    await vi.waitFor(() => expect(handlers).toHaveLength(1));
    const ask = vi.fn(async () => null);
    chosen = ask;
    handlers[0]!(false);
    expect(frame.panels.dialog).toBe('open-choice');
    handlers[0]!(true);
    await vi.waitFor(() => expect(ask).toHaveBeenCalledWith(true));
  });

  it('binds Ctrl keys, leaving New and Open to the menu inside the shell, and ignores Alt and Shift', async () => {
    const ask = vi.fn(async () => null);
    chosen = ask;
    expect(key({ key: 'k', ctrlKey: true }).defaultPrevented).toBe(true);
    expect(frame.panels.dialog).toBe('palette');
    key({ key: 'Escape' });
    expect(frame.panels.dialog).toBeNull();
    key({ key: 'k', ctrlKey: true, shiftKey: true });
    key({ key: 'k', metaKey: true });
    expect(frame.panels.dialog).toBeNull();
    expect(key({ key: 'n', ctrlKey: true }).defaultPrevented).toBe(false);
    expect(ask).not.toHaveBeenCalled();
    key({ key: '2', ctrlKey: true });
    await vi.waitFor(() => expect(frame.modes.current).toBe('augmented'));
    key({ key: ',', ctrlKey: true });
    expect(frame.panels.isOpen('settings')).toBe(true);

    stop();
    start({ insideShell: false });
    key({ key: 'o', ctrlKey: true });
    expect(frame.panels.dialog).toBe('open-choice');
  });

  it('takes its keys while the editor has focus, and leaves Escape to whatever handled it first', () => {
    const editor = document.body.appendChild(document.createElement('div'));
    editor.className = 'ProseMirror';
    editor.contentEditable = 'true';
    editor.tabIndex = 0;
    editor.focus();
    const pressIn = (init: KeyboardEventInit) => {
      const event = new KeyboardEvent('keydown', { cancelable: true, bubbles: true, ...init });
      editor.dispatchEvent(event);
      return event;
    };
    expect(pressIn({ key: 'k', ctrlKey: true }).defaultPrevented).toBe(true);
    expect(frame.panels.dialog).toBe('palette');
    // A menu inside the editor closes on Escape first; the palette stays.
    const handled = (event: KeyboardEvent) => event.preventDefault();
    editor.addEventListener('keydown', handled);
    pressIn({ key: 'Escape' });
    expect(frame.panels.dialog).toBe('palette');
    editor.removeEventListener('keydown', handled);
    pressIn({ key: 'Escape' });
    expect(frame.panels.dialog).toBeNull();
    editor.remove();
  });

  it('ignores the palette, settings and save keys while a file action runs', () => {
    frame.controller.setFileAction(true);
    key({ key: 'k', ctrlKey: true });
    key({ key: ',', ctrlKey: true });
    expect(frame.panels.state.open).toEqual([]);
  });
});

describe('panels and the top bar', () => {
  it('keeps one dialog open, and opening the settings closes the palette', () => {
    const panels = frame.panels;
    panels.open('palette');
    panels.open('open-choice');
    expect(panels.dialog).toBe('open-choice');
    panels.close('palette');
    expect(panels.dialog).toBe('open-choice');
    panels.open('palette');
    panels.open('settings');
    expect(panels.state.open).toEqual(['settings']);
    panels.toggle('publishing');
    expect(panels.state.open).toEqual(['publishing']);
    panels.toggle('context');
    expect(panels.state.open).toEqual(['context']);
    panels.open('settings');
    expect(panels.state.open).toEqual(['context', 'settings']);
  });

  it('closes the document panels when another document becomes active', async () => {
    await openSample();
    frame.panels.toggle('context');
    frame.panels.open('open-choice');
    await frame.files.openDocument('notes.md');
    expect(frame.panels.state.open).toEqual(['open-choice']);
  });

  it('reveals the top bar near the top edge and keeps it while the pointer stays within 44 px', async () => {
    expect(frame.topBarRevealed).toBe(false);
    frame.pointerMoved(20);
    expect(frame.topBarRevealed).toBe(false);
    frame.pointerMoved(8);
    expect(frame.topBarRevealed).toBe(true);
    frame.pointerMoved(44);
    expect(frame.topBarRevealed).toBe(true);
    frame.pointerMoved(45);
    expect(frame.topBarRevealed).toBe(false);
    frame.pointerMoved(30);
    expect(frame.topBarRevealed).toBe(false);
    await frame.setMode('augmented');
    expect(frame.topBarRevealed).toBe(true);
  });

  it('keeps the top bar while work a feature added is busy, and tells the features each mode chosen', async () => {
    let busy = false;
    const listeners = new Set<() => void>();
    const modes: string[] = [];
    const feature: FrameFeature = (frame) => {
      frame.keepTopBarFor({ busy: () => busy, subscribe: (listener) => (listeners.add(listener), () => listeners.delete(listener)) });
      frame.onModeSet((mode) => modes.push(mode));
    };
    const own = makeFrame({ features: [feature] });
    let told = 0;
    const unsubscribe = own.topBarWork.subscribe(() => told++);
    expect(own.topBarRevealed).toBe(false);
    busy = true;
    listeners.forEach((listener) => listener());
    expect(told).toBe(1);
    expect(own.topBarRevealed).toBe(true);
    unsubscribe();
    expect(listeners.size).toBe(0);
    await own.setMode('canvas');
    await own.setMode('augmented');
    await own.setMode('write');
    expect(modes).toEqual(['augmented', 'augmented', 'write']);
  });
});

describe('proposal review', () => {
  const listed = () => review().list.map((p) => p.old_text);
  const propose = (old_text: string, new_text: string) => t.standalone.propose({ doc_id: 'welcome.md', old_text, new_text });

  it('lists the proposals of the document that becomes active', async () => {
    propose('Fake', 'Real');
    await openSample();
    await vi.waitFor(() => expect(listed()).toEqual(['Fake']));
    expect(frame.files.pendingProposals()).toBe(1);
    await frame.files.openDocument('notes.md');
    await vi.waitFor(() => expect(review().state.docId).toBe('notes.md'));
    expect(listed()).toEqual([]);
  });

  it('saves what was typed before accepting, and accepts nothing while the document is in conflict', async () => {
    const applied: number[] = [];
    stop();
    start({}, { applyProposal: (id) => (applied.push(id), t.standalone.applyProposal(id)) });
    propose('Fake', 'Real');
    await openSample();
    const session = frame.controller.session!;
    // The editor still holds words it has not pushed yet.
    frame.controller.attachEditor({ flush: () => session.edit('# Welcome\n\nFake vault.\n\nMy newest words.\n') });
    await vi.waitFor(() => expect(listed()).toEqual(['Fake']));
    await review().accept(0);
    expect(t.textsOf('writeDoc')).toEqual(['# Welcome\n\nFake vault.\n\nMy newest words.\n']);
    expect(applied).toEqual([0]);
    expect(await t.disk('welcome.md')).toBe('# Welcome\n\nReal vault.\n\nMy newest words.\n');

    propose('Real', 'Sample');
    await review().refresh('welcome.md');
    frame.controller.attachEditor(null);
    await vi.waitFor(() => expect(session.buffer).toContain('Real vault.'));
    session.edit('# Welcome\n\nReal vault, edited.\n');
    await t.outside('welcome.md', '# Elsewhere\n\nReal vault.\n');
    await vi.waitFor(() => expect(session.conflict).toBe(true));
    await review().acceptAll();
    expect(notice()).toBe('welcome.md changed on disk — choose Reload or Keep mine before saving.');
    expect(applied).toEqual([0]);
    expect(listed()).toEqual(['Real']);
  });

  it('shows marks in the write mode, or after "Review proposed edits", and tells the editor when they change', async () => {
    propose('Fake', 'Real');
    await openSample();
    const shown = () => frame.parts.review!.marks.visibleProposals().map((p) => p.old_text);
    await vi.waitFor(() => expect(shown()).toEqual(['Fake']));
    const told = vi.fn();
    const stopTelling = frame.parts.review!.marks.subscribe(told);
    await frame.setMode('augmented');
    expect(shown()).toEqual([]);
    expect(told).toHaveBeenCalled();
    told.mockClear();
    frame.modes.setReview(true);
    expect(shown()).toEqual(['Fake']);
    expect(told).toHaveBeenCalled();
    told.mockClear();
    await review().reject(0);
    expect(shown()).toEqual([]);
    expect(told).toHaveBeenCalled();
    stopTelling();
  });

  it('lists again in the augmented mode once the canvas has no running work left', async () => {
    let running = false;
    const listeners = new Set<() => void>();
    const canvas: FrameParts['canvas'] = {
      running: () => running,
      framesRunning: () => running,
      proposalCalls: () => 0,
      frameCount: () => 1,
      flushLayouts: async () => undefined,
      disposeAll: async () => undefined,
      subscribe: (listener) => {
        listeners.add(listener);
        return () => listeners.delete(listener);
      },
    };
    const setRunning = (value: boolean) => {
      running = value;
      listeners.forEach((listener) => listener());
    };
    const list = vi.fn((docId: string) => t.standalone.listProposals(docId));
    stop();
    start({ parts: { canvas } }, { listProposals: list });
    await openSample();
    await vi.waitFor(() => expect(review().state.docId).toBe('welcome.md'));
    await vi.waitFor(() => expect(list).toHaveBeenLastCalledWith('welcome.md'));
    list.mockClear();

    // In the write mode the canvas is not watched for new proposals.
    setRunning(true);
    propose('Fake', 'Real');
    setRunning(false);
    expect(list).not.toHaveBeenCalled();

    await frame.setMode('augmented');
    setRunning(true);
    setRunning(true);
    expect(list).not.toHaveBeenCalled();
    setRunning(false);
    await vi.waitFor(() => expect(listed()).toEqual(['Fake']));
    expect(list).toHaveBeenCalledTimes(1);
  });

  // The article's proposals are listed again when a frame request ends, and as soon as
  // the agent has finished its proposal call, while it is still answering.
  it.each([
    ['when a frame request ends', [{ kind: 'done' }], false],
    [
      'once the agent finished its proposal call',
      [
        { kind: 'tool_start', data: 'propose_edit' },
        { kind: 'tool_use', data: 'propose_edit' },
      ],
      true,
    ],
  ])('lists the article’s proposals again %s', async (_when, events, stillRunning) => {
    await openSample();
    await frame.setMode('augmented');
    const store = canvasOf().storeOf('welcome.md');
    await store.load();
    const { id } = await store.create('');
    const raw = (await t.standalone.readDoc('welcome.md')).raw;
    const word = raw.match(/[A-Z][a-z]{4,}/)![0];
    t.standalone.scriptAgent({ proposals: [{ doc_id: 'welcome.md', old_text: word, new_text: 'Changed' }], events });
    const sent = store.sendTo(id, '', 'Improve the article');
    await vi.waitFor(() => expect(listed()).toEqual([word]));
    expect(store.isRunning(id)).toBe(stillRunning);
    if (stillRunning) await store.sessionFor(id).cancel();
    expect(await sent).toBe(true);
  });

  it('sends what was typed in the article, saved or not', async () => {
    await openSample();
    // Typing the editor has not handed over yet.
    frame.controller.attachEditor({ flush: () => frame.controller.session!.edit('# Welcome\n\nTyped but not saved.\n') });
    const store = canvasOf().storeOf('welcome.md');
    await store.load();
    const { id } = await store.create('');
    t.standalone.scriptAgent({ events: [{ kind: 'done' }] });
    await store.sendTo(id, '', 'Read the article');
    expect(t.argsOf('agentPrompt')[0]![1]).toContain('"text":"# Welcome\\n\\nTyped but not saved.\\n"');
  });
});
