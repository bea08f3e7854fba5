// A new writer's first clicks in the real program, each a real X click made at once
// after what comes before it, each acting the first time: the vault offer at the first
// start, "Use API key" as the settings drawer opens and again right after a rejected key,
// and "Approve revision" right after the article was sent for review to the writer. The
// fake Orvane service (delivery mode) and the fake provider stand in for the services.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, until, type WebDriver, type WebElement } from 'selenium-webdriver';
import { afterEach, describe, expect, it } from 'vitest';
import {
  clearSecret,
  clickInTopBar,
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
      { QUILLO_AUTOMATION_KEY_CHECK_ORIGIN: provider.origin },
    );
    const run = quillo;
    const { driver } = run;

    await clickWithX(driver, await shown(driver, driver, button('Create your vault in ~/Quillo')));
    await brought(run, 'Create your vault in ~/Quillo', async () => (await driver.findElements(By.css('[data-document] .ProseMirror'))).length > 0);

    // The drawer still loads the connections when the key form is asked for.
    focusWindow();
    xdotool('key', 'ctrl+comma');
    const card = await shown(driver, driver, By.css('section[aria-labelledby="settings-card-anthropic"]'));
    const keyField = By.css('input[placeholder="Paste your key"]');
    await clickWithX(driver, await shown(driver, card, button('Use API key')));
    await brought(run, 'Use API key', async () => (await card.findElements(keyField)).length > 0);
    await clickWithX(driver, await card.findElement(keyField));
    xdotool('type', '--delay', '12', REFUSED);
    await driver.wait(until.elementIsEnabled(await card.findElement(button('Save'))), 20_000);
    xdotool('key', 'Return');
    await waitFor('the rejected key', 20_000, async () => (await card.getText()).includes('Anthropic rejected this key'), run);
    await clickWithX(driver, await card.findElement(button('Use API key')));
    await brought(run, 'Use API key after a rejected key', async () => (await card.findElements(keyField)).length > 0);
    xdotool('key', 'Escape');
    await driver.wait(until.stalenessOf(card), 10_000);

    await runFromPalette(driver, 'launch', `open:${DOC}`);
    await driver.wait(until.elementLocated(By.css(`[data-document="${DOC}"] .ProseMirror`)), 10_000);
    await clickInTopBar(driver, By.css('.top-bar.is-revealed [data-toggle="publishing"]'));
    const panel = await driver.wait(until.elementLocated(By.css('[role="dialog"][aria-labelledby="publishing-title"]')), 10_000);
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
