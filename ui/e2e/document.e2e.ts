// The document session in the application frame: conflicts with the disk and the answer to
// the back end's close request.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { openApp, type Browser } from './browser.ts';
import { diskText, showDocument, type StandalonePage } from './documents.ts';

let browser: Browser;

const CLOSE_CONFLICT = 'This file changed on disk — reload it or keep your version before closing.';

beforeAll(async () => {
  browser = await openApp(inject('baseUrl'), { clock: true });
});

afterAll(async () => {
  await browser?.close();
});

// Types at the end of the document, then, while the typing waits for its automatic
// save, changes the file outside the editor.
async function typeThenChangeOutside(id: string, typed: string, outside: string): Promise<void> {
  const page = browser.page;
  await page.locator('.ProseMirror p').last().click();
  await page.keyboard.press('End');
  await page.keyboard.type(typed);
  const changed = await page.evaluate(
    ({ id, outside }) =>
      new Promise<boolean>((resolve) => {
        const b = (window as unknown as StandalonePage).__QUILLO_STANDALONE__;
        const deadline = performance.now() + 3000;
        const check = () => {
          // Saves of the stand-alone back end finish within the task that starts them, so
          // "Unsaved changes" means the edits wait for the autosave timer.
          const label = document.querySelector('.save-indicator')?.getAttribute('aria-label');
          if (label === 'Unsaved changes') {
            void b.writeDoc(id, outside).then(() => {
              b.emitVaultChanged(id);
              resolve(true);
            });
          } else if (performance.now() > deadline) {
            resolve(false);
          } else {
            setTimeout(check, 5);
          }
        };
        check();
      }),
    { id, outside },
  );
  expect(changed).toBe(true);
}

const conflictAlert = () => browser.page.getByRole('alert').filter({ hasText: 'This file changed on disk.' });
const closeAcks = () => browser.page.evaluate(() => (window as unknown as StandalonePage).__QUILLO_STANDALONE__.closeAcks());

// The document whose editor holds the keyboard focus, or null.
const focusedNote = () =>
  browser.page.evaluate(
    () => document.activeElement?.closest('.ProseMirror')?.closest('[data-document]')?.getAttribute('data-document') ?? null,
  );

describe('the document session', () => {
  it('puts the keyboard in the note as a document opens: the first vault, then an opened one', async () => {
    const page = browser.page;
    await page.getByRole('button', { name: 'Create your vault in ~/Quillo' }).click();
    await expect.poll(focusedNote).toBe('welcome.md');
    await page.keyboard.type('Kestrel ');
    expect(await page.locator('[data-document="welcome.md"] .ProseMirror').textContent()).toContain('Kestrel ');

    await showDocument(page, 'heron.md', '# Heron\n\nGrey and patient.\n');
    await expect.poll(focusedNote).toBe('heron.md');
    await page.keyboard.type('Egret ');
    expect(await page.locator('[data-document="heron.md"] .ProseMirror').textContent()).toContain('Egret ');
  });

  it('shows the conflict for an outside change while dirty, saves nothing over it, and "Keep mine" writes the buffer', async () => {
    const page = browser.page;
    await showDocument(page, 'conflict.md', '# Conflict\n\nOriginal\n');
    await typeThenChangeOutside('conflict.md', ' mine', '# Conflict\n\nTheirs\n');
    await conflictAlert().waitFor();
    expect(await conflictAlert().getByRole('button').allTextContents()).toEqual(['Reload', 'Keep mine']);
    // No automatic save while the user decides.
    await page.clock.runFor(2500);
    expect(await diskText(page, 'conflict.md')).toBe('# Conflict\n\nTheirs\n');
    expect(await page.locator('.ProseMirror').textContent()).toBe('ConflictOriginal mine');

    await conflictAlert().getByRole('button', { name: 'Keep mine' }).click();
    await conflictAlert().waitFor({ state: 'detached' });
    expect(await diskText(page, 'conflict.md')).toBe('# Conflict\n\nOriginal mine\n');
    await page.getByRole('status', { name: 'All changes saved' }).waitFor();
    expect(browser.errors).toEqual([]);
  });

  it('answers a close request during a conflict only after the user chose', async () => {
    const page = browser.page;
    await showDocument(page, 'closing.md', '# Closing\n\nOriginal\n');
    await typeThenChangeOutside('closing.md', ' mine', '# Closing\n\nTheirs\n');
    await conflictAlert().waitFor();
    const acksBefore = await closeAcks();

    await page.evaluate(() => (window as unknown as StandalonePage).__QUILLO_STANDALONE__.emitBeforeClose());
    const dialog = page.getByRole('alertdialog', { name: 'This window did not close' });
    await dialog.waitFor();
    expect(await dialog.locator('p').textContent()).toBe(CLOSE_CONFLICT);
    expect(await dialog.getByRole('button').allTextContents()).toEqual(['Try again', 'Close without saving', 'Stay']);
    await page.clock.runFor(500);
    expect(await closeAcks()).toBe(acksBefore);

    // Trying again does not help while the conflict stands.
    await dialog.getByRole('button', { name: 'Try again' }).click();
    await page.clock.runFor(300);
    expect(await dialog.locator('p').textContent()).toBe(CLOSE_CONFLICT);
    expect(await closeAcks()).toBe(acksBefore);

    await dialog.getByRole('button', { name: 'Stay' }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(await closeAcks()).toBe(acksBefore);

    await conflictAlert().getByRole('button', { name: 'Keep mine' }).click();
    await conflictAlert().waitFor({ state: 'detached' });
    await page.evaluate(() => (window as unknown as StandalonePage).__QUILLO_STANDALONE__.emitBeforeClose());
    await expect.poll(closeAcks).toBe(acksBefore + 1);
    expect(await diskText(page, 'closing.md')).toBe('# Closing\n\nOriginal mine\n');
    expect(await dialog.count()).toBe(0);
    expect(browser.errors).toEqual([]);
  });
});
