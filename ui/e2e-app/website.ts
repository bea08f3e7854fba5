// The website workspace of the real program: switched on in the settings and shown, and
// the page records it keeps in the vault.
import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { By, Key, until, type WebDriver, type WebElement } from 'selenium-webdriver';

export async function enterWebsite(driver: WebDriver): Promise<WebElement> {
  await driver.actions().keyDown(Key.CONTROL).sendKeys(',').keyUp(Key.CONTROL).perform();
  const drawer = await driver.wait(until.elementLocated(By.css('aside[aria-label="Settings"]')), 10_000);
  const toggle = await drawer.findElement(By.css('button[role="switch"][aria-labelledby="settings-website"]'));
  await toggle.click();
  await driver.wait(async () => (await toggle.getAttribute('aria-checked')) === 'true', 10_000);
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await driver.wait(until.stalenessOf(drawer), 10_000);
  await driver.actions().move({ x: 200, y: 2 }).perform();
  const website = await driver.wait(until.elementLocated(By.xpath('//button[normalize-space()="Website"]')), 10_000);
  await driver.wait(until.elementIsVisible(website), 10_000);
  await website.click();
  return driver.wait(until.elementLocated(By.css('section[aria-label="Website workspace"]')), 10_000);
}

// The page records in the vault, by id.
export async function pageRecords<T extends { id: string }>(vault: string): Promise<Map<string, T>> {
  const folder = join(vault, '.quillo/website');
  const names = await readdir(folder).catch(() => [] as string[]);
  const found = new Map<string, T>();
  for (const name of names.filter((n) => n.endsWith('.json'))) {
    const record = JSON.parse(await readFile(join(folder, name), 'utf8')) as T;
    found.set(record.id, record);
  }
  return found;
}
