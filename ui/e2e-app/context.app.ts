// The document context in the real program: the fake Orvane service program with one
// organization and a few sites, the program pointed at it and signed in through the
// fake's browser mode (the connection kept in a private keyring), and the panel choosing
// the company workflow and Brand Loom, whose preferences land in the vault's state and
// whose company context leads the next agent request at the fake provider.
import { createHash } from 'node:crypto';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, Key, until, type WebDriver, type WebElement } from 'selenium-webdriver';
import { afterEach, describe, expect, it } from 'vitest';
import {
  anthropicAgentFiles,
  clickInTopBar,
  createFirstVault,
  invoke,
  openAugmented,
  startFakeOrvane,
  startFakeProvider,
  startWithOrvane,
  strings,
  waitFor,
  waitForAgentReply,
  type FakeOrvane,
  type FakeProvider,
  type Quillo,
} from './quillo.ts';

// Quillo's tool table, which says which tools a request is offered.
const TOOL_TABLE = fileURLToPath(new URL('../../sidecar/src/tools.json', import.meta.url));

// What a command not built into this program answers.
const DOC = 'welcome.md';
const WELCOME = '# Welcome\n\nThis folder is your vault.\n';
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
// The company article workflow of the first site, for requests through an Anthropic key.
const WORKFLOW_INSTRUCTIONS = 'Write for Lovelace Journal readers: engines, numbers, no hype.';
const WORKFLOW = {
  schema_version: 1,
  organization_id: ORGANIZATION.id,
  site_id: SITES[0]!.id,
  workflow_id: 'company-article-v1',
  title: 'Journal articles',
  instruction_version: 'v3',
  instructions: WORKFLOW_INSTRUCTIONS,
  allowed_tools: ['company_knowledge'],
  output_schema: { type: 'object' },
  provider_policy: { revision: 'policy-1', provider: 'anthropic', auth_mode: 'api_key', allowed: true, reason_code: null },
  source_receipts: [{ source_id: 'handbook', version: '1', scope: 'organization' }],
};

let quillo: Quillo | undefined;
let service: FakeOrvane | undefined;
let fake: FakeProvider | undefined;
let scratch: string | undefined;

afterEach(async () => {
  await quillo?.stop();
  quillo = undefined;
  await service?.stop();
  service = undefined;
  await fake?.stop();
  if (scratch) await rm(scratch, { recursive: true, force: true });
  fake = scratch = undefined;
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

// Signs in to the fake service from the program and waits for the connection.
async function connectOrvane(driver: WebDriver): Promise<void> {
  const started = await invoke(driver, 'orvane_connect');
  expect(started.error).toBeUndefined();
  await waitFor(
    'the connection',
    30_000,
    async () => ((await invoke(driver, 'orvane_status')).ok as { kind?: string } | undefined)?.kind === 'connected',
    quillo,
  );
}

// Opens the panel from the top bar (shown while the pointer is at the window's top edge)
// once it shows the connection.
async function openContextPanel(driver: WebDriver): Promise<WebElement> {
  await clickInTopBar(driver, By.css('.top-bar.is-revealed [data-toggle="context"]'));
  const panel = await driver.wait(until.elementLocated(By.css('[role="dialog"][aria-labelledby="context-title"]')), 10_000);
  const status = await panel.findElement(By.css('.context-status'));
  await driver.wait(async () => (await status.getText()) === 'Connected', 20_000);
  return panel;
}

// Turns a checkbox of the panel on once it may be changed.
async function check(driver: WebDriver, box: WebElement): Promise<void> {
  await driver.wait(async () => box.isEnabled(), 20_000);
  await box.click();
  await driver.wait(async () => box.isSelected(), 20_000);
}

describe('the document context in quillo', () => {
  it('shows the connected organization and saves the company workflow and Brand Loom', async (context) => {
    service = await startFakeOrvane({ sign_in: { connection: CONNECTION }, sites: SITES });
    quillo = await startWithOrvane(service, { 'Quillo/welcome.md': WELCOME }, context);
    const { driver, home } = quillo;
    await createFirstVault(driver);
    await connectOrvane(driver);
    const panel = await openContextPanel(driver);
    expect(await panel.getText()).toContain(`Let the agent search ${ORGANIZATION.name} knowledge when answering a request.`);

    const read = await invoke(driver, 'company_workflow_read', { document_id: DOC });
    expect(read).toEqual({ ok: null });

    const select = await panel.findElement(By.css('select'));
    await driver.wait(async () => (await select.findElements(By.css('option'))).length === SITES.length, 20_000);
    const names = await Promise.all((await select.findElements(By.css('option'))).map((option) => option.getText()));
    expect(names).toEqual(SITES.map((site) => site.name));

    await check(driver, await checkbox(panel, 'Company article workflow'));
    expect(await stored(home, 'company-workflow')).toMatchObject({
      document_id: DOC,
      organization_id: ORGANIZATION.id,
      organization_name: ORGANIZATION.name,
      site_id: SITES[0]!.id,
    });

    await check(driver, await checkbox(panel, 'Brand Loom'));
    expect(await stored(home, 'brand-loom')).toMatchObject({
      document_id: DOC,
      organization_id: ORGANIZATION.id,
      organization_name: ORGANIZATION.name,
    });
  });

  it('leads the next agent request with the company context chosen in the panel', async (context) => {
    const REQUEST = 'Draft the launch note.';
    const REPLY = 'A launch note for the journal.';
    service = await startFakeOrvane({ sign_in: { connection: CONNECTION }, sites: SITES, workflows: { [SITES[0]!.id]: WORKFLOW } });
    scratch = await mkdtemp(join(tmpdir(), 'quillo-fake-'));
    fake = await startFakeProvider({ anthropic: [{ text: REPLY }] }, scratch);
    // The program keeps its keys in its own keyring here: the key goes in through the
    // key check, answered by the fake provider.
    quillo = await startWithOrvane(service, { 'Quillo/welcome.md': WELCOME, ...anthropicAgentFiles(fake.origin) }, context, {
      QUILLO_AUTOMATION_KEY_CHECK_ORIGIN: fake.origin,
    });
    const { driver } = quillo;
    await createFirstVault(driver);
    const key = await invoke(driver, 'set_api_key', { provider: 'anthropic', key: 'sk-ant-test' });
    expect(key).toEqual({ ok: { kind: 'connected', models: 0 } });
    await connectOrvane(driver);

    const panel = await openContextPanel(driver);
    await check(driver, await checkbox(panel, 'Brand Loom'));
    await check(driver, await checkbox(panel, 'Company article workflow'));
    await panel.findElement(By.xpath('.//button[normalize-space()="Done"]')).click();
    await driver.wait(until.stalenessOf(panel), 10_000);

    await openAugmented(driver);
    const prompt = await driver.findElement(By.css('[aria-label="Prompt the agent"]'));
    await prompt.sendKeys(REQUEST, Key.ENTER);
    await waitForAgentReply(quillo, REPLY);
    const turns = await fake.turns();
    expect(turns).toHaveLength(1);
    const sent = strings(turns[0]);
    const has = (part: string) => sent.some((text) => text.includes(part));
    // The service's workflow instructions, then the writer's request.
    expect(has(`Company article workflow — Journal articles (v3).\n${WORKFLOW_INSTRUCTIONS}`)).toBe(true);
    expect(has(REQUEST)).toBe(true);
    // Quillo's tools come with it as the request is offered them: every plain tool,
    // Brand Loom search, and of the workflow tools only those the workflow declares.
    const tools = ((turns[0] as { tools?: { name: string }[] }).tools ?? []).map((tool) => tool.name);
    const rows = (JSON.parse(await readFile(TOOL_TABLE, 'utf8')) as { tools: { name: string; offered: string }[] }).tools;
    const plain = rows.filter((row) => row.offered === 'always').map((row) => row.name);
    const offered = tools.filter((name) => name.startsWith('mcp__quillo__')).map((name) => name.slice('mcp__quillo__'.length));
    expect(offered.sort()).toEqual([...plain, 'search_brand_loom', ...WORKFLOW.allowed_tools].sort());
  });
});
