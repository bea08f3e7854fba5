// The agent in the real program: a request typed in the prompt bar goes through the real
// agent host (its Claude engine pointed at the fake provider on 127.0.0.1), the agent's
// proposed edit of the article is reviewed and accepted; and a PDF dropped on a frame's
// tray is read by the PDF worker and stored in the vault.
//
// `make test-app` runs these with loopback only and in a private keyring session.
import { createHash } from 'node:crypto';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, Key, until, type WebDriver } from 'selenium-webdriver';
import { afterEach, describe, expect, it } from 'vitest';
import { pdfBytes } from '../src/testing/pdf.ts';
import {
  anthropicAgentFiles,
  createFirstVault,
  openAugmented,
  runFromPalette,
  startFakeProvider,
  startQuillo,
  storeSecret,
  strings,
  waitFor,
  waitForAgentReply,
  type FakeProvider,
  type Quillo,
} from './quillo.ts';

const WELCOME = '# Welcome\n\nThis folder is your vault.\n';
const PLAN = '# Plan\n\nWe keep a simple plan.\n';
const CLOSING = 'I proposed one plan for the article.';
const REQUEST = 'Make the plan shorter.';
const FRAME_GUIDANCE =
  "You are working in one frame of this document's Augmented canvas. What you write here is applied to this frame's own " +
  'document immediately: there is no approval step in a frame, so never ask the writer to approve, accept or apply ' +
  'anything, and never say an edit is pending. The writer moves what you make into their own document themselves, with ' +
  '⌥← on the transfer rail. Nothing you do here touches their document until they do that.';

let quillo: Quillo | undefined;
let fake: FakeProvider | undefined;
let scratch: string | undefined;

afterEach(async () => {
  await quillo?.stop();
  await fake?.stop();
  if (scratch) await rm(scratch, { recursive: true, force: true });
  quillo = fake = scratch = undefined;
});

const byLabel = (label: string) => By.css(`[aria-label="${label}"]`);

// Starts the fake provider with the scenario's Anthropic replies and the program pointed at
// it, with plan.md open; its driver and home folder.
async function startWithAgent(anthropic: unknown[]): Promise<{ driver: WebDriver; home: string }> {
  scratch = await mkdtemp(join(tmpdir(), 'quillo-fake-'));
  fake = await startFakeProvider({ anthropic }, scratch);
  // The key check in Settings would call the provider's public address, so the key is
  // put straight into the keyring.
  await storeSecret('provider:anthropic', 'sk-ant-test');
  quillo = await startQuillo({ 'Quillo/welcome.md': WELCOME, 'Quillo/plan.md': PLAN, ...anthropicAgentFiles(fake.origin) });
  const { driver, home } = quillo;
  const create = await driver.wait(
    until.elementLocated(By.xpath('//button[normalize-space()="Create your vault in ~/Quillo"]')),
    20_000,
  );
  await create.click();
  const opened = await driver.wait(until.elementLocated(By.css('[data-document]')), 20_000);
  if ((await opened.getAttribute('data-document')) !== 'plan.md') await runFromPalette(driver, 'simple', 'open:plan.md');
  await driver.wait(until.elementLocated(By.css('[data-document="plan.md"] .ProseMirror')), 10_000);
  return { driver, home };
}

describe('the agent in quillo', () => {
  it('proposes an edit through the real agent host that is accepted in the article', async () => {
    const { driver, home } = await startWithAgent([
      {
        tool: 'mcp__quillo__propose_edit',
        input: { doc_id: 'plan.md', old_text: 'We keep a simple plan.', new_text: 'We keep one plan.' },
      },
      { text: CLOSING },
    ]);
    await openAugmented(driver);
    // The screen names the send key as this platform writes it.
    const empty = await driver.wait(until.elementLocated(By.css('.canvas-empty')), 10_000);
    expect(await empty.getText()).toBe('Nothing on this canvas yet. Ask for something, or send a section across with Alt+→.');
    // Progress items come and go within the run: every one shown is kept.
    await driver.executeScript(() => {
      const seen: string[] = [];
      (window as unknown as { __seen: string[] }).__seen = seen;
      new MutationObserver(() => {
        for (const item of document.querySelectorAll('.activity-item')) {
          const text = item.textContent ?? '';
          if (!seen.includes(text)) seen.push(text);
        }
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    const prompt = await driver.findElement(byLabel('Prompt the agent'));
    await prompt.sendKeys(REQUEST, Key.ENTER);
    await driver.wait(until.elementLocated(byLabel('Frame 1, maximized')), 10_000);

    await waitForAgentReply(quillo!, CLOSING);
    const seen = await driver.executeScript<string[]>(() => (window as unknown as { __seen: string[] }).__seen);
    expect(seen).toContain('Using propose edit');
    const writer = await driver.findElements(By.css('.chat-turn.is-user .chat-text'));
    expect(await Promise.all(writer.map((turn) => turn.getText()))).toEqual([REQUEST]);

    // The prompt the frame assembled reached the provider.
    const sent = strings((await fake!.requests())[0]);
    const has = (part: string) => sent.some((text) => text.includes(part));
    expect(has(FRAME_GUIDANCE)).toBe(true);
    expect(
      has(
        'Latest complete article snapshot (read-only context, including unsaved edits):\n' +
          JSON.stringify({ id: 'plan.md', text: PLAN }),
      ),
    ).toBe(true);
    expect(has(`The writer's message now:\n${REQUEST}`)).toBe(true);

    // The proposal against the article waits for review there.
    await waitFor('the proposal banner', 20_000, async () => {
      const counts = await driver.findElements(By.css('[aria-label="Proposed edits"] .proposal-count'));
      return counts.length === 1 && (await counts[0]!.getText()) === 'The agent proposed 1 edit';
    }, quillo);
    await runFromPalette(driver, 'Review', 'review');
    const accept = await driver.wait(
      until.elementLocated(By.css('[data-document="plan.md"] .pm-proposal [aria-label="Accept this edit"]')),
      10_000,
    );
    await accept.click();
    const disk = () => readFile(join(home, 'Quillo/plan.md'), 'utf8');
    await waitFor('the accepted edit on disk', 10_000, async () => (await disk()) === '# Plan\n\nWe keep one plan.\n', quillo);
  });

  it('sends the next request with the model chosen in the prompt bar', async () => {
    const { driver } = await startWithAgent([{ text: CLOSING }]);
    await openAugmented(driver);
    const chip = await driver.findElement(By.css('.prompt-bar [aria-label="Choose model for this frame"]'));
    await chip.click();
    // The Anthropic catalog of the Claude tool names its models by alias.
    const opus = await driver.wait(
      until.elementLocated(By.xpath('//*[@aria-label="Available models"]//*[@aria-label="anthropic"]//button[normalize-space()="Opus"]')),
      60_000,
    );
    await opus.click();
    await waitFor('the chosen model', 10_000, async () => (await chip.getText()) === 'Opus', quillo);

    const prompt = await driver.findElement(byLabel('Prompt the agent'));
    await prompt.sendKeys(REQUEST, Key.ENTER);
    await waitForAgentReply(quillo!, CLOSING);
    // The turn's own request used the chosen model.
    const turns = await fake!.turns();
    expect(turns).toHaveLength(1);
    expect((turns[0] as { model: string }).model).toMatch(/opus/);
  });

  it('stops a running turn through the real agent host', async () => {
    // The provider never answers: the turn runs until it is stopped.
    const { driver } = await startWithAgent([{ hold: true }]);
    await openAugmented(driver);
    const prompt = await driver.findElement(byLabel('Prompt the agent'));
    await prompt.sendKeys(REQUEST, Key.ENTER);
    await driver.wait(until.elementLocated(byLabel('Frame 1, maximized')), 10_000);
    await waitFor('the request at the provider', 60_000, async () => (await fake!.requests()).length > 0, quillo);
    const stop = await driver.wait(until.elementLocated(byLabel('Stop the agent')), 10_000);
    await stop.click();
    await waitFor('the stopped turn', 30_000, async () => {
      const turns = await driver.findElements(By.css('.chat-turn .chat-text'));
      const texts = await Promise.all(turns.map((turn) => turn.getText()));
      return texts.join('|') === `${REQUEST}|Stopped at your request.`;
    }, quillo);
    await waitFor('the frame free again', 10_000, async () => (await driver.findElements(byLabel('Stop the agent'))).length === 0, quillo);
    const reply = await driver.findElement(By.css('textarea[aria-label="Reply in this frame"]'));
    expect(await reply.isEnabled()).toBe(true);
  });

  it('reads a PDF dropped on a frame and keeps it with its text in the vault', async () => {
    quillo = await startQuillo({ 'Quillo/welcome.md': WELCOME });
    const { driver, home } = quillo;
    await createFirstVault(driver);
    await openAugmented(driver);
    await driver.findElement(By.xpath('//button[normalize-space()="+ New frame"]')).click();
    await driver.wait(until.elementLocated(byLabel('Frame 1, maximized')), 10_000);

    const bytes = [...pdfBytes(['Herons wait by the river.', 'They fish at dawn.'])];
    // Native choosers and drags are out of WebDriver's reach: the drop is made in the page.
    await driver.executeScript(
      (bytes: number[]) => {
        const tray = document.querySelector('[aria-label="Files attached to frame 1"]')!;
        const file = new File([new Uint8Array(bytes)], 'herons.pdf', { type: 'application/pdf' });
        const transfer = { files: [file], types: ['Files'], dropEffect: 'none' };
        for (const type of ['dragenter', 'dragover', 'drop']) {
          const event = new Event(type, { bubbles: true, cancelable: true });
          Object.defineProperty(event, 'dataTransfer', { value: transfer });
          tray.dispatchEvent(event);
        }
      },
      bytes,
    );
    let meta = '';
    await waitFor('the extracted PDF', 60_000, async () => {
      const lines = await driver.findElements(By.css('[aria-label="Files attached to frame 1"] .reference-meta'));
      meta = lines.length === 1 ? await lines[0]!.getText() : '';
      return meta.endsWith(' characters extracted');
    }, quillo);
    expect(meta).toMatch(/^\d+(\.\d)? (B|KB) · 4\d characters extracted$/);
    expect(await driver.executeScript<string>(() => location.href)).toMatch(/^quillo:\/\/app\//);

    const slug = createHash('sha256').update('welcome.md').digest('hex');
    const folder = join(home, 'Quillo/.quillo/refs', slug, 'frame-1');
    const files = (await readdir(folder)).sort();
    expect(files).toHaveLength(3);
    const base = files.find((name) => name.endsWith('.pdf'))!.slice(0, -'.pdf'.length);
    expect(files).toEqual([`${base}.extracted.txt`, `${base}.meta.json`, `${base}.pdf`].sort());
    expect(await readFile(join(folder, `${base}.extracted.txt`), 'utf8')).toBe('Herons wait by the river.\n\nThey fish at dawn.');
    expect(new Uint8Array(await readFile(join(folder, `${base}.pdf`)))).toEqual(new Uint8Array(bytes));
  });
});
