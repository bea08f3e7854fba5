import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { appFeatures } from '../../shell/features';
import { FrameStore } from '../../shell/FrameStore';
import { scriptedBackend, type ScriptedBackend } from '../../testing/scriptedBackend';

const POST = 'https://blog.example.com/post';
const HTML = `<article><h1>Imported post</h1><p>${'Enough words for a readable article here. '.repeat(6)}</p><img src="/gone.png" alt="Gone"></article>`;

let t: ScriptedBackend;
let frame: FrameStore;
let root: HTMLElement;

beforeEach(async () => {
  t = scriptedBackend();
  frame = new FrameStore({ backend: t.backend, insideShell: false, features: appFeatures(t.backend) });
  await frame.controller.openVault('~/Quillo');
  frame.panels.open('blog-import');
  root = document.body.appendChild(document.createElement('div'));
  const Dialog = frame.panelView('blog-import')!;
  act(() => render(<Dialog frame={frame} />, root));
});

afterEach(() => {
  render(null, root);
  root.remove();
});

const button = (name: string) =>
  [...root.querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') ?? b.textContent) === name)!;
const field = () => root.querySelector<HTMLInputElement>('#blog-import-url')!;

async function submit(address: string) {
  await act(async () => {
    field().value = address;
    field().dispatchEvent(new Event('input', { bubbles: true }));
  });
  await act(async () => root.querySelector('form')!.requestSubmit());
}

describe('the blog import dialog', () => {
  it('has the field focused and shows a failure in place', async () => {
    expect(document.activeElement).toBe(field());
    expect(field().placeholder).toBe('https://example.com/blog/post');
    expect(button('Import blog').disabled).toBe(true);
    await submit('http://printer.local/post');
    expect(root.querySelector('[role="alert"]')!.textContent).toBe(
      'Choose a public website address. Local addresses are not supported.',
    );
    await submit(POST);
    await expect.poll(() => root.querySelector('[role="alert"]')!.textContent).toBe(
      'URL fetching is unavailable in the offline platform. Import an HTML file.',
    );
    expect(button('Import blog').disabled).toBe(false);
  });

  it('cancels with "Cancel import", and closing drops what the import reports later', async () => {
    const fetches = t.defer('websiteFetch');
    await submit(POST);
    expect(root.querySelector('[role="status"]')!.textContent).toBe('Reading the blog post…');
    expect(button('Close blog import').disabled).toBe(true);
    expect(button('Importing…').disabled).toBe(true);
    await act(async () => button('Cancel import').click());
    await expect.poll(() => root.querySelector('[role="alert"]')?.textContent).toBe('Blog import cancelled.');

    await submit(POST);
    act(() => render(null, root));
    fetches.calls[1]!.resolve({ url: POST, html: HTML, fetched_at: 0 });
    // An import left running would reach the save after its one turn of the event loop.
    for (let turn = 0; turn < 3; turn++) await new Promise((resolve) => setTimeout(resolve, 0));
    expect(t.callsOf('writeDoc')).toEqual([]);
    expect(frame.controller.state.notice).toBeNull();
  });

  it('opens the new document, closes and shows the warnings', async () => {
    t.queue('websiteFetch', { reply: { url: POST, html: HTML, fetched_at: 0 } });
    await submit(POST);
    await expect.poll(() => frame.controller.session?.id).toBe('imported-post.md');
    expect(frame.panels.isOpen('blog-import')).toBe(false);
    expect(frame.controller.vault.state.docs.map((doc) => doc.id)).toContain('imported-post.md');
    expect(frame.controller.state.notice).toBe(
      'Image 1 (Gone) was not imported: No offline asset fixture: https://blog.example.com/gone.png',
    );
  });
});
