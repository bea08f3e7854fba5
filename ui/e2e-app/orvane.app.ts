// The Orvane sign-in in the real program: the fake service program with a sign-in
// scenario, the program pointed at it, its links opened by the fake's browser mode
// (QUILLO_AUTOMATION_OPENER), and its keyring a private Secret Service. orvane_connect
// is called as the front end calls it, and orvane_status is polled until the browser's
// redirect has reached the loopback callback and the connection is saved.
import type { WebDriver } from 'selenium-webdriver';
import { afterEach, describe, expect, it } from 'vitest';
import { invoke as invokeWith, startFakeOrvane, startWithOrvane, type FakeOrvane, type Quillo } from './quillo.ts';

const CONNECTION = {
  connection_id: 'conn-e2e',
  user: { id: 'user-e2e', display_name: 'Ada' },
  organization: { id: 'org-e2e', name: 'Lovelace Press' },
  scopes: ['website:read', 'brand:read'],
};

let quillo: Quillo | undefined;
let service: FakeOrvane | undefined;

afterEach(async () => {
  await quillo?.stop();
  quillo = undefined;
  await service?.stop();
  service = undefined;
});

interface Answer {
  ok?: Record<string, unknown>;
  error?: string;
}

const invoke = (driver: WebDriver, command: string) => invokeWith(driver, command) as Promise<Answer>;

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
    service = await startFakeOrvane({ sign_in: { connection: CONNECTION } });
    const { origin, opener } = service;
    quillo = await startWithOrvane(service, {}, context);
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
