// The website workspace of the stand-alone back end, switched on and shown.
import type { Page } from 'playwright-core';
import { expect } from 'vitest';

export const workspace = (page: Page) => page.getByRole('region', { name: 'Website workspace' });

// Switches the Website Editor on in the settings and shows the workspace.
export async function enterWebsite(page: Page): Promise<void> {
  await page.keyboard.press('Control+,');
  const drawer = page.getByRole('complementary', { name: 'Settings' });
  const toggle = drawer.getByRole('switch', { name: 'Website Editor' });
  await toggle.click();
  await expect.poll(() => toggle.getAttribute('aria-checked')).toBe('true');
  await drawer.getByRole('button', { name: 'Close settings' }).click();
  await page.mouse.move(200, 2);
  await page.getByRole('button', { name: 'Website', exact: true }).click();
  await workspace(page).waitFor();
}
