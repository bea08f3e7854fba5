// Word files in the real program: the palette's import reads a Word file with a picture
// chosen in the (scripted) open dialog into a new document of the vault, with the
// picture stored as a vault image and the original kept; the export writes the file the
// (scripted) save dialog names.
import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import * as docx from 'docx';
import * as mammoth from 'mammoth';
import { By, until } from 'selenium-webdriver';
import { afterEach, describe, expect, it } from 'vitest';
import { runFromPalette, startQuillo, waitFor, type Quillo } from './quillo.ts';

// A 1 × 1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);

let quillo: Quillo | undefined;

afterEach(async () => {
  await quillo?.stop();
  quillo = undefined;
});

describe('Word files', () => {
  it('imports a Word file with a picture and exports a document through the dialogs', async () => {
    const word = new docx.Document({
      sections: [
        {
          children: [
            new docx.Paragraph({ heading: docx.HeadingLevel.HEADING_1, children: [new docx.TextRun('Quarterly report')] }),
            new docx.Paragraph({
              children: [
                new docx.TextRun('Figures follow.'),
                new docx.ImageRun({ type: 'png', data: PNG, transformation: { width: 20, height: 20 } }),
              ],
            }),
          ],
        },
      ],
    });
    quillo = await startQuillo(
      {
        'Quillo/welcome.md': '# Welcome\n\nThis folder is your vault.\n',
        'Report.docx': new Uint8Array(await docx.Packer.toBuffer(word)),
        'dialogs.txt': '{home}/Report.docx\n{home}/Exported.docx\n',
      },
      { QUILLO_AUTOMATION_DIALOGS: '{home}/dialogs.txt' },
    );
    const { driver, home } = quillo;
    const vault = join(home, 'Quillo');
    const create = await driver.wait(
      until.elementLocated(By.xpath('//button[normalize-space()="Create your vault in ~/Quillo"]')),
      20_000,
    );
    await create.click();
    await driver.wait(until.elementLocated(By.css('[data-document="welcome.md"] .ProseMirror')), 20_000);

    await runFromPalette(driver, 'Import Word', 'import-docx');
    const editor = await driver
      .wait(until.elementLocated(By.css('[data-document="report.md"] .ProseMirror')), 20_000)
      .catch(async (error) => {
        const notices = await driver.findElements(By.css('.doc-notice'));
        const texts = await Promise.all(notices.map((n) => n.getText()));
        throw new Error(`${error}\nnotices: ${texts.join(' | ')}\n${quillo?.stderr()}`);
      });
    expect(await editor.findElement(By.css('h1')).getText()).toBe('Quarterly report');
    const assets = await readdir(join(vault, '.quillo/assets'));
    expect(assets.filter((name) => /^generated-[0-9a-f-]{36}\.png$/.test(name))).toHaveLength(1);
    expect((await readdir(join(vault, '.quillo/imports'))).filter((name) => name.endsWith('.docx'))).toHaveLength(1);
    const text = await readFile(join(vault, 'report.md'), 'utf8');
    expect(text).toMatch(/^# Quarterly report\n\nFigures follow\.!\[[^\]]*\]\(\.quillo\/assets\/generated-[0-9a-f-]{36}\.png\)\n$/);

    await runFromPalette(driver, 'Export as Word', 'export-docx');
    const exported = join(home, 'Exported.docx');
    await waitFor('the exported file', 20_000, async () => (await readFile(exported)).length > 0, quillo);
    const raw = await mammoth.extractRawText({ path: exported });
    expect(raw.value).toContain('Quarterly report');
    expect(raw.value).toContain('Figures follow.');
  });
});
