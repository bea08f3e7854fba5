// Publishing in the real program: the fake Orvane service program in its delivery mode
// (one site, fixture-site, with the publication target fixture-target), the program
// pointed at it with its sign-in links opened by the fake's browser mode and its
// connection kept in a private keyring. An article with one stored image goes through
// the publishing panel: sign-in, the website, a preview, the review and publication.
import { By, until, type WebDriver, type WebElement } from 'selenium-webdriver';
import { afterEach, describe, expect, it } from 'vitest';
import {
  clickInTopBar,
  runFromPalette,
  startFakeOrvane,
  startWithOrvane,
  type FakeOrvane,
  type Quillo,
} from './quillo.ts';

const DOC = 'launch.md';
const IMAGE = '.quillo/assets/generated-11111111-2222-4333-8444-555555555555.png';
// A 1×1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==',
  'base64',
);
const SITE = { id: 'fixture-site', name: 'Fixture journal', url: 'https://journal.example.com', capabilities: [] };

let quillo: Quillo | undefined;
let service: FakeOrvane | undefined;

afterEach(async () => {
  await quillo?.stop();
  quillo = undefined;
  await service?.stop();
  service = undefined;
});

const button = (scope: WebElement, text: string) => scope.findElement(By.xpath(`.//button[normalize-space()="${text}"]`));

// Waits for a button of the panel to be there and enabled, then presses it.
async function press(driver: WebDriver, panel: WebElement, text: string, ms = 30_000): Promise<void> {
  await driver.wait(async () => {
    const found = await panel.findElements(By.xpath(`.//button[normalize-space()="${text}"]`));
    return found.length > 0 && (await found[0]!.isEnabled());
  }, ms, `the button "${text}"`);
  // Centred first, so the panel's sticky footer does not cover it.
  const target = await button(panel, text);
  await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', target);
  await target.click();
}

async function waitForText(driver: WebDriver, panel: WebElement, text: string, ms = 30_000): Promise<void> {
  await driver.wait(async () => (await panel.getText()).includes(text), ms, `the text "${text}"`);
}

// Waits for the element; fails with what the panel reads when it does not show.
async function reached(driver: WebDriver, panel: WebElement, locator: By, what: string, ms = 20_000): Promise<void> {
  const found = async () => (await driver.findElements(locator)).length > 0;
  await driver.wait(found, ms).catch(() => undefined);
  if (await found()) return;
  throw new Error(`${what} did not show within ${ms} ms; the panel reads:\n${await panel.getText()}`);
}

describe('publishing in quillo', () => {
  it('publishes an article with one image, signed in through the fake Orvane', async (context) => {
    service = await startFakeOrvane({ delivery: true, sites: [SITE] });
    quillo = await startWithOrvane(
      service,
      {
        'Quillo/welcome.md': '# Welcome\n\nThis folder is your vault.\n',
        [`Quillo/${DOC}`]: `# Launch notes\n\nWe launch in spring.\n\n![A chart](${IMAGE})\n`,
        [`Quillo/${IMAGE}`]: PNG,
      },
      context,
    );
    const { driver } = quillo;
    // The vault's first document opens; the article is opened next unless it is that one.
    const create = await driver.wait(until.elementLocated(By.xpath('//button[normalize-space()="Create your vault in ~/Quillo"]')), 20_000);
    await create.click();
    await driver.wait(until.elementLocated(By.css('[data-document] .ProseMirror')), 20_000);

    if ((await driver.findElements(By.css(`[data-document="${DOC}"]`))).length === 0) {
      await runFromPalette(driver, 'launch', `open:${DOC}`);
    }
    await driver.wait(until.elementLocated(By.css(`[data-document="${DOC}"] .ProseMirror`)), 10_000);

    // The top bar shows while the pointer is at the window's top edge.
    await clickInTopBar(driver, By.css('.top-bar.is-revealed [data-toggle="publishing"]'));
    const panel = await driver.wait(until.elementLocated(By.css('[role="dialog"][aria-labelledby="publishing-title"]')), 10_000);

    // Not connected yet: the delivery sign-in runs through the opener script.
    await press(driver, panel, 'Continue with Orvane');
    await press(driver, panel, SITE.name, 60_000);

    const titled = By.xpath('//label[span[normalize-space()="Title"]]//input');
    await reached(driver, panel, titled, 'the article details');
    const title = await driver.findElement(titled);
    // The form stays disabled while the panel's step after the site's choice runs.
    await driver.wait(async () => !(await driver.executeScript<boolean>('return arguments[0].matches(":disabled")', title)), 20_000);
    await title.clear();
    await title.sendKeys('Launch notes');
    await press(driver, panel, 'Prepare preview');
    // The fake answers "building" first; the controller polls until it is ready.
    const framed = By.css('iframe[title="Article in the website theme"]');
    await reached(driver, panel, framed, 'the site preview', 60_000);
    const frame = await driver.findElement(framed);
    expect(await frame.getAttribute('sandbox')).toBe('');

    const reviewer = await driver.wait(until.elementLocated(By.css('select[aria-label="Choose a reviewer"]')), 20_000);
    // The option is chosen as the list's change would choose it (the panel scrolls beneath the pointer).
    await driver.executeScript(
      `const select = arguments[0];
       select.value = [...select.options].find((option) => option.text === 'You').value;
       select.dispatchEvent(new Event('change', { bubbles: true }));`,
      reviewer,
    );
    await press(driver, panel, 'Send for review');
    await press(driver, panel, 'Approve revision');
    await waitForText(driver, panel, 'This revision is approved for');
    await press(driver, panel, 'Publish article');

    await waitForText(driver, panel, 'Published and verified', 90_000);
    const status = await panel.findElement(By.css('[aria-label="Publication status"]'));
    expect((await status.findElements(By.xpath('.//button[normalize-space()="Open page"]'))).length).toBe(1);
  });
});
