// The document context in the real program: the fake Orvane service program with one
// organization and a few sites, the program pointed at it and signed in through the
// fake's browser mode (the connection kept in a private keyring), and the panel choosing
// the company workflow and Brand Loom, whose preferences land in the vault's state.
import { createHash } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { By, until, type WebElement } from 'selenium-webdriver';
import { afterEach, describe, expect, it } from 'vitest';
import {
  clickInTopBar,
  createFirstVault,
  invoke,
  startFakeOrvane,
  startWithOrvane,
  waitFor,
  type FakeOrvane,
  type Quillo,
} from './quillo.ts';

// What a command not built into this program answers.
const DOC = 'welcome.md';
const ORGANIZATION = { id: 'org-e2e', name: 'Lovelace Press' };
const CONNECTION = {
  connection_id: 'conn-e2e',
  user: { id: 'user-e2e', display_name: 'Ada' },
  organization: ORGANIZATION,
  scopes: ['website:read', 'brand:read'],
};
const SITES = [
  { id: 'site-journal', name: 'Lovelace Journal', url: 'https://journal.example.com', capabilities: [] },
  { id: 'site-shop', name: 'Lovelace Shop', url: 'https://shop.example.com', capabilities: [] },
  { id: 'site-labs', name: 'Lovelace Labs', url: 'https://labs.example.com', capabilities: [] },
];

let quillo: Quillo | undefined;
let service: FakeOrvane | undefined;

afterEach(async () => {
  await quillo?.stop();
  quillo = undefined;
  await service?.stop();
  service = undefined;
});

// The stored value of a document-context key of the document, or null.
function stored(home: string, kind: 'brand-loom' | 'company-workflow'): Promise<Record<string, string> | null> {
  const hash = createHash('sha256').update(DOC).digest('hex');
  return readFile(join(home, 'Quillo/.quillo/state/document-context', hash, kind), 'utf8').then(
    (text) => JSON.parse(text) as Record<string, string> | null,
    () => null,
  );
}

const checkbox = (panel: WebElement, label: string) =>
  panel.findElement(By.xpath(`.//label[contains(normalize-space(), "${label}")]//input[@type="checkbox"]`));

describe('the document context in quillo', () => {
  it('shows the connected organization and saves the company workflow and Brand Loom', async (context) => {
    service = await startFakeOrvane({ sign_in: { connection: CONNECTION }, sites: SITES });
    quillo = await startWithOrvane(service, { 'Quillo/welcome.md': '# Welcome\n\nThis folder is your vault.\n' }, context);
    const { driver, home } = quillo;
    await createFirstVault(driver);
    const started = await invoke(driver, 'orvane_connect');
    expect(started.error).toBeUndefined();
    await waitFor(
      'the connection',
      30_000,
      async () => ((await invoke(driver, 'orvane_status')).ok as { kind?: string } | undefined)?.kind === 'connected',
      quillo,
    );

    // The top bar shows while the pointer is at the window's top edge.
    await clickInTopBar(driver, By.css('.top-bar.is-revealed [data-toggle="context"]'));
    const panel = await driver.wait(until.elementLocated(By.css('[role="dialog"][aria-labelledby="context-title"]')), 10_000);
    const status = await panel.findElement(By.css('.context-status'));
    await driver.wait(async () => (await status.getText()) === 'Connected', 20_000);
    expect(await panel.getText()).toContain(`Let the agent search ${ORGANIZATION.name} knowledge when answering a request.`);

    const read = await invoke(driver, 'company_workflow_read', { document_id: DOC });
    expect(read).toEqual({ ok: null });

    const select = await panel.findElement(By.css('select'));
    await driver.wait(async () => (await select.findElements(By.css('option'))).length === SITES.length, 20_000);
    const names = await Promise.all((await select.findElements(By.css('option'))).map((option) => option.getText()));
    expect(names).toEqual(SITES.map((site) => site.name));

    const workflow = await checkbox(panel, 'Company article workflow');
    await driver.wait(async () => workflow.isEnabled(), 10_000);
    await workflow.click();
    await driver.wait(async () => workflow.isSelected(), 20_000);
    expect(await stored(home, 'company-workflow')).toMatchObject({
      document_id: DOC,
      organization_id: ORGANIZATION.id,
      organization_name: ORGANIZATION.name,
      site_id: SITES[0]!.id,
    });

    const brandLoom = await checkbox(panel, 'Brand Loom');
    await brandLoom.click();
    await driver.wait(async () => brandLoom.isSelected(), 20_000);
    expect(await stored(home, 'brand-loom')).toMatchObject({
      document_id: DOC,
      organization_id: ORGANIZATION.id,
      organization_name: ORGANIZATION.name,
    });
  });
});
