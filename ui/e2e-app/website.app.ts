// The website workspace in the real program: a new page edited in the Text view, saved
// as a page record with its draft document and undone with Ctrl+Z; an HTML file imported
// as a second page; and an address on this machine refused by the fetch's public-address
// check.
import { createHash } from 'node:crypto';
import { mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { By, Key, until, type WebDriver } from 'selenium-webdriver';
import { afterEach, describe, expect, it } from 'vitest';
import {
  clickInTopBar,
  clickWhenReady,
  createFirstVault,
  focusWindow,
  reopenVault,
  startQuillo,
  waitFor,
  xdotool,
  type Quillo,
} from './quillo.ts';
import { button, enterWebsite, importHtml, records, textView, waitSaved } from './website.ts';

const WELCOME = { 'Quillo/welcome.md': '# Welcome\n\nThis folder is your vault.\n' };
// A page as sites are made: navigation, three sections, a footer and a style block.
const HARBOR =
  '<!doctype html><html><head><title>Harbor Bakery</title><style>body{font-family:serif}nav a{margin-right:8px}' +
  'section{padding:24px}footer{color:#666}</style></head><body><nav><a href="/">Home</a><a href="/menu">Menu</a></nav>' +
  '<section><h1>Harbor Bakery</h1><p>Bread from the wood oven.</p></section>' +
  '<section><h2>Our loaves</h2><p>Rye, spelt and wheat.</p></section>' +
  '<section><h2>Visit</h2><p>Open every morning from seven.</p></section>' +
  '<footer><p>Harbor Street 4</p></footer></body></html>';

const runs: Quillo[] = [];

afterEach(async () => {
  for (const run of runs.splice(0)) await run.stop();
});

// A first start with the workspace shown and its page list loaded.
async function freshWorkspace(): Promise<{ run: Quillo; vault: string }> {
  const run = await startQuillo(WELCOME);
  runs.push(run);
  await createFirstVault(run.driver);
  const workspace = await enterWebsite(run.driver);
  // Imports are ignored while the workspace still lists its pages.
  await waitFor('the page list', 20_000, async () => (await workspace.getAttribute('aria-busy')) === 'false', run);
  return { run, vault: join(run.home, 'Quillo') };
}

// A later start: the workspace shown again (its switch is still on) and a saved page opened.
async function openSavedPage(driver: WebDriver, title: string): Promise<void> {
  await clickInTopBar(driver, By.xpath('//header[contains(@class, "is-revealed")]//button[normalize-space()="Website"]'));
  const saved = await driver.wait(until.elementLocated(By.css('select[aria-label="Saved pages"]')), 20_000);
  await saved.findElement(By.xpath(`.//option[normalize-space()="${title}"]`)).click();
}

// Clicks the heading in the design frame and types through the X server: `keys` are
// xdotool key names, `text` typed after End.
async function typeInHeading(driver: WebDriver, text: string, ...keys: string[]): Promise<void> {
  await driver.switchTo().frame(await driver.wait(until.elementLocated(By.css('iframe[title="Editable website design"]')), 20_000));
  await (await driver.wait(until.elementLocated(By.css('h1[contenteditable="plaintext-only"]')), 20_000)).click();
  await driver.switchTo().defaultContent();
  focusWindow();
  xdotool('key', '--clearmodifiers', 'End');
  xdotool('type', '--delay', '40', text);
  for (const key of keys) xdotool('key', '--clearmodifiers', key);
}

describe('the website workspace in quillo', () => {
  it('creates, imports, refuses a local address and undoes, with the records on disk following', async () => {
    const run = await startQuillo(WELCOME);
    runs.push(run);
    const { driver, home } = run;
    const vault = join(home, 'Quillo');
    await createFirstVault(driver);
    await enterWebsite(driver);

    // A new page, its heading edited in the Text view.
    await clickWhenReady(driver, button('New page'), 20_000);
    await driver.wait(until.elementLocated(By.css('iframe.website-design-frame')), 20_000);
    await textView(driver);
    const heading = await driver.wait(until.elementLocated(By.css('.website-editor .ProseMirror h1')), 20_000);
    await waitSaved(run);
    const [created] = [...(await records(vault)).values()];
    expect(created!.doc_id).toBe(`.quillo/websites/${created!.id}.html`);
    await heading.click();
    await driver.actions().sendKeys(Key.END, ' for spring').perform();
    await waitFor('the edit in the record', 20_000, async () =>
      (await records(vault)).get(created!.id)!.draft_html.includes('Untitled page for spring'),
    );
    await waitSaved(run);
    const edited = (await records(vault)).get(created!.id)!;
    expect(edited.draft_revision).toBeGreaterThan(0);
    expect(await readFile(join(vault, created!.doc_id), 'utf8')).toBe(edited.draft_html);

    // Ctrl+Z restores the heading, and the record follows.
    await driver.actions().keyDown(Key.CONTROL).sendKeys('z').keyUp(Key.CONTROL).perform();
    await waitFor('the heading restored', 20_000, async () =>
      (await driver.findElement(By.css('.website-editor .ProseMirror h1')).getText()) === 'Untitled page',
    );
    await waitFor('the record restored', 20_000, async () => {
      const record = (await records(vault)).get(created!.id)!;
      return !record.draft_html.includes('for spring') && record.draft_html.includes('Untitled page');
    });
    await waitSaved(run);

    // The page's canvas: a frame made for its draft document.
    await driver.findElement(By.xpath('//button[@role="tab"][starts-with(normalize-space(), "Canvas")]')).click();
    const add = await driver.wait(until.elementLocated(By.xpath('//aside[@aria-label="Website side panel"]//button[normalize-space()="+ New frame"]')), 10_000);
    await driver.wait(until.elementIsEnabled(add), 20_000);
    await add.click();
    await waitFor('the frame document', 20_000, async () => {
      const files = await readdir(join(vault, '.quillo/canvas'), { recursive: true }).catch(() => [] as string[]);
      return files.some((file) => /frame-1\.md$/.test(String(file)));
    }, run);
    await driver.findElement(By.xpath('//button[@role="tab"][starts-with(normalize-space(), "Review")]')).click();

    // An HTML file set on the chooser's input, as a file chooser would.
    await driver.findElement(By.css('.website-pages-button')).click();
    const chooser = await driver.wait(until.elementLocated(By.css('[role="dialog"][aria-label="Website pages"]')), 10_000);
    await importHtml(
      driver,
      '<html><head><title>Corner Shop</title></head><body><h1 style="margin:0">Fresh bread</h1><p>Daily.</p></body></html>',
    );
    await driver.wait(until.stalenessOf(chooser), 20_000);
    await waitFor('the imported page', 20_000, async () =>
      (await driver.executeScript<string>(() => document.querySelector('.website-pages-button')?.textContent)) === 'Corner Shop',
    );
    await waitSaved(run);
    const imported = [...(await records(vault)).values()].find((record) => record.title === 'Corner Shop');
    expect(imported?.draft_html).toContain('Fresh bread');

    // An address on this machine: the fetch refuses it, and nothing is created.
    await driver.findElement(By.css('.website-pages-button')).click();
    const again = await driver.wait(until.elementLocated(By.css('[role="dialog"][aria-label="Website pages"]')), 10_000);
    await again.findElement(By.css('input[aria-label="Page URL"]')).sendKeys('http://127.0.0.1:9/page');
    await again.findElement(button('Import page')).click();
    const error = await driver.wait(until.elementLocated(By.css('.website-import-error')), 20_000);
    expect(await error.getText()).toBe('Website fetch requires a public HTTP(S) destination');
    expect((await records(vault)).size).toBe(2);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(until.stalenessOf(again), 10_000);

  });
  it('saves page information into the imported source, leaving the rest byte for byte', async () => {
    const { run, vault } = await freshWorkspace();
    const { driver } = run;
    await importHtml(
      driver,
      '<!doctype html>\n<html>\n<head>\n  <title>Corner Shop</title>\n  <meta name="description" content="Old">\n</head>\n<body><h1>Fresh bread</h1></body>\n</html>\n',
    );
    await waitFor('the imported page', 20_000, async () =>
      (await driver.executeScript<string>(() => document.querySelector('.website-pages-button')?.textContent)) === 'Corner Shop',
    );
    await waitSaved(run);

    await driver.findElement(By.css('[data-popover-toggle="more"]')).click();
    await driver.wait(until.elementLocated(button('Page information…')), 10_000).click();
    const form = await driver.wait(until.elementLocated(By.css('section[aria-label="Page information"]')), 10_000);
    const description = await form.findElement(By.css('textarea[aria-label="Meta description"]'));
    await description.clear();
    await description.sendKeys('Bread & cakes, daily');
    const title = await form.findElement(By.css('input[aria-label="SEO title"]'));
    await title.clear();
    await title.sendKeys('The Corner Shop');
    // An image address on this machine: the fetch refuses it, so no image shows.
    await form.findElement(By.css('input[aria-label="Open Graph image URL"]')).sendKeys('http://127.0.0.1:9/share.png');
    await waitFor('the image refused', 20_000, async () =>
      (await form.findElement(By.css('.website-preview-image')).getText()) === 'Image preview unavailable',
    );
    expect(await form.findElements(By.css('.website-preview-image img'))).toHaveLength(0);
    await form.findElement(button('Save page details')).click();
    await waitFor('the details saved', 20_000, async () =>
      (await form.findElement(By.css('footer [role="status"]')).getText()) ===
      'Page details saved locally. Edits stay in your local draft.',
    );
    await waitFor('the record on disk', 20_000, async () =>
      [...(await records(vault)).values()].some((record) => record.title === 'The Corner Shop'),
    );
    const saved = [...(await records(vault)).values()].find((record) => record.title === 'The Corner Shop')!;
    expect(saved.draft_source_html).toBe(
      saved.original_html
        .replace('<head>', '<head><meta property="og:image" content="http://127.0.0.1:9/share.png">')
        .replace('<title>Corner Shop</title>', '<title>The Corner Shop</title>')
        .replace('<meta name="description" content="Old">', '<meta name="description" content="Bread &amp; cakes, daily">'),
    );
  });

  it('edits an imported heading in place in the design view, and saves with Ctrl+S typed in the frame', async () => {
    const { run, vault } = await freshWorkspace();
    const { driver } = run;
    await importHtml(driver, '<html><head><title>Bakery</title></head><body><h1>Fresh bread</h1><p>Every morning.</p></body></html>');
    await waitSaved(run);
    const [imported] = [...(await records(vault)).values()];

    // Into the sandboxed frame: the heading is edited in place.
    const frame = await driver.wait(until.elementLocated(By.css('iframe[title="Editable website design"]')), 20_000);
    await driver.switchTo().frame(frame);
    const heading = await driver.wait(until.elementLocated(By.css('h1[contenteditable="plaintext-only"]')), 20_000);
    await heading.click();
    await driver.actions().sendKeys(Key.END, ' and rolls').perform();
    await waitFor('the edit in the record', 20_000, async () => {
      const record = (await records(vault)).get(imported!.id)!;
      return record.draft_html.includes('Fresh bread and rolls') && record.draft_revision > imported!.draft_revision;
    }, run);

    // Ctrl+S typed inside the frame saves what was typed.
    await driver.switchTo().defaultContent();
    await waitSaved(run);
    await driver.switchTo().frame(await driver.findElement(By.css('iframe[title="Editable website design"]')));
    await (await driver.wait(until.elementLocated(By.css('h1[contenteditable="plaintext-only"]')), 20_000)).click();
    await driver.actions().sendKeys(Key.END, ' daily').keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
    await driver.switchTo().defaultContent();
    await waitFor('the saved record', 20_000, async () =>
      (await records(vault)).get(imported!.id)!.draft_html.includes('Fresh bread and rolls daily'),
    );
    await waitSaved(run);

    // The Text view shows the edited heading.
    await textView(driver);
    await waitFor('the heading in the Text view', 20_000, async () =>
      (await driver.findElement(By.css('.website-editor .ProseMirror h1')).getText()) === 'Fresh bread and rolls daily',
    );
  });

  it('saves a design edit typed through the X server on a third start, undoes it, and leaves with Ctrl+1', async () => {
    // Two earlier starts, each quit cleanly; the first leaves a page behind.
    const fresh = await freshWorkspace();
    let run = fresh.run;
    const { vault } = fresh;
    const home = run.home;
    await importHtml(run.driver, '<html><head><title>Corner Shop</title></head><body><h1>Fresh bread</h1></body></html>');
    await waitSaved(run);
    for (let start = 2; start <= 3; start++) {
      run.signal('SIGTERM');
      expect(await run.exited(20_000)).toBe(0);
      await run.stop({ keepHome: true });
      runs.length = 0;
      run = await startQuillo({}, {}, { home });
      runs.push(run);
      await reopenVault(run.driver);
    }
    const { driver } = run;

    // The page of the earlier start is opened first, then the new page imported.
    await openSavedPage(driver, 'Corner Shop');
    await driver.wait(until.elementLocated(By.css('iframe[title="Editable website design"]')), 20_000);
    await waitSaved(run);
    await driver.findElement(By.css('.website-pages-button')).click();
    await importHtml(driver, HARBOR);
    await waitFor('the imported page', 20_000, async () =>
      (await driver.executeScript<string>(() => document.querySelector('.website-pages-button')?.textContent)) === 'Harbor Bakery',
    );
    await waitSaved(run);
    // Clean quits leave nothing to recover.
    expect(await driver.findElements(By.xpath('//*[normalize-space()="Recovered unsaved changes from your last session."]'))).toHaveLength(0);
    const imported = [...(await records(vault)).values()].find((record) => record.title === 'Harbor Bakery')!;

    // The heading clicked in the frame; the typing and Enter go through the X server.
    await typeInHeading(driver, ' and rolls', 'Return');
    await waitFor('the edit in the record', 20_000, async () => {
      const record = (await records(vault)).get(imported.id)!;
      return record.draft_html.includes('Harbor Bakery and rolls') && record.draft_revision > imported.draft_revision;
    }, run);
    await waitSaved(run);
    expect(await driver.findElements(By.css('.website-banner.is-error'))).toHaveLength(0);
    const edited = (await records(vault)).get(imported.id)!;
    expect(await readFile(join(vault, edited.doc_id), 'utf8')).toBe(edited.draft_html);

    // Undo restores the heading, in the frame and on disk.
    await clickWhenReady(driver, By.css('button[aria-label="Undo page change"]'), 20_000);
    await waitFor('the record restored', 20_000, async () => {
      const record = (await records(vault)).get(imported.id)!;
      return !record.draft_html.includes('and rolls') && record.draft_html.includes('Harbor Bakery');
    }, run);
    await waitSaved(run);

    // Typing, then Ctrl+1 in the frame: the page is saved and the Write mode shown.
    await typeInHeading(driver, ' daily', 'ctrl+1');
    await driver.wait(until.elementLocated(By.css('[data-document="welcome.md"] .ProseMirror')), 20_000);
    expect(await driver.findElements(By.css('section[aria-label="Website workspace"]'))).toHaveLength(0);
    expect((await records(vault)).get(imported.id)!.draft_html).toContain('Harbor Bakery daily');
  });

  it("offers a page's journalled text after a crash, below the toolbar, and restores it", async () => {
    const { run, vault } = await freshWorkspace();
    const { driver } = run;
    await importHtml(driver, HARBOR);
    await waitSaved(run);
    const [page] = [...(await records(vault)).values()];
    // Killed after the journal took typing that no save wrote.
    const typed = page!.draft_html.replace('Harbor Bakery', 'Harbor Bakery and rolls');
    await run.stop({ keepHome: true });
    runs.length = 0;
    const journal = join(vault, '.quillo/journal');
    await mkdir(journal, { recursive: true });
    // The entry names the text it was based on: the draft document as it is on disk.
    const base = createHash('sha256').update(await readFile(join(vault, page!.doc_id))).digest('hex');
    await writeFile(
      join(journal, `${createHash('sha256').update(page!.doc_id).digest('hex')}.json`),
      JSON.stringify({ doc_id: page!.doc_id, buffer: typed, base }),
    );

    const again = await startQuillo({}, {}, { home: run.home });
    runs.push(again);
    await reopenVault(again.driver);
    await openSavedPage(again.driver, 'Harbor Bakery');
    const offer = await again.driver.wait(
      until.elementLocated(By.xpath('//section[@aria-label="Website workspace"]//*[@role="alert"][p="Recovered unsaved changes from your last session."]')),
      20_000,
    );
    // The toolbar's controls stay reachable.
    await again.driver.findElement(By.css('[data-popover-toggle="more"]')).click();
    await again.driver.wait(until.elementLocated(button('Page information…')), 10_000);
    await again.driver.actions().sendKeys(Key.ESCAPE).perform();
    await offer.findElement(button('Restore')).click();
    await waitFor('the recovered text saved', 20_000, async () =>
      (await records(vault)).get(page!.id)!.draft_html.includes('Harbor Bakery and rolls'),
    again);
    await waitSaved(again);
    expect(await again.driver.findElements(By.xpath('//*[p="Recovered unsaved changes from your last session."]'))).toHaveLength(0);
  });
});
