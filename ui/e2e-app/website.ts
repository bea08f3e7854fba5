// The website workspace of the real program: switched on in the settings and shown, the
// page records it keeps in the vault, its state text, and importing an HTML file.
import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { By, Key, until, type WebDriver, type WebElement } from 'selenium-webdriver';
import { clickInTopBar, waitFor, type Quillo } from './quillo.ts';

export async function enterWebsite(driver: WebDriver): Promise<WebElement> {
  await driver.actions().keyDown(Key.CONTROL).sendKeys(',').keyUp(Key.CONTROL).perform();
  const drawer = await driver.wait(until.elementLocated(By.css('aside[aria-label="Settings"]')), 10_000);
  const toggle = await drawer.findElement(By.css('button[role="switch"][aria-labelledby="settings-website"]'));
  await toggle.click();
  await driver.wait(async () => (await toggle.getAttribute('aria-checked')) === 'true', 10_000);
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await driver.wait(until.stalenessOf(drawer), 10_000);
  await clickInTopBar(driver, By.xpath('//header[contains(@class, "is-revealed")]//button[normalize-space()="Website"]'));
  return driver.wait(until.elementLocated(By.css('section[aria-label="Website workspace"]')), 20_000);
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

export const button = (text: string) => By.xpath(`.//button[normalize-space()="${text}"]`);

export interface Record {
  id: string;
  title: string;
  doc_id: string;
  original_html: string;
  draft_source_html?: string;
  draft_html: string;
  draft_revision: number;
  section_frames?: { frame_id: string; base_revision: number }[];
  section_undo?: { before_source_html: string; applied_revision: number };
}

export const records = (vault: string) => pageRecords<Record>(vault);

export async function stateText(driver: WebDriver): Promise<string | null> {
  return (await driver.findElement(By.css('.website-state'))).getAttribute('data-state-text');
}

export async function waitSaved(run: Quillo): Promise<void> {
  await waitFor('the page saved', 20_000, async () => (await stateText(run.driver)) === 'Saved locally', run);
}

// Pages open in the design view; the Text view shows the text editor.
export async function textView(driver: WebDriver): Promise<void> {
  await driver.findElement(By.css('[data-popover-toggle="view"]')).click();
  const view = await driver.wait(until.elementLocated(By.css('[role="dialog"][aria-label="Page view"]')), 10_000);
  await view.findElement(button('Text')).click();
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await driver.wait(until.stalenessOf(view), 10_000);
}

// Puts a long text into the page ahead of its import, in pieces: one script given all of
// it would hold the page's thread for a while, which a file chosen in the dialog does not.
export async function handOverHtml(driver: WebDriver, html: string): Promise<void> {
  await driver.executeScript('window.quilloHtmlPieces = [];');
  for (let at = 0; at < html.length; at += 256 * 1024) {
    await driver.executeScript('window.quilloHtmlPieces.push(arguments[0]);', html.slice(at, at + 256 * 1024));
  }
}

// Imports an HTML file through the chooser's input, as a file chooser would, once the
// chooser offers "Import HTML" (the workspace is not busy). Without `html`, the file holds
// the text handed over.
export async function importHtml(driver: WebDriver, html?: string): Promise<void> {
  const offered = await driver.wait(
    until.elementLocated(By.xpath('(//input[@aria-label="HTML file"])[1]/preceding-sibling::button[normalize-space()="Import HTML"]')),
    20_000,
  );
  await driver.wait(until.elementIsEnabled(offered), 20_000, 'the Import HTML button enabled');
  await driver.executeScript((text: string | null) => {
    const input = document.querySelector<HTMLInputElement>('input[aria-label="HTML file"]')!;
    const transfer = new DataTransfer();
    const parts = text ?? (window as unknown as { quilloHtmlPieces: string[] }).quilloHtmlPieces;
    transfer.items.add(new File(typeof parts === 'string' ? [parts] : parts, 'shop.html', { type: 'text/html' }));
    input.files = transfer.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
  }, html ?? null);
}
