// A frame opened large on the stand-alone back end: requests that run and are stopped or
// finish, files attached to its tray (text files, PDFs read by the real worker), and the
// model picker over the provider connections.
import type { Page } from 'playwright-core';
import { afterEach, beforeEach, describe, expect, inject, it } from 'vitest';
import { pdfBytes } from '../src/testing/pdf.ts';
import { openApp, type Browser } from './browser.ts';
import { openSampleVault, type StandalonePage } from './documents.ts';

let browser: Browser;

beforeEach(async () => {
  browser = await openApp(inject('baseUrl'), { clock: true });
});

afterEach(async () => {
  await browser?.close();
});

type Scripted = { kind: string; data?: string };

async function scriptAgent(page: Page, events: Scripted[]): Promise<void> {
  await page.evaluate(
    (events) => (window as unknown as StandalonePage).__QUILLO_STANDALONE__.scriptAgent({ events }),
    events,
  );
}

async function openFrame(page: Page): Promise<void> {
  await openSampleVault(page);
  await page.keyboard.press('Control+2');
  await page.getByRole('button', { name: '+ New frame' }).click();
  await page.getByRole('region', { name: 'Frame 1, maximized' }).waitFor();
}

const view = (page: Page) => page.getByRole('region', { name: 'Frame 1, maximized' });
const tray = (page: Page) => page.getByRole('region', { name: 'Files attached to frame 1' });
const turns = (page: Page) => view(page).locator('.chat-turn').allTextContents();
const metaLines = (page: Page) => tray(page).locator('.reference-meta').allTextContents();

async function reply(page: Page, text: string): Promise<void> {
  const field = page.getByRole('textbox', { name: 'Reply in this frame' });
  await field.fill(text);
  await field.press('Enter');
}

describe('the maximised frame', () => {
  it('follows a run that stays open until stopped, then a run that finishes', async () => {
    const page = browser.page;
    await openFrame(page);
    await scriptAgent(page, [{ kind: 'tool_start', data: 'propose_edit' }]);
    await reply(page, 'Tighten the opening');

    const activity = page.getByRole('region', { name: 'Agent activity' });
    await expect.poll(() => activity.getByRole('list', { name: 'Live agent progress' }).textContent()).toBe('Using propose edit');
    expect(await activity.locator('.activity-last').textContent()).toBe('propose edit');
    expect(await page.getByRole('textbox', { name: 'Reply in this frame' }).isDisabled()).toBe(true);
    expect(await page.getByRole('button', { name: 'Send to this frame' }).count()).toBe(0);
    // A running frame keeps its model.
    expect(await page.getByRole('button', { name: 'Choose model for this frame' }).last().isDisabled()).toBe(true);

    await page.getByRole('button', { name: 'Stop the agent' }).click();
    await expect.poll(() => turns(page)).toEqual(['Tighten the opening', 'Stopped at your request.']);
    await activity.waitFor({ state: 'detached' });
    expect(await page.getByRole('textbox', { name: 'Reply in this frame' }).isDisabled()).toBe(false);

    await scriptAgent(page, [
      { kind: 'text_delta', data: 'Short' },
      { kind: 'text', data: 'Shortened the opening to one line.' },
      { kind: 'done' },
    ]);
    await reply(page, 'Try again');
    await expect
      .poll(() => turns(page))
      .toEqual(['Tighten the opening', 'Stopped at your request.', 'Try again', 'Shortened the opening to one line.']);
    expect(await view(page).locator('.chat-turn.is-agent').last().textContent()).toBe('Shortened the opening to one line.');
    expect(await page.getByRole('textbox', { name: 'Reply in this frame' }).inputValue()).toBe('');
    expect(browser.errors).toEqual([]);
  });

  it('attaches text files up to twelve and refuses a thirteenth', async () => {
    const page = browser.page;
    await openFrame(page);
    const chooser = tray(page).locator('input[type="file"]');
    const text = (n: number) => ({ name: `notes-${n}.txt`, mimeType: 'text/plain', buffer: Buffer.from(`Note number ${n}.`) });

    await chooser.setInputFiles([text(1)]);
    await expect.poll(() => tray(page).locator('.reference-count').textContent()).toBe('1 of 12 attached');
    expect(await metaLines(page)).toEqual(['14 B · 14 characters extracted']);
    expect(await tray(page).getByRole('button', { name: 'Preview notes-1.txt' }).textContent()).toBe('notes-1.txt');

    await chooser.setInputFiles(Array.from({ length: 12 }, (_, i) => text(i + 2)));
    await expect.poll(() => tray(page).locator('.reference-count').textContent()).toBe('12 of 12 attached');
    const refused = tray(page).locator('.reference-item.is-failed');
    expect(await refused.locator('.reference-meta').textContent()).toBe('a frame holds at most 12 references');
    expect(await refused.getByRole('button', { name: 'Retry' }).count()).toBe(0);
    const clip = tray(page).getByRole('button', { name: 'Attach files to frame 1' });
    expect(await clip.isDisabled()).toBe(true);
    expect(await clip.getAttribute('title')).toBe('A context holds at most 12 files');

    // The preview reads the start of the file; dismissing the refusal keeps the twelve.
    await tray(page).getByRole('button', { name: 'Preview notes-1.txt' }).click();
    await expect.poll(() => tray(page).locator('.reference-preview-text').textContent()).toBe('Note number 1.');
    await refused.getByRole('button', { name: 'Remove unavailable notes-13.txt' }).click();
    await refused.waitFor({ state: 'detached' });
    expect(await tray(page).locator('.reference-count').textContent()).toBe('12 of 12 attached');
    expect(browser.errors).toEqual([]);
  });

  it('reads PDFs in the worker: a long one in part, a scanned one only when kept anyway', async () => {
    const page = browser.page;
    await openFrame(page);
    const long = pdfBytes(Array.from({ length: 300 }, (_, i) => `Page ${i + 1} of the long report.`));
    await tray(page)
      .locator('input[type="file"]')
      .setInputFiles([{ name: 'report.PDF', mimeType: '', buffer: Buffer.from(long) }]);
    await expect.poll(() => metaLines(page), { timeout: 30_000 }).toEqual([expect.stringMatching(/ characters extracted · partial$/)]);

    // Dropped on the tray.
    const scanned = [...pdfBytes([{ image: true }])];
    await tray(page).evaluate((element, bytes) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(bytes)], 'scan.pdf', { type: 'application/pdf' }));
      element.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      element.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, scanned);
    const failed = tray(page).locator('.reference-item.is-failed');
    await expect
      .poll(() => failed.locator('.reference-meta').textContent(), { timeout: 30_000 })
      .toBe('this PDF has no text layer — it looks like a scan or an image-only export');
    expect(await failed.getByRole('button', { name: 'Retry' }).count()).toBe(0);
    await failed.getByRole('button', { name: 'Attach anyway' }).click();
    await expect.poll(() => metaLines(page)).toContainEqual(expect.stringMatching(/ · no readable text$/));
    expect(await tray(page).locator('.reference-count').textContent()).toBe('2 of 12 attached');
    // A source without text holds the next request until the writer goes on without it.
    const readiness = tray(page).locator('.source-readiness');
    await expect
      .poll(() => readiness.textContent())
      .toBe('A selected source has no readable text. Remove it or choose Continue without unavailable files. Continue without unavailable files');
    await readiness.getByRole('button', { name: 'Continue without unavailable files' }).click();
    await readiness.waitFor({ state: 'detached' });
    expect(await metaLines(page)).toEqual([expect.stringMatching(/ · partial$/)]);
    expect(browser.errors).toEqual([]);
  });

  it('lists the models of connected profiles and tells when some could not be loaded', async () => {
    const page = browser.page;
    await openSampleVault(page);
    await page.evaluate(async () => {
      const b = (window as unknown as StandalonePage).__QUILLO_STANDALONE__;
      await b.setApiKey('anthropic', 'sk-test');
      b.scriptModels('anthropic', []);
    });
    await page.keyboard.press('Control+2');
    const chip = page.locator('.prompt-bar').getByRole('button', { name: 'Choose model for this frame' });
    await chip.click();
    const list = page.getByRole('group', { name: 'Available models' });
    await expect.poll(() => list.locator('[role="alert"]').textContent()).toBe('Some models could not be loaded. Try again.');

    // Retry asks again; a chosen model goes to the frames the prompt bar makes.
    await page.evaluate(() => (window as unknown as StandalonePage).__QUILLO_STANDALONE__.scriptModels('anthropic', null));
    await list.getByRole('button', { name: 'Retry' }).click();
    await list.getByRole('button', { name: 'Claude Opus 4.1' }).click();
    await list.waitFor({ state: 'detached' });
    expect(await chip.textContent()).toBe('Claude Opus 4.1');
    expect(await chip.getAttribute('title')).toBe('anthropic · Claude Opus 4.1');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Choose model for this frame');

    await page.getByRole('button', { name: '+ New frame' }).click();
    const frameChip = view(page).getByRole('button', { name: 'Choose model for this frame' });
    await expect.poll(() => frameChip.getAttribute('title')).toBe('anthropic · claude-opus-4-1');
    await frameChip.click();
    await page.getByRole('group', { name: 'Available models' }).getByRole('button', { name: 'Claude Sonnet 4.5' }).click();
    await expect.poll(() => frameChip.textContent()).toBe('Claude Sonnet 4.5');
    expect(browser.errors).toEqual([]);
  });
});
