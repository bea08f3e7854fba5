// The Word and PDF code lives in chunks of their own that the page loads only when
// asked; these tests load them in the browser and use them as the front end will.
import { readdirSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { openBrowser, type Browser } from './browser.ts';
import { DIST } from './globalSetup.ts';
import { pdfBytes } from '../src/testing/pdf.ts';

const assets = readdirSync(`${DIST}/assets`);
function chunk(name: string): string {
  const found = assets.filter((f) => new RegExp(`^${name}-[\\w-]+\\.js$`).test(f));
  expect(found, `one ${name} chunk in ${assets.join(', ')}`).toHaveLength(1);
  return `/assets/${found[0]}`;
}

let browser: Browser;
const requested: string[] = [];

beforeAll(async () => {
  browser = await openBrowser();
  browser.context.on('request', (r) => requested.push(new URL(r.url()).pathname));
  await browser.page.goto(inject('baseUrl') + '/');
  await browser.page.locator('#app h1').waitFor();
});

afterAll(async () => {
  await browser?.close();
});

describe('lazily loaded chunks', () => {
  it('are not fetched when the page starts', () => {
    const lazy = requested.filter((p) => /\/(importDocx|exportDocx|pdf|pdfWorker)-/.test(p));
    expect(lazy).toEqual([]);
  });

  it('write a Word file with the export chunk and read it back with the import chunk', async () => {
    const text = await browser.page.evaluate(
      async ({ exportUrl, importUrl }) => {
        // Built at run time: the test runner rewrites import() written in this file.
        const load = new Function('url', 'return import(url)') as (url: string) => Promise<any>;
        const docx = await load(exportUrl);
        const file = new docx.Document({
          sections: [{ children: [new docx.Paragraph({ children: [new docx.TextRun('Hello from Word')] })] }],
        });
        const arrayBuffer: ArrayBuffer = await docx.Packer.toArrayBuffer(file);
        const mammoth = await load(importUrl);
        const raw = await mammoth.extractRawText({ arrayBuffer });
        const html = await mammoth.convertToHtml({ arrayBuffer });
        return { raw: String(raw.value).trim(), html: String(html.value) };
      },
      { exportUrl: chunk('exportDocx'), importUrl: chunk('importDocx') },
    );
    expect(text).toEqual({ raw: 'Hello from Word', html: '<p>Hello from Word</p>' });
    expect(browser.errors).toEqual([]);
  });

  it('read a PDF with the PDF chunk in its worker script', async () => {
    const text = await browser.page.evaluate(
      async ({ pdfUrl, bytes }) => {
        const load = new Function('url', 'return import(url)') as (url: string) => Promise<any>;
        const pdf = await load(pdfUrl);
        const worker = new Worker(pdf.pdfWorkerUrl as string);
        pdf.GlobalWorkerOptions.workerPort = worker;
        const task = pdf.getDocument({
          data: new Uint8Array(bytes),
          disableFontFace: true,
          useSystemFonts: false,
        });
        try {
          const doc = await task.promise;
          const texts: string[] = [];
          for (let n = 1; n <= doc.numPages; n++) {
            const content = await (await doc.getPage(n)).getTextContent();
            texts.push(content.items.map((i: { str?: string }) => i.str ?? '').join(''));
          }
          return texts;
        } finally {
          await task.destroy();
          worker.terminate();
        }
      },
      { pdfUrl: chunk('pdf'), bytes: [...pdfBytes(['Hello from PDF', { image: true }])] },
    );
    expect(text).toEqual(['Hello from PDF', '']);
    expect(requested).toContain(chunk('pdfWorker'));
    expect(browser.errors).toEqual([]);
  });
});
