// The Orvane sign-in in the real program: the fake service program with a sign-in
// scenario, the program pointed at it, its links opened by the fake's browser mode
// (QUILLO_AUTOMATION_OPENER), and its keyring a private Secret Service. orvane_connect
// is called as the front end calls it, and orvane_status is polled until the browser's
// redirect has reached the loopback callback and the connection is saved.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import type { WebDriver } from 'selenium-webdriver';
import { afterEach, describe, expect, it } from 'vitest';
import { KeyringUnavailable, startQuillo, type Quillo } from './quillo.ts';

const CONNECTION = {
  connection_id: 'conn-e2e',
  user: { id: 'user-e2e', display_name: 'Ada' },
  organization: { id: 'org-e2e', name: 'Lovelace Press' },
  scopes: ['website:read', 'brand:read'],
};

let quillo: Quillo | undefined;
let service: ChildProcess | undefined;
let scratch: string | undefined;

afterEach(async () => {
  await quillo?.stop();
  quillo = undefined;
  if (service && service.exitCode === null && service.signalCode === null) {
    const ended = new Promise((done) => service!.once('exit', done));
    service.kill('SIGTERM');
    await ended;
  }
  service = undefined;
  if (scratch) await rm(scratch, { recursive: true, force: true });
  scratch = undefined;
});

// Starts the fake service program with `scenario`; its origin.
async function startService(program: string, scenario: unknown): Promise<string> {
  scratch = await mkdtemp(join(tmpdir(), 'quillo-orvane-'));
  const file = join(scratch, 'scenario.json');
  await writeFile(file, JSON.stringify(scenario));
  const child = spawn(program, ['0', file], { stdio: ['pipe', 'pipe', 'inherit'] });
  service = child;
  return new Promise((done, fail) => {
    let out = '';
    child.stdout!.on('data', (chunk: Buffer) => {
      out += chunk.toString();
      const line = out.indexOf('\n');
      if (line >= 0) done(out.slice(0, line));
    });
    child.once('exit', (code) => fail(new Error(`quillo_fake_orvane ended with ${code}`)));
  });
}

interface Answer {
  ok?: Record<string, unknown>;
  error?: string;
}

// One command through the page's script interface, as the front end calls it.
function invoke(driver: WebDriver, command: string): Promise<Answer> {
  return driver
    .executeAsyncScript<string>(
      `const [command, done] = arguments;
       window.__QUILLO__.invoke(command, {}).then(
         (value) => done(JSON.stringify({ ok: value })),
         (error) => done(JSON.stringify({ error: String(error) })));`,
      command,
    )
    .then((text) => JSON.parse(text) as Answer);
}

async function waitFor<T>(what: string, ms: number, check: () => Promise<T | undefined>): Promise<T> {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check().catch(() => undefined);
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error(`${what}: not within ${ms} ms\n${quillo?.stderr() ?? ''}`);
    await new Promise((done) => setTimeout(done, 100));
  }
}

describe('Orvane sign-in', () => {
  it('connects through the browser and the loopback callback', async (context) => {
    const program = process.env.QUILLO_FAKE_ORVANE;
    if (!program) throw new Error('QUILLO_FAKE_ORVANE names the built quillo_fake_orvane program');
    // The opener script the build writes beside its test programs.
    const opener = resolve(dirname(program), '../../test-tools/fake-browser-opener');

    const origin = await startService(program, { sign_in: { connection: CONNECTION } });
    try {
      quillo = await startQuillo(
        {},
        { QUILLO_ORVANE_ORIGIN: origin, QUILLO_AUTOMATION_OPENER: opener },
        { keyring: true },
      );
    } catch (error) {
      if (error instanceof KeyringUnavailable) {
        console.warn(`skipped: ${error.message}`);
        context.skip();
      }
      throw error;
    }
    const { driver } = quillo;
    expect(quillo.stderr()).toContain(`quillo: automation mode: links open with ${opener}`);
    await waitFor('the script interface', 20_000, async () =>
      (await driver.executeScript<boolean>('return typeof window.__QUILLO__ === "object"')) || undefined,
    );

    const started = await invoke(driver, 'orvane_connect');
    expect(started.error).toBeUndefined();
    expect(started.ok?.kind).toBe('authorizing');
    expect(String(started.ok?.authorization_url)).toMatch(new RegExp(`^${origin}/oauth/authorize\\?client_id=orvane-quillo&`));

    const connected = await waitFor('the connection', 30_000, async () => {
      const status = await invoke(driver, 'orvane_status');
      return status.ok?.kind === 'connected' ? status.ok : undefined;
    });
    expect(connected).toEqual({ kind: 'connected', origin, connection: CONNECTION });
  });
});
