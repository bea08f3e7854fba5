// The blog import in the real program: the back end fetches only public addresses, so a
// post served on 127.0.0.1 is refused before any request reaches it, the refusal shows
// in the dialog and the vault gains no document.
import { createServer, type Server } from 'node:http';
import { readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { By, until } from 'selenium-webdriver';
import { afterEach, describe, expect, it } from 'vitest';
import { createFirstVault, runFromPalette, startQuillo, type Quillo } from './quillo.ts';

let quillo: Quillo | undefined;
let server: Server | undefined;

afterEach(async () => {
  await quillo?.stop();
  quillo = undefined;
  await new Promise((resolve) => (server ? server.close(resolve) : resolve(undefined)));
  server = undefined;
});

const POST = `<!doctype html><html><head><title>Local post</title></head><body><article><h1>Local post</h1>
<p>${'A paragraph of a blog post served on the loopback address. '.repeat(5)}</p></article></body></html>`;

describe('blog import', () => {
  it('refuses a post on a loopback address and creates nothing', async () => {
    let requests = 0;
    server = createServer((_request, response) => {
      requests += 1;
      response.writeHead(200, { 'content-type': 'text/html' }).end(POST);
    });
    const port = await new Promise<number>((resolve) =>
      server!.listen(0, '127.0.0.1', () => resolve((server!.address() as { port: number }).port)),
    );
    quillo = await startQuillo({ 'Quillo/welcome.md': '# Welcome\n\nThis folder is your vault.\n' });
    const { driver, home } = quillo;
    await createFirstVault(driver);

    await runFromPalette(driver, 'Open document', 'open-document');
    const choice = await driver.wait(
      until.elementLocated(By.xpath('//button[.//span[normalize-space()="Import a blog from URL"]]')),
      10_000,
    );
    await choice.click();
    const field = await driver.wait(until.elementLocated(By.id('blog-import-url')), 10_000);
    await driver.wait(async () => (await driver.switchTo().activeElement().getAttribute('id')) === 'blog-import-url', 5_000);
    await field.sendKeys(`http://127.0.0.1:${port}/2024/post`);
    await driver.findElement(By.xpath('//button[normalize-space()="Import blog"]')).click();
    const alert = await driver.wait(until.elementLocated(By.css('[role="dialog"] [role="alert"]')), 30_000);
    expect(await alert.getText()).toContain('Website fetch requires a public HTTP(S) destination');

    expect(requests).toBe(0);
    const documents = (await readdir(join(home, 'Quillo'))).filter((name) => !name.startsWith('.'));
    expect(documents).toEqual(['welcome.md']);
  });
});
