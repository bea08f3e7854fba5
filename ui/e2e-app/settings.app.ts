// The settings drawer in the real program, inside a private keyring session: the
// installed skills and extensions (one loaded before any prompt), an Anthropic account signed in and out through the
// claude stand-in, and an Anthropic API key typed, checked by the fake provider and
// kept in the keyring.
import { existsSync } from 'node:fs';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, Key, until, type WebDriver, type WebElement } from 'selenium-webdriver';
import { afterEach, describe, expect, it } from 'vitest';
import {
  claudeSettings,
  clearSecret,
  createFirstVault,
  focusWindow,
  lookupSecret,
  startFakeProvider,
  startQuillo,
  waitFor,
  xdotool,
  type FakeProvider,
  type Quillo,
} from './quillo.ts';

const STAND_INS = fileURLToPath(new URL('../../tests/fixtures/bin/', import.meta.url));
const CLAUDE = join(STAND_INS, 'claude');
const CODEX = join(STAND_INS, 'codex');
const PLACEHOLDER = 'is not available in this build';

const WELCOME = { 'Quillo/welcome.md': '# Welcome\n\nThis folder is your vault.\n' };
const SKILL = '---\nname: House style\ndescription: Short sentences, no jargon.\n---\nWrite short sentences.\n';
const EXTENSION = {
  '.quillo/addons/extensions/word-count/manifest.json':
    '{"apiVersion": 1, "id": "word-count", "name": "Word count", "description": "Counts words.", "entry": "main.mjs"}',
  '.quillo/addons/extensions/word-count/main.mjs': 'export default () => {};\n',
};

const runs: Quillo[] = [];
let fake: FakeProvider | undefined;
let scratch: string | undefined;

afterEach(async () => {
  for (const run of runs.splice(0)) await run.stop();
  await fake?.stop();
  if (scratch) await rm(scratch, { recursive: true, force: true });
  fake = scratch = undefined;
});

const button = (text: string) => By.xpath(`.//button[normalize-space()="${text}"]`);

async function openSettings(driver: WebDriver): Promise<WebElement> {
  await driver.actions().keyDown(Key.CONTROL).sendKeys(',').keyUp(Key.CONTROL).perform();
  const drawer = await driver.wait(until.elementLocated(By.css('aside[aria-label="Settings"]')), 10_000);
  await driver.wait(async () => !(await drawer.getText()).includes('Loading provider settings…'), 20_000);
  return drawer;
}

async function textOf(element: WebElement, css: string): Promise<string> {
  return (await element.findElement(By.css(css))).getText();
}

// The claude stand-in's account home: where Quillo pointed it, found by its run log.
async function claudeHome(configDir: string): Promise<string | null> {
  // The account status runs codex too, whose stand-in keeps a log of its own.
  const entries = await readdir(configDir, { recursive: true });
  const log = entries.find((entry) => entry.endsWith('log.jsonl') && !entry.split('/').includes('codex'));
  return log ? dirname(join(configDir, log)) : null;
}

describe('the settings drawer in quillo', () => {
  it('lists the installed skills and extensions and closes with Escape', async () => {
    const run = await startQuillo(
      { ...WELCOME, '.quillo/addons/skills/house-style.md': SKILL, ...EXTENSION },
      {},
      { keyring: true },
    );
    runs.push(run);
    const { driver } = run;
    await createFirstVault(driver);
    const drawer = await openSettings(driver);
    expect(await driver.executeScript(() => document.activeElement?.getAttribute('aria-label'))).toBe('Close settings');
    const addons = await drawer.findElement(By.css('[aria-label="Skills and extensions"]'));
    await driver.wait(async () => (await addons.getText()).includes('House style'), 10_000);
    expect(await addons.getText()).toContain('Short sentences, no jargon.');
    // The extension runner loads the extension from the program's start, before any
    // prompt; a change needs no restart.
    await driver.wait(async () => (await addons.getText()).includes('Word count Counts words.Loaded · no tools'), 20_000);
    expect(await addons.getText()).toContain('Changes take effect at your next prompt; no restart is needed.');
    await drawer.findElement(By.css('section[aria-labelledby="settings-card-anthropic"]'));

    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(until.stalenessOf(drawer), 10_000);
  });

  it('checks a typed API key with the provider and keeps only an accepted one in the keyring', async () => {
    const refused = `sk-ant-refused-${process.pid}`;
    const accepted = `sk-ant-accepted-${process.pid}`;
    scratch = await mkdtemp(join(tmpdir(), 'quillo-fake-'));
    fake = await startFakeProvider({ refused_keys: [refused] }, scratch);
    // The program keeps its keys in the tests' keyring session, where they are looked up.
    await clearSecret('provider:anthropic');
    const run = await startQuillo(
      { ...WELCOME, '.quillo/claude/settings.json': claudeSettings(fake.origin) },
      { QUILLO_AUTOMATION_KEY_CHECK_ORIGIN: fake.origin },
    );
    runs.push(run);
    const { driver } = run;
    await createFirstVault(driver);
    const drawer = await openSettings(driver);
    const card = await drawer.findElement(By.css('section[aria-labelledby="settings-card-anthropic"]'));
    expect(await textOf(card, '.settings-status')).toBe('Not connected');
    // The card's key check line with its role, read at once (the card redraws meanwhile).
    const keyLine = () =>
      driver.executeScript<string>(() => {
        const line = document.querySelector('section[aria-labelledby="settings-card-anthropic"] .settings-key-line');
        return line ? `${line.getAttribute('role') ?? 'text'}: ${line.textContent}` : '';
      });

    // Typed with real key presses, sent with Enter.
    const saveKey = async (key: string) => {
      await card.findElement(button('Use API key')).click();
      const field = await card.findElement(By.css('input[type="password"][placeholder="Paste your key"]'));
      await field.click();
      focusWindow();
      xdotool('type', '--delay', '12', key);
      await driver.wait(async () => (await field.getAttribute('value')) === key, 10_000, 'the typed key');
      // Enter sends the form only once its Save button is enabled (the card may still be busy).
      await driver.wait(until.elementIsEnabled(await card.findElement(button('Save'))), 20_000);
      xdotool('key', 'Return');
    };

    await saveKey(refused);
    const rejection = 'Anthropic rejected this key — nothing was saved. Check the key and try again. (HTTP 401: invalid x-api-key)';
    await waitFor('the rejected key', 20_000, async () => (await keyLine()) === `alert: ${rejection}`, run);
    expect(await textOf(card, '.settings-status')).toBe('Not connected');
    expect(await lookupSecret('provider:anthropic')).toBeNull();

    await saveKey(accepted);
    await waitFor('the accepted key', 20_000, async () => (await keyLine()) === 'text: Connected — Anthropic accepted the key.', run);
    await waitFor('the connected card', 20_000, async () => (await textOf(card, '.settings-status')) === 'Connected · API key', run);
    expect(await lookupSecret('provider:anthropic')).toBe(accepted);
    expect(await drawer.getText()).not.toContain(refused);

    // Each key was checked once, at the fake provider's model list.
    const checks = (await fake.entries()).filter((entry) => entry.method === 'GET' && entry.path === '/v1/models');
    expect(checks.map((entry) => entry.key)).toEqual([refused, accepted]);
  });

  it('signs in to an Anthropic account through claude, and out again', async () => {
    const run = await startQuillo(WELCOME, { QUILLO_CLAUDE_BIN: CLAUDE, QUILLO_CODEX_BIN: CODEX }, { keyring: true });
    runs.push(run);
    const { driver, home } = run;
    await createFirstVault(driver);
    const drawer = await openSettings(driver);

    const card = await drawer.findElement(By.css('section[aria-labelledby="settings-card-anthropic"]'));
    expect(await textOf(card, '.settings-status')).toBe('Not connected');
    await card.findElement(button('Sign in with account')).click();
    await driver.wait(until.elementLocated(button('Open browser')), 20_000);
    const link = await textOf(card, 'code.settings-link');
    expect(link).toMatch(/^https:\/\//);
    expect(await card.findElements(By.css('a'))).toHaveLength(0);

    const answer = await driver.wait(until.elementLocated(By.css('section[aria-labelledby="settings-card-anthropic"] input[type="password"]')), 20_000);
    await answer.sendKeys('code-from-browser#state');
    await card.findElement(button('Continue')).click();
    await driver.wait(async () => (await textOf(card, '.settings-status')) === 'Connected · account', 30_000);
    // The stand-in signs in to a first-party account, which the card names.
    await driver.wait(until.elementLocated(By.css('section[aria-labelledby="settings-card-anthropic"] .settings-account')), 10_000);
    expect(await textOf(card, '.settings-account')).toBe('Claude account');

    const standIn = await claudeHome(join(home, '.quillo'));
    expect(standIn).not.toBeNull();
    expect((await readFile(join(standIn!, 'account'), 'utf8')).trim()).toBe('account');
    expect(await readFile(join(standIn!, 'log.jsonl'), 'utf8')).toContain('code-from-browser#state');

    await card.findElement(button('Sign out')).click();
    await driver.wait(async () => (await textOf(card, '.settings-status')) === 'Not connected', 30_000, 'the signed-out card');
    expect(await drawer.getText()).not.toContain(PLACEHOLDER);
    expect(existsSync(join(standIn!, 'account'))).toBe(false);
  });
});
