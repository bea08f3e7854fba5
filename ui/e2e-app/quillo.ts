// Starts the built program for one test: private home, configuration and data folders,
// the automation mode with WebKit's inspector server on a free local port, and
// WebKitWebDriver attached to it. Everything is bound to 127.0.0.1.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { By, Capabilities, Key, Origin, until as located, WebDriver, type Locator, type WebElement } from 'selenium-webdriver';
import { beforeEach, onTestFailed } from 'vitest';
import { endAtExit, endRun, InFlight, trackCommands } from './ending.ts';

// A scenario that fails runs once more; when the second try passes, the run names it at
// the end, and its first try's error is printed here as it happens, so a fault that shows
// in some runs can be told from the machine's load.
beforeEach(() => {
  onTestFailed(({ task }) => {
    if ((task.result?.retryCount ?? 0) > 0) return;
    const errors = (task.result?.errors ?? []).map((e) => e.stack || e.message).join('\n');
    console.log(`--- the first try of "${task.name}" failed:\n${errors}`);
  });
});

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
  // later start on it. The driver's commands in flight are waited for first (a scenario
  // that ran out of time may have some), then the program ends, then WebKitWebDriver.
  stop(options?: { keepHome?: boolean }): Promise<void>;
}

export interface StartOptions {
  // The home folder of an earlier start (stopped with `keepHome`) to start on again; it
  // is removed when this start stops.
  home?: string;
  // Runs the program inside a private D-Bus session with its own unlocked keyring, kept
  // in the home folder.
  // Throws KeyringUnavailable only where its programs are not installed; a session that
  // does not start where they are fails the start.
  keyring?: boolean;
  // Runs the program, and the web processes it starts, on this one processor only.
  cpu?: number;
}

// The private keyring session cannot run here: its programs are not installed. A test
// skips with this message.
export class KeyringUnavailable extends Error {}

function keyringTools(): boolean {
  const found = spawnSync('sh', ['-c', 'command -v dbus-run-session && command -v gnome-keyring-daemon'], {
    stdio: 'ignore',
  });
  return found.status === 0;
}

const KEYRING_SESSION = fileURLToPath(new URL('../../tests/support/keyring_session', import.meta.url));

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
  if (options.keyring) {
    if (!keyringTools()) throw new KeyringUnavailable('dbus-run-session or gnome-keyring-daemon is not installed');
    // The session's own temporary files go into the home folder, which is removed.
    environment.QUILLO_KEYRING_HOME = home;
    environment.TMPDIR = join(home, '.tmp');
    await mkdir(environment.TMPDIR, { recursive: true });
  }
  let errors = '';
  // In a keyring session the program runs in its own process group with the session's
  // bus and keyring, which all end with it.
  const command = options.keyring ? [KEYRING_SESSION, binary] : [binary];
  if (options.cpu !== undefined) command.unshift('taskset', '-c', String(options.cpu));
  const app = spawn(command[0]!, command.slice(1), {
    env: environment,
    stdio: ['ignore', 'ignore', 'pipe'],
    detached: !!options.keyring,
  });
  app.stderr!.on('data', (chunk: Buffer) => (errors += chunk.toString()));
  const ended = exitOf(app);
  let webDriver: ChildProcess | undefined;
  const kill = (child: ChildProcess | undefined) => {
    if (child && child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  };
  const killProgram = () => {
    if (options.keyring && app.pid !== undefined) {
      try {
        process.kill(-app.pid, 'SIGKILL');
      } catch {
        // the group has already ended
      }
    }
    kill(app);
  };
  // The driver never leaves a live program with a command in flight (see ending.ts).
  const inFlight = new InFlight();
  const forget = endAtExit(killProgram, () => kill(webDriver));
  const stop = async ({ keepHome = false }: { keepHome?: boolean } = {}) => {
    await endRun(
      inFlight,
      async () => {
        killProgram();
        await ended;
      },
      async () => {
        kill(webDriver);
        if (webDriver) await exitOf(webDriver);
      },
    );
    forget();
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
    webDriver = spawn(WEBDRIVER, [`--port=${port}`, `--target=127.0.0.1:${inspector}`], { stdio: 'ignore' });
    const url = `http://127.0.0.1:${port}`;
    await until('WebKitWebDriver', 20_000, async () => (await fetch(`${url}/status`)).ok);
    const driver = WebDriver.createSession(trackCommands(new Executor(new HttpClient(url)), inFlight), new Capabilities());
    await driver.getSession();
    return {
      driver,
      home,
      stderr: () => errors,
      exited: (ms) => Promise.race([ended, sleep(ms).then(() => 'running' as const)]),
      signal: (name) => app.kill(name),
      stop,
    };
  } catch (error) {
    await stop();
    // With its programs installed, a keyring session that does not start is a failure
    // to look into, not a reason to skip.
    if (options.keyring && errors.includes('gnome-keyring-daemon did not start')) {
      throw new Error(`the keyring daemon did not start:\n${errors}`);
    }
    throw error;
  }
}

// The vault comes back remembered, or through the first-launch offer, which shows until
// the remembered vault is open.
export async function reopenVault(driver: WebDriver): Promise<void> {
  // The page may still be settling: an element gone meanwhile is looked for again.
  await driver.wait(async () => {
    try {
      if ((await driver.findElements(By.css('[data-document="welcome.md"] .ProseMirror'))).length > 0) return true;
      const offers = await driver.findElements(By.xpath('//button[normalize-space()="Create your vault in ~/Quillo"]'));
      await offers[0]?.click();
    } catch {
      // looked for again
    }
    return false;
  }, 20_000);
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

// The Claude runtime's settings file (home-relative `.quillo/claude/settings.json`) that
// points it at a fake provider and keeps it off every other address.
export function claudeSettings(origin: string): string {
  return JSON.stringify({
    env: {
      ANTHROPIC_BASE_URL: origin,
      DISABLE_TELEMETRY: '1',
      CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
      DISABLE_AUTOUPDATER: '1',
      DISABLE_ERROR_REPORTING: '1',
    },
  });
}

export interface ProviderRequest {
  method: string;
  path: string;
  // The API key the request carried, or null.
  key: string | null;
  body: unknown;
}

// The files that give the program one Anthropic key profile (its model "claude-test",
// the default) and point the Claude runtime at the fake provider at `origin`.
export function anthropicAgentFiles(origin: string): Record<string, string> {
  return {
    '.quillo/models.json': JSON.stringify({
      profiles: [{ name: 'anthropic', provider: 'anthropic', model: 'claude-test', auth: 'api_key' }],
      default: 'anthropic',
    }),
    '.quillo/claude/settings.json': claudeSettings(origin),
  };
}

// Switches to the augmented mode (Ctrl+2) and waits for its canvas.
export async function openAugmented(driver: WebDriver): Promise<void> {
  await driver.actions().keyDown(Key.CONTROL).sendKeys('2').keyUp(Key.CONTROL).perform();
  await driver.wait(located.elementLocated(By.css('.canvas-viewport')), 10_000);
}

// Waits until the open frame's chat shows the agent's one reply, `text`.
export async function waitForAgentReply(quillo: Quillo, text: string): Promise<void> {
  await waitFor('the agent turn', 90_000, async () => {
    const turns = await quillo.driver.findElements(By.css('.chat-turn.is-agent .chat-text'));
    return turns.length === 1 && (await turns[0]!.getText()) === text;
  }, quillo);
}

export interface FakeProvider {
  // http://127.0.0.1:PORT
  origin: string;
  // The logged requests, in order.
  entries(): Promise<ProviderRequest[]>;
  // The logged requests' bodies, in order.
  requests(): Promise<unknown[]>;
  // The bodies of the streamed requests, the runtimes' turns (neither their side
  // requests nor key checks are streamed), in order.
  turns(): Promise<unknown[]>;
  stop(): Promise<void>;
}

// Starts the fake provider program (QUILLO_FAKE_PROVIDER) on 127.0.0.1 with a scenario
// (see tests/fixtures/fake_provider); it logs every request into `folder`.
export async function startFakeProvider(scenario: unknown, folder: string): Promise<FakeProvider> {
  const program = process.env.QUILLO_FAKE_PROVIDER;
  if (!program) throw new Error('QUILLO_FAKE_PROVIDER names the fake provider program');
  const scenarioFile = join(folder, 'scenario.json');
  const log = join(folder, 'requests.log');
  await writeFile(scenarioFile, JSON.stringify(scenario));
  const child = spawn('node', [program, scenarioFile, log], { stdio: ['pipe', 'pipe', 'inherit'] });
  let output = '';
  const port = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the fake provider did not start')), 20_000);
    child.stdout!.on('data', (chunk: Buffer) => {
      output += chunk.toString();
      const found = /^port (\d+)$/m.exec(output);
      if (found) {
        clearTimeout(timer);
        resolve(found[1]!);
      }
    });
    child.once('exit', () => reject(new Error('the fake provider ended before it started')));
  });
  const entries = async () => {
    const text = await readFile(log, 'utf8').catch(() => '');
    return text
      .split('\n')
      .filter((line) => line.trim() !== '')
      .map((line) => JSON.parse(line) as ProviderRequest);
  };
  return {
    origin: `http://127.0.0.1:${port}`,
    entries,
    requests: async () => (await entries()).map((entry) => entry.body),
    turns: async () =>
      (await entries()).map((entry) => entry.body).filter((body) => (body as { stream?: unknown } | null)?.stream === true),
    async stop() {
      // It ends with its input.
      child.stdin!.end();
      if (child.exitCode === null && child.signalCode === null) {
        const ended = exitOf(child);
        if ((await Promise.race([ended, sleep(5_000).then(() => 'running' as const)])) === 'running') child.kill('SIGKILL');
        await ended;
      }
    },
  };
}

// Runs secret-tool with `input`, in the private keyring session the real-program tests
// run in (refused outside one); its exit status and outputs. It ends with 1 and says
// nothing when no secret matches.
async function secretTool(args: string[], input = ''): Promise<{ code: number | null | 'running'; out: string; errors: string }> {
  if (process.env.QUILLO_KEYRING_SESSION !== '1') throw new Error('not inside a private keyring session');
  const tool = spawn('secret-tool', args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  let errors = '';
  tool.stdout!.on('data', (chunk: Buffer) => (out += chunk.toString()));
  tool.stderr!.on('data', (chunk: Buffer) => (errors += chunk.toString()));
  tool.stdin!.end(input);
  const code = await Promise.race([exitOf(tool), sleep(20_000).then(() => 'running' as const)]);
  if (code === 'running') tool.kill('SIGKILL');
  return { code, out, errors };
}

const secretAttributes = (account: string) => ['xdg:schema', 'app.quillo.desktop.Secret', 'service', 'app.quillo.desktop', 'account', account];

// Stores a secret the way the program does, in the tests' keyring session.
export async function storeSecret(account: string, secret: string): Promise<void> {
  const { code, errors } = await secretTool(['store', `--label=Quillo: ${account}`, ...secretAttributes(account)], secret);
  if (code !== 0) throw new Error(`secret-tool store failed: ${errors}`);
}

// The secret the program stored for the account in the tests' keyring session, or null.
export async function lookupSecret(account: string): Promise<string | null> {
  const { code, out, errors } = await secretTool(['lookup', ...secretAttributes(account)]);
  if (code === 0) return out;
  if (code === 1 && errors === '') return null;
  throw new Error(`secret-tool lookup failed: ${errors}`);
}

// Removes the account's secret from the tests' keyring session (none stored is fine).
export async function clearSecret(account: string): Promise<void> {
  const { code, errors } = await secretTool(['clear', ...secretAttributes(account)]);
  // It ends with 1 and says nothing when nothing was stored.
  if (code !== 0 && !(code === 1 && errors === '')) throw new Error(`secret-tool clear failed: ${errors}`);
}

// Runs a palette item: Ctrl+K, the query, then the item of that id.
export async function runFromPalette(driver: WebDriver, query: string, id: string): Promise<void> {
  await driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
  const field = await driver.wait(located.elementLocated(By.css('[role="dialog"] [role="combobox"]')), 5_000);
  await field.sendKeys(query);
  const item = await driver.wait(located.elementLocated(By.css(`[role="option"][data-id="${id}"]`)), 10_000);
  await item.click();
}

// Clicks the element once it is shown and enabled: a click on a button that is still
// disabled (a panel loading) does nothing and would leave the test waiting.
export async function clickWhenReady(driver: WebDriver, locator: Locator, ms = 10_000): Promise<WebElement> {
  const element = await driver.wait(located.elementLocated(locator), ms);
  await driver.wait(located.elementIsVisible(element), ms);
  await driver.wait(located.elementIsEnabled(element), ms);
  await element.click();
  return element;
}

// Reveals the top bar with the pointer at the window's top edge and clicks the control
// once the bar has finished fading in.
export async function clickInTopBar(driver: WebDriver, control: Locator): Promise<void> {
  await driver.actions().move({ origin: Origin.VIEWPORT, x: 300, y: 2 }).perform();
  await driver.wait(
    () =>
      driver.executeScript<boolean>(() => {
        const bar = document.querySelector('.top-bar');
        return !!bar && bar.classList.contains('is-revealed') && bar.getAnimations().length === 0;
      }),
    10_000,
  );
  await clickWhenReady(driver, control);
}

// Runs xdotool against the test's X display (bounded in time); its standard output. Keys
// sent this way go through the X server, past WebDriver's own typing, as a person's do.
export function xdotool(...args: string[]): string {
  const run = spawnSync('xdotool', args, { encoding: 'utf8', timeout: 20_000 });
  if (run.status !== 0) throw new Error(`xdotool ${args.join(' ')} failed: ${run.stderr || run.error?.message}`);
  return run.stdout.trim();
}

// Gives the program's window the X keyboard focus, as a click on it would; its id.
export function focusWindow(): string {
  const window = xdotool('search', '--sync', '--onlyvisible', '--name', '^Quillo$').split('\n')[0]!;
  xdotool('windowfocus', '--sync', window);
  return window;
}

// Clicks the middle of the element with the X server's pointer, as a person's click
// reaches the program: no wait for the element to be ready, no scrolling to it. The web
// view fills the window below its menu bar.
export async function clickWithX(driver: WebDriver, element: WebElement): Promise<void> {
  const id = focusWindow();
  const height = Number(/^HEIGHT=(\d+)$/m.exec(xdotool('getwindowgeometry', '--shell', id))?.[1]);
  const [viewHeight, box] = await driver.executeScript<[number, { x: number; y: number; width: number; height: number }]>(
    (target: Element) => [window.innerHeight, target.getBoundingClientRect().toJSON()],
    element,
  );
  const x = Math.round(box.x + box.width / 2);
  const y = Math.round(height - viewHeight + box.y + box.height / 2);
  xdotool('mousemove', '--window', id, String(x), String(y), 'click', '1');
}

// Waits until the check holds; the failure tells what was awaited and the program's
// standard error so far.
export async function waitFor(what: string, ms: number, check: () => Promise<boolean>, quillo?: Quillo): Promise<void> {
  const deadline = Date.now() + ms;
  while (!(await check().catch(() => false))) {
    if (Date.now() > deadline) throw new Error(`${what}: not within ${ms} ms\n${quillo?.stderr() ?? ''}`);
    await sleep(100);
  }
}

export interface FakeOrvane {
  // The service's origin, http://127.0.0.1:PORT.
  origin: string;
  // Visits a sign-in address as a browser would, following the service's redirect to
  // the program's loopback callback (the fake program's browser mode).
  visit(url: string): Promise<void>;
  // The opener script that plays the browser for the program's sign-in links
  // (QUILLO_AUTOMATION_OPENER).
  opener: string;
  stop(): Promise<void>;
}

// Starts the fake Orvane service program (QUILLO_FAKE_ORVANE) on a free port with a
// scenario (see tests/support/fake_orvane).
export async function startFakeOrvane(scenario: unknown): Promise<FakeOrvane> {
  const program = process.env.QUILLO_FAKE_ORVANE;
  if (!program) throw new Error('QUILLO_FAKE_ORVANE names the built quillo_fake_orvane program');
  // The opener script the build writes beside its test programs.
  const opener = resolve(dirname(program), '../../test-tools/fake-browser-opener');
  const scratch = await mkdtemp(join(tmpdir(), 'quillo-orvane-'));
  const file = join(scratch, 'scenario.json');
  await writeFile(file, JSON.stringify(scenario));
  const child = spawn(program, ['0', file], { stdio: ['pipe', 'pipe', 'inherit'] });
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const ended = exitOf(child);
      child.kill('SIGTERM');
      await ended;
    }
    await rm(scratch, { recursive: true, force: true });
  };
  try {
    const origin = await new Promise<string>((done, fail) => {
      let out = '';
      child.stdout!.on('data', (chunk: Buffer) => {
        out += chunk.toString();
        const line = out.indexOf('\n');
        if (line >= 0) done(out.slice(0, line));
      });
      child.once('exit', (code) => fail(new Error(`quillo_fake_orvane ended with ${code}`)));
    });
    const visit = (url: string) =>
      new Promise<void>((done, fail) => {
        const browser = spawn(program, ['--browser', url], { stdio: ['ignore', 'ignore', 'pipe'] });
        let errors = '';
        browser.stderr!.on('data', (chunk: Buffer) => (errors += chunk.toString()));
        const timer = setTimeout(() => browser.kill('SIGKILL'), 20_000);
        browser.once('exit', (code) => {
          clearTimeout(timer);
          if (code === 0) done();
          else fail(new Error(`the browser visit ended with ${code}: ${errors}`));
        });
      });
    return { origin, opener, visit, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

// Starts the program pointed at the fake service, its links opened by the fake's
// browser mode, inside a private keyring session (where the connection is kept); the
// test is skipped only where the session's programs are not installed. `env` adds to the environment.
export async function startWithOrvane(
  service: FakeOrvane,
  files: Record<string, string | Uint8Array>,
  test: { skip(): void },
  env: Record<string, string> = {},
): Promise<Quillo> {
  try {
    return await startQuillo(
      files,
      { QUILLO_ORVANE_ORIGIN: service.origin, QUILLO_AUTOMATION_OPENER: service.opener, ...env },
      { keyring: true },
    );
  } catch (error) {
    if (error instanceof KeyringUnavailable) {
      console.warn(`skipped: ${error.message}`);
      test.skip();
    }
    throw error;
  }
}

export interface CommandAnswer {
  ok?: unknown;
  error?: string;
}

// One command through the page's script interface, as the front end calls it.
export function invoke(driver: WebDriver, command: string, args: Record<string, unknown> = {}): Promise<CommandAnswer> {
  return driver
    .executeAsyncScript<string>(
      `const [command, args, done] = arguments;
       window.__QUILLO__.invoke(command, args).then(
         (value) => done(JSON.stringify({ ok: value })),
         (error) => done(JSON.stringify({ error: String(error) })));`,
      command,
      args,
    )
    .then((text) => JSON.parse(text) as CommandAnswer);
}

// Every string inside a JSON value (a logged request body, say).
export function strings(value: unknown): string[] {
  if (typeof value === 'string') return [value];
  if (Array.isArray(value)) return value.flatMap(strings);
  if (value && typeof value === 'object') return Object.values(value).flatMap(strings);
  return [];
}
