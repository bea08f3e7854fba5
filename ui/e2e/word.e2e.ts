// Word import and export on the stand-alone back end: the hidden file input, the page's
// own image conversion and the download.
import { readFile } from 'node:fs/promises';
import * as docx from 'docx';
import * as mammoth from 'mammoth';
import { afterEach, beforeEach, describe, expect, inject, it } from 'vitest';
import { openApp, type Browser } from './browser.ts';
import { diskText, openSampleVault, showDocument, type StandalonePage } from './documents.ts';

const DOCX_MIME = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';
// A 1 × 1 GIF.
const GIF = Buffer.from('R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==', 'base64');

let browser: Browser;

beforeEach(async () => {
  browser = await openApp(inject('baseUrl'));
});

afterEach(async () => {
  await browser?.close();
});

async function wordFile(children: docx.ParagraphChild[]): Promise<Buffer> {
  const file = new docx.Document({ sections: [{ children: [new docx.Paragraph({ children })] }] });
  return docx.Packer.toBuffer(file);
}

const picture = (type: 'png' | 'jpg' | 'gif', data: Uint8Array) =>
  new docx.ImageRun({ type, data, transformation: { width: 10, height: 10 } });

// The first bytes of a PNG whose header declares the size.
function pngHeader(width: number, height: number): Uint8Array {
  const bytes = Buffer.alloc(33);
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]).copy(bytes);
  bytes.writeUInt32BE(width, 16);
  bytes.writeUInt32BE(height, 20);
  return bytes;
}

async function paletteItem(id: string) {
  const page = browser.page;
  if ((await page.getByRole('dialog', { name: 'Commands' }).count()) === 0) await page.keyboard.press('Control+k');
  await page.getByRole('combobox').fill('Word');
  return page.locator(`[role="option"][data-id="${id}"]`);
}

async function importThroughPalette(name: string, buffer: Buffer): Promise<void> {
  const page = browser.page;
  const chooser = page.waitForEvent('filechooser');
  await (await paletteItem('import-docx')).click();
  await (await chooser).setFiles({ name, mimeType: DOCX_MIME, buffer });
}

const notice = () => browser.page.locator('.doc-notice .doc-alert-text');

describe('Word files in the page', () => {
  it('offers the import always and the export only with a document open', async () => {
    const page = browser.page;
    await page.keyboard.press('Control+k');
    const disabled = async (id: string) => (await paletteItem(id)).getAttribute('aria-disabled');
    expect([await disabled('import-docx'), await disabled('export-docx')]).toEqual([null, 'true']);
    await page.keyboard.press('Escape');
    await openSampleVault(page);
    await page.keyboard.press('Control+k');
    expect([await disabled('import-docx'), await disabled('export-docx')]).toEqual([null, null]);
  });

  it('imports JPEG and GIF pictures as stored PNGs', async () => {
    const page = browser.page;
    await openSampleVault(page);
    const jpeg = await page.evaluate(async () => {
      const canvas = document.createElement('canvas');
      canvas.width = 3;
      canvas.height = 2;
      canvas.getContext('2d')!.fillRect(0, 0, 3, 2);
      const blob = await new Promise<Blob>((resolve) => canvas.toBlob((b) => resolve(b!), 'image/jpeg'));
      return Array.from(new Uint8Array(await blob.arrayBuffer()));
    });
    const file = await wordFile([new docx.TextRun('Pictures'), picture('jpg', Uint8Array.from(jpeg)), picture('gif', GIF)]);
    await importThroughPalette('Pictures.docx', file);
    await page.locator('[data-document="pictures.md"] .ProseMirror').waitFor();
    const paths = (await diskText(page, 'pictures.md')).match(/\.quillo\/assets\/generated-[0-9a-f-]{36}\.png/g) ?? [];
    expect(paths).toHaveLength(2);
    const heads = await page.evaluate(
      (paths) =>
        Promise.all(
          paths.map(async (path) =>
            Array.from((await (window as unknown as StandalonePage).__QUILLO_STANDALONE__.readAsset(path)).slice(0, 4)),
          ),
        ),
      paths,
    );
    expect(heads).toEqual([
      [0x89, 0x50, 0x4e, 0x47],
      [0x89, 0x50, 0x4e, 0x47],
    ]);
    expect(await notice().textContent()).toMatch(/^Word formatting is simplified for Quillo\./);
    // The notice takes its own room: the document's title stays in sight below it.
    const title = await page.locator('.ProseMirror h1, .ProseMirror p').first().boundingBox();
    const shown = await page.locator('.doc-notice').boundingBox();
    expect(shown!.y + shown!.height).toBeLessThanOrEqual(title!.y);
    expect(browser.errors).toEqual([]);
  });

  it('refuses a picture by the size its header declares, before decoding it', async () => {
    const page = browser.page;
    await openSampleVault(page);
    await importThroughPalette('Huge.docx', await wordFile([new docx.TextRun('Huge'), picture('png', pngHeader(50_000, 50_000))]));
    await page.locator('[data-document="huge.md"] .ProseMirror').waitFor();
    expect(await notice().textContent()).toMatch(
      /^An embedded image was omitted: Embedded image dimensions exceed the import limit\. /,
    );
    expect(await diskText(page, 'huge.md')).toBe('Huge\n');
  });

  it('exports the open document as a download that reads back as Word', async () => {
    const page = browser.page;
    await showDocument(page, 'export-me.md', '# Export me\n\nSome **bold** words.\n');
    const download = page.waitForEvent('download');
    await (await paletteItem('export-docx')).click();
    const file = await download;
    expect(file.suggestedFilename()).toBe('export-me.docx');
    const raw = await mammoth.extractRawText({ buffer: await readFile((await file.path())!) });
    expect(raw.value).toContain('Export me');
    expect(raw.value).toContain('Some bold words.');
    expect(browser.errors).toEqual([]);
  });
});
