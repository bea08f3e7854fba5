// Capturing a page by its address in the real program: a test server on 127.0.0.1 is
// reached under one host name (the automation run's QUILLO_AUTOMATION_FETCH_HOST), the
// page is captured with its style sheet and image, shown in the design frame and saved
// as a page record with its design package.
import { createServer, type Server } from 'node:http';
import { join } from 'node:path';
import { By, until } from 'selenium-webdriver';
import { afterEach, describe, expect, it } from 'vitest';
import { createFirstVault, startQuillo, waitFor, type Quillo } from './quillo.ts';
import { button, enterWebsite, pageRecords, waitSaved } from './website.ts';

const HOST = 'capture.quillo.test';
// A 1×1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);
const PAGES: Record<string, { type: string; body: string | Buffer }> = {
  '/': {
    type: 'text/html; charset=utf-8',
    body:
      '<!doctype html><html><head><title>Lighthouse Tours</title><link rel="stylesheet" href="/site.css"></head>' +
      '<body><h1>Lighthouse Tours</h1><p>Boats leave at nine.</p><img src="/images/boat.png" alt="Boat"></body></html>',
  },
  '/site.css': { type: 'text/css', body: 'h1 { color: rgb(10, 20, 30); }' },
  '/images/boat.png': { type: 'image/png', body: PNG },
};

interface CapturedRecord {
  id: string;
  url: string;
  title: string;
  original_html: string;
  draft_html: string;
  design?: {
    stylesheets: { url: string; css: string }[];
    assets: { url: string; mime_type: string; data_url: string }[];
  };
}

const runs: Quillo[] = [];
const servers: Server[] = [];

afterEach(async () => {
  for (const run of runs.splice(0)) await run.stop();
  for (const server of servers.splice(0)) await new Promise((resolve) => server.close(resolve));
});

// The site, on a free port of 127.0.0.1; the paths it was asked for.
async function serveSite(): Promise<{ port: number; asked: string[] }> {
  const asked: string[] = [];
  const server = createServer((request, response) => {
    const path = request.url ?? '';
    asked.push(path);
    const page = PAGES[path];
    if (!page) {
      response.writeHead(404, { 'content-type': 'text/plain' }).end('not here');
      return;
    }
    response.writeHead(200, { 'content-type': page.type }).end(page.body);
  });
  servers.push(server);
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { port: (server.address() as { port: number }).port, asked };
}

describe('capturing a page by address in quillo', () => {
  it('captures a page with its style sheet and image, shows it and saves it', async () => {
    const site = await serveSite();
    const run = await startQuillo(
      { 'Quillo/welcome.md': '# Welcome\n\nThis folder is your vault.\n' },
      { QUILLO_AUTOMATION_FETCH_HOST: `${HOST}:${site.port}` },
    );
    runs.push(run);
    const { driver } = run;
    const vault = join(run.home, 'Quillo');
    await createFirstVault(driver);
    const workspace = await enterWebsite(driver);
    await waitFor('the page list', 20_000, async () => (await workspace.getAttribute('aria-busy')) === 'false', run);

    await driver.findElement(By.css('.website-pages-button')).click();
    const chooser = await driver.wait(until.elementLocated(By.css('[role="dialog"][aria-label="Website pages"]')), 10_000);
    await chooser.findElement(By.css('input[aria-label="Page URL"]')).sendKeys(`http://${HOST}/`);
    await chooser.findElement(button('Import page')).click();
    await driver.wait(until.stalenessOf(chooser), 30_000);
    await waitFor('the captured page', 30_000, async () =>
      (await driver.executeScript<string>(() => document.querySelector('.website-pages-button')?.textContent)) ===
      'Lighthouse Tours',
    run);

    // Shown: the captured heading in the design frame, styled by the captured sheet,
    // and the image from its data URL.
    await driver.switchTo().frame(await driver.wait(until.elementLocated(By.css('iframe[title="Editable website design"]')), 20_000));
    const heading = await driver.wait(until.elementLocated(By.css('h1')), 20_000);
    expect(await heading.getText()).toBe('Lighthouse Tours');
    await waitFor('the captured style', 20_000, async () => (await heading.getCssValue('color')) === 'rgb(10, 20, 30)', run);
    await waitFor('the captured image', 20_000, async () =>
      driver.executeScript<boolean>(() => {
        const image = document.querySelector('img');
        return image !== null && image.complete && image.naturalWidth === 1;
      }),
    run);
    await driver.switchTo().defaultContent();

    // Saved: the record holds the page and its design, the image as a data URL.
    await waitSaved(run);
    const saved = [...(await pageRecords<CapturedRecord>(vault)).values()];
    expect(saved).toHaveLength(1);
    const record = saved[0]!;
    expect(record.url).toBe(`http://${HOST}/`);
    expect(record.title).toBe('Lighthouse Tours');
    expect(record.original_html).toContain('<h1>Lighthouse Tours</h1>');
    expect(record.draft_html).toContain('Lighthouse Tours');
    expect(record.design?.stylesheets.some((sheet) => /rgb\(10,\s*20,\s*30\)/.test(sheet.css))).toBe(true);
    expect(record.design?.assets).toEqual([
      expect.objectContaining({
        url: `http://${HOST}/images/boat.png`,
        mime_type: 'image/png',
        data_url: `data:image/png;base64,${PNG.toString('base64')}`,
      }),
    ]);
    expect(site.asked).toEqual(expect.arrayContaining(['/', '/site.css', '/images/boat.png']));
  });
});
