// The settings drawer on the stand-alone back end: saving a key, a sign-in cut short by
// closing the drawer, the Google card and the add-on lists.
import { afterEach, beforeEach, describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openApp, type Browser } from './browser.ts';
import { openSampleVault, type StandalonePage } from './documents.ts';

let browser: Browser;

beforeEach(async () => {
  browser = await openApp(inject('baseUrl'));
  await openSampleVault(browser.page);
});

afterEach(async () => {
  await browser?.close();
});

async function openSettings(page: Page) {
  await page.keyboard.press('Control+,');
  const drawer = page.getByRole('complementary', { name: 'Settings' });
  await drawer.waitFor();
  await drawer.getByText('Loading provider settings…').waitFor({ state: 'detached' });
  return drawer;
}

const card = (page: Page, name: string) => page.getByRole('region', { name, exact: true });

describe('the settings drawer', () => {
  it('saves an OpenAI key and shows what the check found', async () => {
    const page = browser.page;
    const drawer = await openSettings(page);
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Close settings');
    const openai = card(page, 'OpenAI');
    expect(await openai.locator('.settings-status').textContent()).toBe('Not connected');
    await openai.getByRole('button', { name: 'Use API key' }).click();
    const field = openai.getByPlaceholder('Paste your key');
    expect(await field.getAttribute('type')).toBe('password');
    expect(await field.getAttribute('autocomplete')).toBe('off');
    await field.fill('sk-test-123');
    await openai.getByRole('button', { name: 'Save' }).click();
    await openai.getByText('Connected — OpenAI accepted the key (12 models available).').waitFor();
    await expect.poll(() => openai.locator('.settings-status').textContent()).toBe('Connected · API key');
    await openai.getByText('Image generation uses this API key.').waitFor();
    await openai.getByRole('combobox', { name: 'OpenAI default model' }).waitFor();
    // The key is nowhere in the page once saved.
    expect(await drawer.locator('input[type="password"]').count()).toBe(0);
    expect(await page.content()).not.toContain('sk-test-123');

    // Opened again, the drawer reads the connections anew: the card's buttons stay where
    // they are meanwhile, so a click aimed at one lands on it.
    await page.keyboard.press('Escape');
    await drawer.waitFor({ state: 'detached' });
    type Watched = Window & { places: number[] };
    await page.evaluate(() => {
      const places: number[] = ((window as unknown as Watched).places = []);
      new MutationObserver(() => {
        const card = document.querySelector('section[aria-labelledby="settings-card-openai"]');
        const signOut = [...(card?.querySelectorAll('button') ?? [])].find((button) => button.textContent === 'Sign out');
        if (signOut) places.push(signOut.getBoundingClientRect().y);
      }).observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
    });
    await openSettings(page);
    await openai.getByRole('combobox', { name: 'OpenAI default model' }).waitFor();
    const places = await page.evaluate(() => (window as unknown as Watched).places);
    expect(places.length).toBeGreaterThan(1);
    expect(new Set(places).size).toBe(1);
    expect(browser.errors).toEqual([]);
  });

  it('signs out at a click aimed at "Sign out" as soon as a drawer opened again shows it, while the model list answers late', async () => {
    const page = browser.page;
    // A platform whose menus stand taller than its compact buttons, as WebKitGTK's do.
    await page.addStyleTag({ content: '.settings-select { min-height: 60px; }' });
    const drawer = await openSettings(page);
    const anthropic = card(page, 'Anthropic');
    await anthropic.getByRole('button', { name: 'Use API key' }).click();
    await anthropic.getByPlaceholder('Paste your key').fill('sk-ant-test');
    await anthropic.getByRole('button', { name: 'Save' }).click();
    await anthropic.getByRole('combobox', { name: 'Anthropic default model' }).waitFor();
    await page.keyboard.press('Escape');
    await drawer.waitFor({ state: 'detached' });

    // The model list answers only when the test lets it.
    type Held = Window & { releaseModels: () => void };
    await page.evaluate(() => {
      const standalone = (window as unknown as StandalonePage).__QUILLO_STANDALONE__;
      const list = standalone.listProviderModels.bind(standalone);
      const answered = new Promise<void>((resolve) => ((window as unknown as Held).releaseModels = resolve));
      standalone.listProviderModels = async (provider) => {
        await answered;
        return list(provider);
      };
    });
    await openSettings(page);
    const signOut = anthropic.getByRole('button', { name: 'Sign out' });
    await anthropic.getByRole('combobox', { name: 'Loading models…' }).or(anthropic.getByText('Loading models…')).first().waitFor();
    const aimed = (await signOut.boundingBox())!;
    await page.evaluate(() => (window as unknown as Held).releaseModels());
    await anthropic.getByRole('combobox', { name: 'Anthropic default model' }).waitFor();
    // The pointer goes where "Sign out" stood when it was aimed at.
    await page.mouse.click(aimed.x + aimed.width / 2, aimed.y + aimed.height / 2);
    await expect.poll(() => anthropic.locator('.settings-status').textContent()).toBe('Not connected');
    expect(await anthropic.getByText('Signing in to Anthropic…').count()).toBe(0);
    expect(browser.errors).toEqual([]);
  });

  it('cancels a running sign-in once when the drawer closes, leaving no answer behind', async () => {
    const page = browser.page;
    await page.evaluate(() => {
      const standalone = (window as unknown as StandalonePage).__QUILLO_STANDALONE__;
      standalone.scriptAuth([
        { kind: 'auth_url', data: JSON.stringify({ url: 'https://claude.example/oauth?state=1' }) },
        { kind: 'auth_prompt', data: JSON.stringify({ message: 'Paste the code', placeholder: 'code#state' }) },
      ]);
      const cancel = standalone.authCancel.bind(standalone);
      const counted = window as unknown as { cancels: number };
      counted.cancels = 0;
      standalone.authCancel = () => {
        counted.cancels++;
        return cancel();
      };
    });
    const drawer = await openSettings(page);
    const anthropic = card(page, 'Anthropic');
    await anthropic.getByRole('button', { name: 'Sign in with account' }).click();
    await anthropic.getByRole('button', { name: 'Open browser' }).waitFor();
    // The address is shown as text, never as a link.
    expect(await anthropic.locator('code.settings-link').textContent()).toBe('https://claude.example/oauth?state=1');
    expect(await anthropic.locator('a').count()).toBe(0);
    const answer = anthropic.getByPlaceholder('code#state');
    await answer.fill('typed-secret');

    await drawer.getByRole('button', { name: 'Close settings' }).click();
    await drawer.waitFor({ state: 'detached' });
    expect(await page.evaluate(() => (window as unknown as { cancels: number }).cancels)).toBe(1);
    const filled = await page.evaluate(() =>
      [...document.querySelectorAll<HTMLInputElement>('input[type="password"]')].filter((field) => field.value !== '').length,
    );
    expect(filled).toBe(0);

    // Opened again, the card offers a new sign-in.
    await openSettings(page);
    await card(page, 'Anthropic').getByRole('button', { name: 'Sign in with account' }).waitFor();
    expect(await page.evaluate(() => (window as unknown as { cancels: number }).cancels)).toBe(1);
    expect(browser.errors).toEqual([]);
  });

  it('shows a saved Code Assist sign-in in this platform’s words and the empty add-on lists', async () => {
    const page = browser.page;
    await page.evaluate(() =>
      (window as unknown as StandalonePage).__QUILLO_STANDALONE__.scriptAuth([{ kind: 'auth_done', data: 'google-gemini-cli' }]),
    );
    const drawer = await openSettings(page);
    const addons = drawer.getByRole('region', { name: 'Skills and extensions' });
    await addons.getByText('No skills installed.').waitFor();
    await addons.getByText('No extensions installed.').waitFor();

    const account = drawer.getByRole('group', { name: 'Code Assist account' });
    await account.getByRole('button', { name: 'Sign in with Google' }).click();
    await account.getByText('Sign-in is saved on this computer. Access is checked when you use it.', { exact: true }).waitFor();
    expect(await account.locator('.settings-status').textContent()).toBe('Saved sign-in');
    expect(await account.getByRole('button', { name: 'Reconnect Google' }).isVisible()).toBe(true);
    expect(browser.errors).toEqual([]);
  });
});
