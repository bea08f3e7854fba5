import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedBackend, type ScriptedBackend } from '../testing/scriptedBackend';
import { CanvasScreen } from './CanvasScreen';
import { CanvasStore } from './CanvasStore';
import { REFERENCES_NOT_LOADED } from './referenceStore';
import { TITLE_NOT_SAVED, FRAME_NOT_REMOVED } from './FrameControls';

const VAULT = '/home/ada/Notes';
const DOC = 'notes.md';

let t: ScriptedBackend;
let root: HTMLElement;
let store: CanvasStore;

beforeEach(async () => {
  vi.useFakeTimers();
  t = scriptedBackend();
  await t.standalone.openVault(VAULT);
  await t.standalone.writeDoc(DOC, '# Notes\n');
  store = new CanvasStore(t.backend, DOC, VAULT);
  root = document.body.appendChild(document.createElement('div'));
});

afterEach(() => {
  render(null, root);
  root.remove();
  vi.useRealTimers();
});

const settle = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });

async function show(hiddenIds: readonly string[] = []): Promise<void> {
  act(() => render(<CanvasScreen store={store} hiddenIds={hiddenIds} canvasOnLeft={false} readAsset={async () => new Uint8Array()} />, root));
  await act(() => store.load());
  await settle();
}

const $ = <E extends Element = HTMLElement>(selector: string) => root.querySelector<E>(selector);
const button = (name: string) =>
  [...root.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === name || b.textContent === name)!;
const click = async (element: Element) => {
  act(() => (element as HTMLElement).click());
  await settle();
};
const transform = () => $('.canvas-surface')!.style.transform;
const alerts = () => [...root.querySelectorAll('[role="alert"]')].map((alert) => alert.textContent);

describe('the canvas screen', () => {
  it('keeps previews when the view changes, and reveals only frames it shows', async () => {
    await store.load();
    const first = await store.create('First body');
    const second = await store.create('Second body');
    await show([second.id]);
    expect([...root.querySelectorAll('.canvas-card')].map((card) => card.getAttribute('data-frame'))).toEqual([first.id]);
    const preview = $(`[data-frame="${first.id}"] .ProseMirror`)!;
    expect(preview.textContent).toBe('First body');

    await click(button('Zoom in'));
    expect($('.canvas-zoom-level')!.textContent).toBe('120%');
    expect($(`[data-frame="${first.id}"] .ProseMirror`)).toBe(preview);

    // A hidden frame only clears the request; a shown one is brought into view and focused.
    const before = transform();
    act(() => store.reveal(second.id));
    await settle();
    expect(store.revealed).toBeNull();
    expect(transform()).toBe(before);
    act(() => store.reveal(first.id));
    await settle();
    expect(store.revealed).toBeNull();
    expect(transform()).not.toBe(before);
    expect(document.activeElement).toBe($(`[data-frame="${first.id}"]`));
    expect($(`[data-frame="${first.id}"] .ProseMirror`)).toBe(preview);
  });

  it('shows create, arrange, rename and delete failures in place and keeps the canvas as it was', async () => {
    await store.load();
    const frame = await store.create('Kept');
    store.move(frame.id, 500, 300);
    await store.flushLayout();
    await show();
    const layout = t.standalone.dumpState();

    t.failing.stateWrite = 'state folder is read-only';
    await click(button(`Rename frame ${frame.n}: Frame ${frame.n}`));
    const field = $<HTMLInputElement>('input[aria-label="Title for frame 1"]')!;
    field.value = 'Renamed';
    act(() => void field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    await settle();
    expect($('input[aria-label="Title for frame 1"]')).not.toBeNull();
    expect(alerts()).toContain(TITLE_NOT_SAVED);
    expect(store.get(frame.id)?.title).toBe('Frame 1');
    act(() => void $('input[aria-label="Title for frame 1"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    await settle();

    await click(button('Delete frame 1'));
    expect($('[role="alertdialog"] p')!.textContent).toBe('Remove frame 1 from canvas? Files stay on disk.');
    await click(button('Delete'));
    expect(alerts()).toEqual(['Could not remove “Frame 1”. The frame was kept. Try deleting it again.', FRAME_NOT_REMOVED]);
    expect(root.querySelectorAll('.canvas-card')).toHaveLength(1);
    await click(button('Cancel'));

    const place = { x: 500, y: 300 };
    const view = transform();
    await click(button('Arrange and fit frames'));
    expect(alerts()).toEqual(['state folder is read-only']);
    expect(store.get(frame.id)).toMatchObject(place);
    expect(transform()).toBe(view);

    t.failing.writeDoc = 'disk full';
    await click(button('+ New frame'));
    expect(alerts()).toEqual(['disk full']);
    expect(store.frames.map((f) => f.id)).toEqual([frame.id]);
    expect(t.standalone.dumpState()).toEqual(layout);
  });

  it('opens a new frame large, and a prompt as a request to a new frame', async () => {
    const release = t.hold('stateRead');
    act(() => render(<CanvasScreen store={store} canvasOnLeft={false} />, root));
    await settle();
    expect(root.querySelector('[role="status"]')?.getAttribute('aria-label')).toBe('Loading canvas…');
    expect($('.canvas-empty')).toBeNull();
    release();
    await act(() => store.load());
    await settle();
    expect(root.querySelector('[role="status"]')).toBeNull();
    expect($('.canvas-empty')!.textContent).toBe(
      'Nothing on this canvas yet. Ask for something, or send a section across with Alt+→.',
    );
    await click(button('+ New frame'));
    expect($('[aria-label="Frame 1, maximized"]')).not.toBeNull();
    act(() => void document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    await settle();
    expect(store.maximized).toBeNull();

    const sent = vi.spyOn(store, 'sendTo').mockResolvedValue(true);
    const field = $<HTMLTextAreaElement>('textarea[aria-label="Prompt the agent"]')!;
    field.value = '  Write the intro  ';
    act(() => void field.dispatchEvent(new Event('input', { bubbles: true })));
    act(() => void field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    await settle();
    expect(sent).toHaveBeenCalledWith('frame-2', '', 'Write the intro');
    expect(store.maximized).toBe('frame-2');
    await click(button('Minimize frame 2'));
    expect($<HTMLTextAreaElement>('textarea[aria-label="Prompt the agent"]')!.value).toBe('');
  });

  it('shows a custom-content frame through its renderer with the chat folded, and its reply field under it', async () => {
    await store.load();
    const frame = await store.create('<script>never</script>');
    act(() =>
      render(
        <CanvasScreen
          store={store}
          canvasOnLeft={false}
          renderContent={(shown) => <p class="custom">{`Section of frame ${shown.n}`}</p>}
          usesRenderer={() => true}
        />,
        root,
      ),
    );
    await settle();
    act(() => store.maximize(frame.id));
    await settle();
    expect($('.canvas-maximized .custom')!.textContent).toBe('Section of frame 1');
    expect($('.canvas-maximized .frame-preview')).toBeNull();
    expect($('.frame-conversation-fold > summary')!.textContent).toBe('Conversation 0');
    expect($('[aria-label="Files attached to frame 1"] textarea[aria-label="Reply in this frame"]')).not.toBeNull();
    expect(button('Send to this frame').disabled).toBe(true);
  });

  it('shows the tray loading only while its read runs: none is empty, a failed read its error', async () => {
    await store.load();
    const frame = await store.create('Body');
    await show();
    act(() => store.maximize(frame.id));
    await settle();
    const tray = () => $('[aria-label="Files attached to frame 1"]')!;
    const loading = () => tray().querySelector('[role="status"][aria-label="Loading references…"]') !== null;
    // A new frame has no read to wait for.
    expect(loading()).toBe(false);
    expect(tray().querySelector('.reference-list')).toBeNull();

    const release = t.hold('listReferences');
    t.failing.listReferences = 'vault gone';
    const read = store.references.loadRefs(frame.id);
    await settle();
    expect(loading()).toBe(true);
    release();
    await act(() => read);
    await settle();
    expect(loading()).toBe(false);
    expect(alerts()).toContain(`${REFERENCES_NOT_LOADED} Retry`);

    t.failing.listReferences = null;
    await click(button('Retry'));
    expect(loading()).toBe(false);
    expect(alerts()).not.toContain(`${REFERENCES_NOT_LOADED} Retry`);
  });
});
