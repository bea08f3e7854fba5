// Starts the built program for one test: private home, configuration and data folders,
// the automation mode with WebKit's inspector server on a free local port, and
// WebKitWebDriver attached to it. Everything is bound to 127.0.0.1.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { By, Capabilities, until as located, WebDriver, type WebElement } from 'selenium-webdriver';

// The package's HTTP client is a CommonJS folder module, which only require() reaches.
const { Executor, HttpClient } = createRequire(import.meta.url)('selenium-webdriver/http') as typeof import('selenium-webdriver/http');

export const WEBDRIVER = '/usr/bin/WebKitWebDriver';

export interface Quillo {
  driver: WebDriver;
  home: string;
  // What the program wrote to standard error so far.
  stderr(): string;
  // The exit status once the program ends (null when a signal ended it), or 'running'
  // when it is still running after `ms`.
  exited(ms: number): Promise<number | null | 'running'>;
  signal(name: NodeJS.Signals): void;
  // Ends what is still running and removes the home folder, unless it is kept for a
  // later start on it.
  stop(options?: { keepHome?: boolean }): Promise<void>;
}

export interface StartOptions {
  // The home folder of an earlier start (stopped with `keepHome`) to start on again; it
  // is removed when this start stops.
  home?: string;
  // Runs the program inside a private D-Bus session with its own unlocked Secret
  // Service (tests/support/keyring_session), whose keyring lives in the home folder.
  // Throws KeyringUnavailable where that session cannot be had.
  keyring?: boolean;
}

// The private keyring session cannot run here (its programs are missing or the keyring
// daemon did not start); a test skips with this message.
export class KeyringUnavailable extends Error {}

const KEYRING_SESSION = fileURLToPath(new URL('../../tests/support/keyring_session', import.meta.url));

function keyringTools(): boolean {
  const found = spawnSync('sh', ['-c', 'command -v dbus-run-session && command -v gnome-keyring-daemon'], {
    stdio: 'ignore',
  });
  return found.status === 0;
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as { port: number };
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(what: string, ms: number, ready: () => Promise<boolean>): Promise<void> {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (await ready().catch(() => false)) return;
    await sleep(100);
  }
  throw new Error(`${what} was not ready within ${ms} ms`);
}

const accepts = (port: number) =>
  new Promise<boolean>((resolve) => {
    const socket = connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });

function exitOf(child: ChildProcess): Promise<number | null> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(child.exitCode);
  return new Promise((resolve) => child.once('exit', (code) => resolve(code)));
}

// `files` are written below the private home folder before the program starts; `env`
// adds variables to the program's environment. In the texts of both, {home} stands for
// the private home folder.
export async function startQuillo(
  files: Record<string, string | Uint8Array> = {},
  env: Record<string, string> = {},
  options: StartOptions = {},
): Promise<Quillo> {
  const binary = process.env.QUILLO_BIN;
  if (!binary) throw new Error('QUILLO_BIN names the built quillo program');
  const home = options.home ?? (await mkdtemp(join(tmpdir(), 'quillo-app-')));
  for (const [path, text] of Object.entries(files)) {
    await mkdir(dirname(join(home, path)), { recursive: true });
    await writeFile(join(home, path), typeof text === 'string' ? text.split('{home}').join(home) : text);
  }
  const inspector = await freePort();
  const environment: NodeJS.ProcessEnv = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_STATE_HOME: join(home, '.local/state'),
    QUILLO_CONFIG_DIR: join(home, '.quillo'),
    QUILLO_AUTOMATION: '1',
    WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}`,
  };
  for (const [name, value] of Object.entries(env)) environment[name] = value.split('{home}').join(home);
  let errors = '';
  let app: ChildProcess;
  if (options.keyring) {
    if (!keyringTools()) throw new KeyringUnavailable('dbus-run-session or gnome-keyring-daemon is not installed');
    // Its own bus, and its own process group, so that stopping ends the bus, the
    // keyring daemon and the program together.
    for (const name of ['DBUS_SESSION_BUS_ADDRESS', 'GNOME_KEYRING_CONTROL', 'XDG_RUNTIME_DIR']) delete environment[name];
    environment.QUILLO_KEYRING_SESSION = '1';
    app = spawn('dbus-run-session', ['--', KEYRING_SESSION, '--inside', home, binary], {
      env: environment,
      stdio: ['ignore', 'ignore', 'pipe'],
      detached: true,
    });
  } else {
    app = spawn(binary, [], { env: environment, stdio: ['ignore', 'ignore', 'pipe'] });
  }
  app.stderr!.on('data', (chunk: Buffer) => (errors += chunk.toString()));
  const children: ChildProcess[] = [app];
  const stop = async ({ keepHome = false }: { keepHome?: boolean } = {}) => {
    if (options.keyring && app.pid !== undefined && app.exitCode === null && app.signalCode === null) {
      try {
        process.kill(-app.pid, 'SIGKILL');
      } catch {
        // the group has ended already
      }
    }
    for (const child of children) if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    await Promise.all(children.map(exitOf));
    if (keepHome) return;
    // WebKit's own processes may still be finishing their cache writes.
    await rm(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  };
  try {
    await until('the inspector server of quillo', 20_000, async () => {
      if (app.exitCode !== null) throw new Error(`quillo ended with ${app.exitCode}:\n${errors}`);
      return accepts(inspector);
    });
    const port = await freePort();
    const webDriver = spawn(WEBDRIVER, [`--port=${port}`, `--target=127.0.0.1:${inspector}`], { stdio: 'ignore' });
    children.push(webDriver);
    const url = `http://127.0.0.1:${port}`;
    await until('WebKitWebDriver', 20_000, async () => (await fetch(`${url}/status`)).ok);
    const driver = WebDriver.createSession(new Executor(new HttpClient(url)), new Capabilities());
    await driver.getSession();
    return {
      driver,
      home,
      stderr: () => errors,
      exited: (ms) => Promise.race([exitOf(app), sleep(ms).then(() => 'running' as const)]),
      signal: (name) => app.kill(name),
      stop,
    };
  } catch (error) {
    await stop();
    if (options.keyring && errors.includes('gnome-keyring-daemon did not start')) {
      throw new KeyringUnavailable(`the keyring daemon did not start:\n${errors}`);
    }
    throw error;
  }
}

// First launch: accepts the frame's offer of a vault in ~/Quillo and waits for its
// welcome document; the document's first paragraph.
export async function createFirstVault(driver: WebDriver, ms = 20_000): Promise<WebElement> {
  const create = await driver.wait(
    located.elementLocated(By.xpath('//button[normalize-space()="Create your vault in ~/Quillo"]')),
    20_000,
  );
  await create.click();
  return driver.wait(located.elementLocated(By.css('[data-document="welcome.md"] .ProseMirror p')), ms);
}
