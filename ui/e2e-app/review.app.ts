// The page review in the real program: "Find improvements" runs in the page's analysis
// frame through the real agent host (its Claude engine pointed at the fake provider on
// 127.0.0.1), whose propose-edit tool call writes one suggestion into the frame; the
// suggestion is applied and the page record on disk takes it.
//
// `make test-app` runs this with loopback only and in a private keyring session.
import { createHash } from 'node:crypto';
import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, until, type WebDriver } from 'selenium-webdriver';
import { afterEach, describe, expect, it } from 'vitest';
import { analysisRequest } from '../src/website/review/analysis.ts';
import type { WebsitePage } from '../src/backend/types.ts';
import {
  claudeSettings,
  createFirstVault,
  startFakeProvider,
  startQuillo,
  storeSecret,
  strings,
  waitFor,
  type FakeProvider,
  type Quillo,
} from './quillo.ts';
import { enterWebsite, importHtml } from './website.ts';

const PAGE = '<html><head><title>Bakery</title></head><body><h1>Fresh bread</h1><p>Every morning.</p></body></html>';
const NEW_TEXT = 'Baked fresh every morning.';

let quillo: Quillo | undefined;
let fake: FakeProvider | undefined;
let scratch: string | undefined;

afterEach(async () => {
  await quillo?.stop();
  await fake?.stop();
  if (scratch) await rm(scratch, { recursive: true, force: true });
  quillo = fake = scratch = undefined;
});

const button = (text: string) => By.xpath(`.//button[normalize-space()="${text}"]`);

async function pages(vault: string): Promise<WebsitePage[]> {
  const folder = join(vault, '.quillo/website');
  const names = (await readdir(folder).catch(() => [] as string[])).filter((name) => name.endsWith('.json'));
  return Promise.all(names.map(async (name) => JSON.parse(await readFile(join(folder, name), 'utf8')) as WebsitePage));
}

const statusText = async (driver: WebDriver) =>
  driver.executeScript<string | null>(() => document.querySelector('.website-review-status')?.textContent ?? null);

describe('the page review in quillo', () => {
  it('finds an improvement through the real agent host, applies it to the page on disk and undoes it', async () => {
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
    await waitFor('the imported page', 20_000, async () => (await pages(vault)).length === 1, quillo);
    const [page] = await pages(vault);

    // The agent replaces its analysis frame's text with one suggestion.
    const frameDoc = `.quillo/canvas/${createHash('sha256').update(page!.doc_id).digest('hex')}/frame-1.md`;
    const suggestion = { target_id: 'wt-1', old_text: 'Every morning.', new_text: NEW_TEXT, reason: 'Says what happens.' };
    scratch = await mkdtemp(join(tmpdir(), 'quillo-fake-'));
    fake = await startFakeProvider(
      {
        anthropic: [
          {
            tool: 'mcp__quillo__propose_edit',
            input: { doc_id: frameDoc, old_text: '# Frame 1', new_text: JSON.stringify({ suggestions: [suggestion] }) },
          },
          { text: 'The suggestions are in the frame.' },
        ],
      },
      scratch,
    );
    await mkdir(join(home, '.quillo/claude'), { recursive: true });
    await writeFile(join(home, '.quillo/claude/settings.json'), claudeSettings(fake.origin));

    const panel = await driver.wait(until.elementLocated(By.css('section[aria-label="Page review"]')), 20_000);
    await waitFor('the page ready', 20_000, async () => (await panel.findElement(button('Find improvements')).isEnabled()), quillo);
    await panel.findElement(button('Find improvements')).click();
    await waitFor('the suggestions', 90_000, async () => (await statusText(driver)) === 'Suggestions ready for review', quillo);
    const card = await driver.findElement(By.css('.website-review-card'));
    expect(await card.findElement(By.css('.website-review-new')).getText()).toBe(NEW_TEXT);

    // The request reached the provider byte for byte.
    const [before] = await pages(vault);
    const asked = analysisRequest({ ...before!, draft_revision: before!.draft_revision - 1 }, 'content');
    const sent = strings(await fake.requests());
    expect(sent.some((text) => text.includes(asked))).toBe(true);

    await card.findElement(button('Apply change')).click();
    await waitFor('the change applied', 20_000, async () =>
      (await driver.executeScript<string | null>(
        () => document.querySelector('.website-review-applied p')?.textContent ?? null,
      )) === 'Change applied locally',
    quillo);
    await waitFor('the record on disk', 20_000, async () => {
      const [record] = await pages(vault);
      return record!.draft_html.includes(NEW_TEXT) && record!.suggestions[0]?.status === 'accepted';
    }, quillo);

    // Undo takes the change back: the suggestion returns to the queue, on disk too.
    await driver.findElement(By.css('.website-review-applied')).findElement(button('Undo')).click();
    await waitFor('the change undone on disk', 20_000, async () => {
      const [record] = await pages(vault);
      return !record!.draft_html.includes(NEW_TEXT) && record!.draft_html.includes('Every morning.') &&
        record!.suggestions[0]?.status === 'pending';
    }, quillo);
    await driver.wait(until.elementLocated(By.css('.website-review-card .website-review-new')), 20_000);
  });
});
