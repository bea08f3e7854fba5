// Website sections in the real program: a section of an imported page picked in the design
// view goes to a canvas frame with Alt+→ (its frame document on disk holds the fenced
// seed); a reply in the frame goes through the real agent host, whose Claude engine (pointed
// at the fake provider) rewrites the section with the propose-edit tool; the frame shows
// the Updated preview; Alt+← puts the section into the page record on disk, and Ctrl+Z
// takes it back there.
//
// `make test-app` runs this with loopback only and in a private keyring session.
import { createHash } from 'node:crypto';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, Key, until, type WebDriver } from 'selenium-webdriver';
import { afterEach, describe, expect, it } from 'vitest';
import {
  claudeSettings,
  createFirstVault,
  startFakeProvider,
  startQuillo,
  storeSecret,
  waitFor,
  type FakeProvider,
  type Quillo,
} from './quillo.ts';
import { button, enterWebsite, importHtml, records, waitSaved } from './website.ts';

const PAGE =
  '<!doctype html><html><head><title>Corner Shop</title></head><body><header><p>Corner Shop</p></header>' +
  '<section class="bakery"><h2>Our bread</h2><p>Fresh every morning.</p></section><footer><p>Open daily.</p></footer></body></html>';
const SEED = '```html\n<section class="bakery"><h2>Our bread</h2><p>Fresh every morning.</p></section>\n```';
const CHANGED = '<p>Baked twice a day.</p>';

let quillo: Quillo | undefined;
let fake: FakeProvider | undefined;
let scratch: string | undefined;

afterEach(async () => {
  await quillo?.stop();
  await fake?.stop();
  if (scratch) await rm(scratch, { recursive: true, force: true });
  quillo = fake = scratch = undefined;
});

const alt = (driver: WebDriver, key: string) => driver.actions().keyDown(Key.ALT).sendKeys(key).keyUp(Key.ALT).perform();
// Keys go to the window itself, not a field or a frame: a click on the toolbar's state text
// takes the focus out of them.
async function focusWindow(driver: WebDriver): Promise<void> {
  await driver.findElement(By.css('.website-state')).click();
  await driver.executeScript(() => (document.activeElement as HTMLElement | null)?.blur());
}

// The text of the body of the frame with the title, read inside it.
async function frameText(driver: WebDriver, title: string): Promise<string> {
  const frames = await driver.findElements(By.css(`iframe[title="${title}"]`));
  if (frames.length === 0) return '';
  await driver.switchTo().frame(frames[0]!);
  try {
    return await driver.executeScript<string>(() => document.body?.textContent ?? '');
  } finally {
    await driver.switchTo().defaultContent();
  }
}

describe('website sections in quillo', () => {
  it('sends a section to a frame, has the agent rewrite it, returns it to the page and undoes that on disk', async () => {
    await storeSecret('provider:anthropic', 'sk-ant-test');
    quillo = await startQuillo({
      'Quillo/welcome.md': '# Welcome\n\nThis folder is your vault.\n',
      '.quillo/models.json': JSON.stringify({
        profiles: [{ name: 'anthropic', provider: 'anthropic', model: 'claude-test', auth: 'api_key' }],
        default: 'anthropic',
      }),
    });
    const { driver, home } = quillo;
    const vault = join(home, 'Quillo');
    await createFirstVault(driver);
    await enterWebsite(driver);
    await importHtml(driver, PAGE);
    await waitFor('the imported page', 20_000, async () => (await records(vault)).size === 1, quillo);
    await waitSaved(quillo);
    const [page] = [...(await records(vault)).values()];

    // Shown at actual size, so a click lands where it aims.
    await driver.findElement(By.css('[data-popover-toggle="view"]')).click();
    await driver.wait(until.elementLocated(By.css('[role="dialog"][aria-label="Page view"]')), 10_000);
    await driver.findElement(button('Actual size')).click();
    await driver.actions().sendKeys(Key.ESCAPE).perform();

    await driver.findElement(button('Select section')).click();
    const design = await driver.wait(until.elementLocated(By.css('iframe[title="Editable website design"]')), 20_000);
    await driver.switchTo().frame(design);
    try {
      // The frame marks the section under the pointer and picks the marked one on a click;
      // the pointer's events are made in the frame, as WebDriver's do not reach its document.
      await driver.wait(until.elementLocated(By.css('section.bakery h2')), 20_000);
      await waitFor('the section marked under the pointer', 10_000, () =>
        driver.executeScript<boolean>(() => {
          const heading = document.querySelector('section.bakery h2')!;
          heading.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
          return document.querySelector('section.bakery')!.getAttributeNames().some((name) => name.startsWith('data-quillo-section-'));
        }),
      quillo);
      await driver.executeScript(() => document.querySelector<HTMLElement>('section.bakery h2')!.click());
    } finally {
      await driver.switchTo().defaultContent();
    }
    await waitFor('the selected section', 10_000, async () => {
      const text = await driver.findElements(By.css('[data-section-text]'));
      return text.length === 1 && (await text[0]!.getText()) === 'section · Our bread';
    }, quillo);

    await focusWindow(driver);
    await alt(driver, Key.ARROW_RIGHT);
    await driver.wait(until.elementLocated(By.css('[aria-label="Frame 1, maximized"]')), 20_000);
    const slug = createHash('sha256').update(page!.doc_id).digest('hex');
    const frameDoc = `.quillo/canvas/${slug}/frame-1.md`;
    await waitFor('the seed on disk', 20_000, async () =>
      (await readFile(join(vault, frameDoc), 'utf8').catch(() => '')).includes(SEED),
    );
    await waitFor('the frame bound in the record', 20_000, async () =>
      ((await records(vault)).get(page!.id)!.section_frames ?? []).length === 1,
    );

    // Only now is the page's frame document known: the fake provider answers with it.
    scratch = await mkdtemp(join(tmpdir(), 'quillo-fake-'));
    fake = await startFakeProvider(
      {
        anthropic: [
          {
            tool: 'mcp__quillo__propose_edit',
            input: { doc_id: frameDoc, old_text: '<p>Fresh every morning.</p>', new_text: CHANGED },
          },
          { text: 'I rewrote the section.' },
        ],
      },
      scratch,
    );
    await mkdir(join(home, '.quillo/claude'), { recursive: true });
    await writeFile(join(home, '.quillo/claude/settings.json'), claudeSettings(fake.origin));

    const reply = await driver.findElement(By.css('textarea[aria-label="Reply in this frame"]'));
    await reply.sendKeys('Say we bake twice a day.', Key.ENTER);
    await waitFor('the rewritten section on disk', 90_000, async () =>
      (await readFile(join(vault, frameDoc), 'utf8')).includes(CHANGED),
    quillo);
    await waitFor('the Updated preview', 30_000, async () => (await frameText(driver, 'Section preview')).includes('Baked twice a day.'), quillo);
    const updated = await driver.findElement(By.xpath('//*[@aria-label="Section version"]//button[normalize-space()="Updated"]'));
    expect(await updated.getAttribute('aria-pressed')).toBe('true');
    const sent = JSON.stringify(await fake.requests());
    expect(sent).toContain('WEBSITE_SECTION_EDIT: Work only on the selected website section in this frame.');

    // Once the agent's turn has ended, the rail offers the return.
    const back = await driver.findElement(By.css('[aria-label="Replace the original section with the selected frame"]'));
    await waitFor('the return offered', 60_000, async () =>
      (await back.getAttribute('title')) === 'Replace the original section with this frame (Alt+←)',
    quillo);
    await focusWindow(driver);
    await alt(driver, Key.ARROW_LEFT);
    let shown = '';
    await waitFor('the section in the record', 30_000, async () => {
      const banner = await driver.findElements(By.css('.website-banner.is-error'));
      shown = banner.length > 0 ? await banner[0]!.getText() : '';
      const record = (await records(vault)).get(page!.id)!;
      return (record.draft_source_html ?? '').includes(CHANGED) && record.section_undo !== undefined;
    }, quillo).catch((error: Error) => {
      throw new Error(`${error.message}\nworkspace error: ${shown}`);
    });

    await focusWindow(driver);
    await driver.actions().keyDown(Key.CONTROL).sendKeys('z').keyUp(Key.CONTROL).perform();
    await waitFor('the section restored on disk', 30_000, async () => {
      const record = (await records(vault)).get(page!.id)!;
      return !(record.draft_source_html ?? '').includes(CHANGED) && record.section_undo === undefined;
    }, quillo);
    const restored = (await records(vault)).get(page!.id)!;
    expect(restored.draft_source_html ?? restored.original_html).toContain('<p>Fresh every morning.</p>');
  });
});
