// The publishing panel on the stand-alone back end's delivery fixture, with the Orvane
// connection and its website list stood in as connected on the page's back end.
import { afterEach, beforeEach, describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openApp, type Browser } from './browser.ts';
import { showDocument, type StandalonePage } from './documents.ts';

const DOC = 'launch.md';
const IMAGE = '.quillo/assets/generated-11111111-2222-4333-8444-555555555555.png';

let browser: Browser;

beforeEach(async () => {
  browser = await openApp(inject('baseUrl'));
  await showDocument(browser.page, DOC, `# Launch notes\n\nWe launch in spring.\n\n![A chart](${IMAGE})\n`, [[IMAGE, [137, 80, 78, 71]]]);
  await browser.page.evaluate(() => {
    const standalone = (window as unknown as StandalonePage).__QUILLO_STANDALONE__;
    standalone.publishingFixture.connect();
    standalone.orvaneStatus = async () => ({ kind: 'connected', origin: 'https://orvane.test' });
    standalone.orvaneSites = async () => ({
      sites: [{ id: 'fixture-site', name: 'Fixture journal', url: 'https://journal.test', capabilities: {} }],
      next_cursor: null,
    });
  });
});

afterEach(async () => {
  await browser?.close();
});

const toggle = (page: Page) => page.locator('[data-toggle="publishing"]');
const panel = (page: Page) => page.getByRole('dialog', { name: 'Publish article' });

async function openPanel(page: Page) {
  await page.mouse.move(300, 2);
  await toggle(page).click();
  await panel(page).waitFor();
  return panel(page);
}

async function preparePreview(page: Page) {
  const publishing = await openPanel(page);
  await publishing.getByRole('button', { name: 'Continue with Orvane' }).click();
  await publishing.getByRole('button', { name: 'Fixture journal' }).click();
  const title = publishing.getByRole('textbox', { name: 'Title' });
  await expect.poll(() => title.inputValue()).toBe('launch.md');
  await title.fill('Launch notes');
  await publishing.getByRole('textbox', { name: 'Excerpt' }).fill('Spring launch.');
  await publishing.getByRole('button', { name: 'Prepare preview' }).click();
  await publishing.getByTitle('Article in the website theme').waitFor();
  return publishing;
}

describe('the publishing panel', () => {
  it('offers the action its error asks for beside it: the Orvane sign-in, or delivery access', async () => {
    const page = browser.page;
    await page.evaluate(() => {
      const standalone = (window as unknown as StandalonePage).__QUILLO_STANDALONE__ as unknown as Record<string, unknown>;
      const calls: string[] = [];
      (window as unknown as { calls: string[] }).calls = calls;
      const refusals = [
        { code: 'NOT_CONNECTED', message: 'Orvane authorization expired. Reconnect to continue.' },
        { code: 'NOT_CONNECTED', message: 'Connect Orvane to use delivery.' },
        { code: 'SCOPE_REQUIRED', message: 'Enable delivery access for this Orvane connection.' },
      ];
      const capabilities = standalone.publishingCapabilities as (...args: unknown[]) => Promise<unknown>;
      standalone.publishingCapabilities = async (...args: unknown[]) => {
        const refusal = refusals.shift();
        if (refusal) throw refusal;
        return capabilities(...args);
      };
      standalone.orvaneConnect = async () => {
        calls.push('orvaneConnect');
        return { kind: 'connected', origin: 'https://orvane.test' };
      };
      const enable = standalone.publishingEnableDelivery as () => Promise<unknown>;
      standalone.publishingEnableDelivery = async () => {
        calls.push('publishingEnableDelivery');
        return enable();
      };
    });
    const calls = () => page.evaluate(() => (window as unknown as { calls: string[] }).calls);
    const publishing = await openPanel(page);
    const alert = publishing.getByRole('alert');
    await publishing.getByRole('button', { name: 'Continue with Orvane' }).click();
    await alert.getByText('Orvane authorization expired. Reconnect to continue.').waitFor();
    await alert.getByRole('button', { name: 'Reconnect Orvane' }).click();
    await alert.getByText('Connect Orvane to use delivery.').waitFor();
    expect(await calls()).toEqual(['orvaneConnect']);
    await alert.getByRole('button', { name: 'Connect Orvane' }).click();
    await alert.getByText('Enable delivery access for this Orvane connection.').waitFor();
    expect(await calls()).toEqual(['orvaneConnect', 'orvaneConnect']);
    await alert.getByRole('button', { name: 'Enable delivery access' }).click();
    await expect.poll(calls).toEqual(['orvaneConnect', 'orvaneConnect', 'publishingEnableDelivery']);
    expect(browser.errors).toEqual([]);
  });

  it('answers at once when no Orvane service is configured, without waiting for a sign-in', async () => {
    const page = browser.page;
    await page.evaluate(() => {
      const standalone = (window as unknown as StandalonePage).__QUILLO_STANDALONE__ as unknown as Record<string, unknown>;
      const calls: string[] = [];
      (window as unknown as { calls: string[] }).calls = calls;
      // As the program answers with no service named: never connected, and the delivery
      // sign-in refused at once.
      standalone.orvaneStatus = async () => {
        calls.push('orvaneStatus');
        return { kind: 'disconnected', origin: 'https://orvane.invalid' };
      };
      standalone.publishingEnableDelivery = async () => {
        calls.push('publishingEnableDelivery');
        throw 'No Orvane service is configured for this build.';
      };
    });
    const calls = () => page.evaluate(() => (window as unknown as { calls: string[] }).calls);
    const publishing = await openPanel(page);
    const alert = publishing.getByRole('alert');
    await publishing.getByRole('button', { name: 'Continue with Orvane' }).click();
    await alert.getByText('No Orvane service is configured for this build.').waitFor();
    expect(await publishing.getByText('Waiting for Orvane permission…').count()).toBe(0);
    // Trying again cannot help: nothing offers it.
    expect(await alert.getByRole('button').count()).toBe(0);
    expect(await calls()).toEqual(['orvaneStatus', 'publishingEnableDelivery']);
    expect(await toggle(page).textContent()).toBe('Publish');
    expect(browser.errors).toEqual([]);
  });

  it('prepares a preview shown in a frame without permissions whose policy comes first', async () => {
    const page = browser.page;
    const publishing = await preparePreview(page);
    const frame = publishing.getByTitle('Article in the website theme');
    expect(await frame.getAttribute('sandbox')).toBe('');
    expect(await frame.getAttribute('referrerpolicy')).toBe('no-referrer');
    const head = await frame.evaluate((element: HTMLIFrameElement) => {
      const doc = new DOMParser().parseFromString(element.srcdoc, 'text/html');
      return [...doc.head.children].slice(0, 3).map((meta) => meta.outerHTML);
    });
    expect(head[0]).toBe('<meta charset="utf-8">');
    expect(head[1]).toMatch(/^<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'none';/);
    expect(head[2]).toBe('<meta name="referrer" content="no-referrer">');
    // The opening heading gave the title; the article body and the image address reach the service.
    await publishing.getByText('How the article fits this template').click();
    await publishing.getByText('The opening H1 is used as the article title.').waitFor();
    expect(await frame.evaluate((element: HTMLIFrameElement) => element.srcdoc.includes('We launch in spring.'))).toBe(true);
    await publishing.getByText('Review this preview before publishing.').waitFor();
    expect(browser.errors).toEqual([]);
  });

  it('sizes the frame to its container in the desktop and mobile widths', async () => {
    const page = browser.page;
    const publishing = await preparePreview(page);
    await page.locator('.publishing-frame-box').evaluate((box: HTMLElement) => (box.style.cssText = 'width: 630px; border: 0'));
    const frame = publishing.getByTitle('Article in the website theme');
    const geometry = () =>
      frame.evaluate((element: HTMLIFrameElement) => [element.style.width, Number(element.dataset.scale)]);
    await expect.poll(geometry).toEqual(['1440px', 630 / 1440]);
    await publishing.getByRole('button', { name: 'Mobile' }).click();
    await expect.poll(geometry).toEqual(['390px', 1]);
    expect(Math.round((await frame.boundingBox())!.width)).toBe(390);
  });

  it('shows "Publishing…" on the top bar while a step runs', async () => {
    const page = browser.page;
    await page.evaluate(() => {
      const standalone = (window as unknown as StandalonePage).__QUILLO_STANDALONE__;
      const answer = standalone.publishingCapabilities.bind(standalone);
      const held = window as unknown as { release?: () => void };
      standalone.publishingCapabilities = () =>
        new Promise((resolve, reject) => (held.release = () => void answer().then(resolve, reject)));
    });
    const publishing = await openPanel(page);
    expect(await toggle(page).textContent()).toBe('Publish');
    await publishing.getByRole('button', { name: 'Continue with Orvane' }).click();
    await expect.poll(() => toggle(page).textContent()).toBe('Publishing…');
    expect(await toggle(page).getAttribute('title')).toBe('Publishing work in progress');
    await publishing.getByRole('status', { name: 'Checking publishing access…' }).waitFor();
    await page.evaluate(() => (window as unknown as { release: () => void }).release());
    await expect.poll(() => toggle(page).textContent()).toBe('Publish');
    await publishing.getByRole('button', { name: 'Fixture journal' }).waitFor();
  });
});
