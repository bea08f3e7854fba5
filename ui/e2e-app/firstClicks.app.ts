// A new writer's first clicks in the real program, each a real X click made at once
// after what comes before it, each acting the first time: the vault offer at the first
// start; in the settings drawer "Use API key" as it opens and again right after a rejected
// key, then, each as soon as the drawer opened again shows it (while it reads the
// connections anew), "Sign out", "Sign in with account" and "Use it for prompts"; the top
// bar's "Publish" as soon as the bar shows; and "Approve revision" right after the article
// was sent for review to the writer. The fake Orvane service (delivery mode), the fake
// provider and the claude stand-in stand in for the services.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, Origin, until, type WebDriver, type WebElement } from 'selenium-webdriver';
import { afterEach, describe, expect, it } from 'vitest';
import {
  clearSecret,
  clickWithX,
  focusWindow,
  runFromPalette,
  startFakeOrvane,
  startFakeProvider,
  startWithOrvane,
  waitFor,
  xdotool,
  type FakeOrvane,
  type FakeProvider,
  type Quillo,
} from './quillo.ts';

const DOC = 'launch.md';
const SITE = { id: 'fixture-site', name: 'Fixture journal', url: 'https://journal.example.com', capabilities: [] };
const REFUSED = `sk-ant-refused-${process.pid}`;
const ACCEPTED = `sk-ant-accepted-${process.pid}`;
const STAND_INS = fileURLToPath(new URL('../../tests/fixtures/bin/', import.meta.url));

let quillo: Quillo | undefined;
let service: FakeOrvane | undefined;
let provider: FakeProvider | undefined;
let scratch: string | undefined;

afterEach(async () => {
  await quillo?.stop();
  await service?.stop();
  await provider?.stop();
  if (scratch) await rm(scratch, { recursive: true, force: true });
  quillo = service = provider = scratch = undefined;
});

const button = (text: string) => By.xpath(`.//button[normalize-space()="${text}"]`);

// The element as soon as it is on the page, whether or not it is ready for a click.
const shown = (driver: WebDriver, scope: WebDriver | WebElement, locator: By, ms = 30_000) =>
  driver.wait(async () => (await scope.findElements(locator))[0], ms, `${locator}`) as Promise<WebElement>;

const KEY_FIELD = By.css('input[placeholder="Paste your key"]');
const statusOf = async (card: WebElement) => (await card.findElement(By.css('.settings-status'))).getText();

// Opens the settings drawer with its key; its Anthropic card as soon as it shows.
function openCard(driver: WebDriver): Promise<WebElement> {
  focusWindow();
  xdotool('key', 'ctrl+comma');
  return shown(driver, driver, By.css('section[aria-labelledby="settings-card-anthropic"]'));
}

async function closeDrawer(driver: WebDriver, card: WebElement): Promise<void> {
  xdotool('key', 'Escape');
  await driver.wait(until.stalenessOf(card), 10_000);
}

// Types the key into the card's open key form with real key presses and sends it.
async function typeKey(driver: WebDriver, card: WebElement, key: string): Promise<void> {
  const field = await shown(driver, card, KEY_FIELD);
  await clickWithX(driver, field);
  xdotool('type', '--delay', '12', key);
  await driver.wait(until.elementIsEnabled(await card.findElement(button('Save'))), 20_000).catch(async (error: Error) => {
    // Save stays off while the field holds no key of the provider's form: say what it got.
    const typed = await field.getAttribute('value').catch(() => '(unreadable)');
    throw new Error(`${error.message}\nthe key field holds ${JSON.stringify(typed)}, typed ${JSON.stringify(key)}`);
  });
  xdotool('key', 'Return');
}

// What the one click brought, within a few seconds; the failure names the control.
async function brought(run: Quillo, control: string, check: () => Promise<boolean>): Promise<void> {
  await waitFor(`what one click on "${control}" brings`, 5_000, check, run);
}

describe('first clicks in quillo', () => {
  it('acts on the first real click of each control, made at once', async (context) => {
    scratch = await mkdtemp(join(tmpdir(), 'quillo-fake-'));
    provider = await startFakeProvider({ refused_keys: [REFUSED] }, scratch);
    service = await startFakeOrvane({ delivery: true, sites: [SITE] });
    await clearSecret('provider:anthropic');
    quillo = await startWithOrvane(
      service,
      { 'Quillo/welcome.md': '# Welcome\n\nThis folder is your vault.\n', [`Quillo/${DOC}`]: '# Launch notes\n\nWe launch in spring.\n' },
      context,
      {
        QUILLO_AUTOMATION_KEY_CHECK_ORIGIN: provider.origin,
        QUILLO_CLAUDE_BIN: join(STAND_INS, 'claude'),
        QUILLO_CODEX_BIN: join(STAND_INS, 'codex'),
      },
    );
    const run = quillo;
    const { driver } = run;

    await clickWithX(driver, await shown(driver, driver, button('Create your vault in ~/Quillo')));
    await brought(run, 'Create your vault in ~/Quillo', async () => (await driver.findElements(By.css('[data-document] .ProseMirror'))).length > 0);

    // The drawer still loads the connections when the key form is asked for.
    let card = await openCard(driver);
    await clickWithX(driver, await shown(driver, card, button('Use API key')));
    await brought(run, 'Use API key', async () => (await card.findElements(KEY_FIELD)).length > 0);
    await typeKey(driver, card, REFUSED);
    await waitFor('the rejected key', 20_000, async () => (await card.getText()).includes('Anthropic rejected this key'), run);
    await clickWithX(driver, await card.findElement(button('Use API key')));
    await brought(run, 'Use API key after a rejected key', async () => (await card.findElements(KEY_FIELD)).length > 0);
    await typeKey(driver, card, ACCEPTED);
    await waitFor('the accepted key', 20_000, async () => (await statusOf(card)) === 'Connected · API key', run);
    await closeDrawer(driver, card);

    // Opened again, the drawer reads the connections anew; the card acts on those it shows.
    card = await openCard(driver);
    await clickWithX(driver, await shown(driver, card, button('Sign out')));
    await brought(run, 'Sign out', async () => (await statusOf(card)) === 'Not connected');
    // Free as soon as it says so, not once the connections were read again.
    expect(await card.getText()).not.toContain('Signing out of Anthropic…');
    expect(await card.findElement(button('Sign in with account')).isEnabled()).toBe(true);
    await closeDrawer(driver, card);

    card = await openCard(driver);
    await clickWithX(driver, await shown(driver, card, button('Sign in with account')));
    await brought(run, 'Sign in with account', async () => (await card.getText()).includes('Signing in to Anthropic…'));
    // The claude stand-in asks for the code from the browser.
    const answer = await shown(driver, card, By.css('input[type="password"]'), 20_000);
    await answer.sendKeys('code-from-browser#state');
    await card.findElement(button('Continue')).click();
    await waitFor('the account', 30_000, async () => (await statusOf(card)) === 'Connected · account', run);
    await clickWithX(driver, await card.findElement(button('Use API key')));
    await typeKey(driver, card, ACCEPTED);
    await waitFor('prompts on the key', 20_000, async () => (await statusOf(card)) === 'Connected · API key', run);
    await closeDrawer(driver, card);

    card = await openCard(driver);
    await clickWithX(driver, await shown(driver, card, button('Use it for prompts')));
    await brought(run, 'Use it for prompts', async () => (await statusOf(card)) === 'Connected · account');
    await closeDrawer(driver, card);

    await runFromPalette(driver, 'launch', `open:${DOC}`);
    await driver.wait(until.elementLocated(By.css(`[data-document="${DOC}"] .ProseMirror`)), 10_000);
    // "Publish" as soon as the bar shows, the pointer at the window's top edge.
    await driver.actions().move({ origin: Origin.VIEWPORT, x: 300, y: 2 }).perform();
    await clickWithX(driver, await shown(driver, driver, By.css('.top-bar.is-revealed [data-toggle="publishing"]'), 10_000));
    const dialog = By.css('[role="dialog"][aria-labelledby="publishing-title"]');
    await brought(run, 'Publish', async () => (await driver.findElements(dialog)).length > 0);
    const panel = await driver.findElement(dialog);
    const press = async (text: string) => {
      const target = await shown(driver, panel, button(text), 60_000);
      await driver.wait(until.elementIsEnabled(target), 60_000);
      await target.click();
    };
    await press('Continue with Orvane');
    await press(SITE.name);
    const title = await shown(driver, panel, By.xpath('.//label[span[normalize-space()="Title"]]//input'));
    // The details are disabled while the website's target loads.
    await driver.wait(until.elementIsEnabled(title), 30_000);
    await title.clear();
    await title.sendKeys('Launch notes');
    await press('Prepare preview');
    const reviewer = await shown(driver, panel, By.css('select[aria-label="Choose a reviewer"]'), 60_000);
    await driver.executeScript(
      `const select = arguments[0];
       select.value = [...select.options].find((option) => option.text === 'You').value;
       select.dispatchEvent(new Event('change', { bubbles: true }));`,
      reviewer,
    );
    const send = await panel.findElement(button('Send for review'));
    await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', send);
    await clickWithX(driver, send);
    await clickWithX(driver, await shown(driver, panel, button('Approve revision')));
    await brought(run, 'Approve revision', async () => (await panel.getText()).includes('This revision is approved for'));
    expect(await panel.findElements(button('Publish article'))).toHaveLength(1);
  });
});
