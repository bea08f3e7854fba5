// The settings drawer in the real program, inside a private keyring session: the
// installed skills and extensions, and an Anthropic account signed in and out through
// the claude stand-in.
import { existsSync } from 'node:fs';
import { readdir, readFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, Key, until, type WebDriver, type WebElement } from 'selenium-webdriver';
import { afterEach, describe, expect, it } from 'vitest';
import { createFirstVault, startQuillo, type Quillo } from './quillo.ts';

const STAND_INS = fileURLToPath(new URL('../../tests/fixtures/bin/', import.meta.url));
const CLAUDE = join(STAND_INS, 'claude');
const CODEX = join(STAND_INS, 'codex');
const PLACEHOLDER = 'is not available in this build';

const WELCOME = { 'Quillo/welcome.md': '# Welcome\n\nThis folder is your vault.\n' };
const SKILL = '---\nname: House style\ndescription: Short sentences, no jargon.\n---\nWrite short sentences.\n';

const runs: Quillo[] = [];

afterEach(async () => {
  for (const run of runs.splice(0)) await run.stop();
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
  it('lists the installed skills and closes with Escape', async () => {
    const run = await startQuillo({ ...WELCOME, '.quillo/addons/skills/house-style.md': SKILL }, {}, { keyring: true });
    runs.push(run);
    const { driver } = run;
    await createFirstVault(driver);
    const drawer = await openSettings(driver);
    expect(await driver.executeScript(() => document.activeElement?.getAttribute('aria-label'))).toBe('Close settings');
    const addons = await drawer.findElement(By.css('[aria-label="Skills and extensions"]'));
    await driver.wait(async () => (await addons.getText()).includes('House style'), 10_000);
    expect(await addons.getText()).toContain('Short sentences, no jargon.');
    expect(await addons.getText()).toContain('No extensions installed.');
    await drawer.findElement(By.css('section[aria-labelledby="settings-card-anthropic"]'));

    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(until.stalenessOf(drawer), 10_000);
  });

  it.skipIf(!existsSync(CLAUDE))('signs in to an Anthropic account through claude, and out again', async () => {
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
    const account = await card.findElements(By.css('.settings-account'));
    if (account.length > 0) expect((await account[0]!.getText()).length).toBeGreaterThan(0);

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
