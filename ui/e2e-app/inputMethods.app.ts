// Real key presses and clicks through the X server (xdotool) in the real program, with
// no input method, under ibus and under fcitx5 (each daemon started for the scenario on
// the run's private session bus, with the program's private home): a click right after
// typed keys acts after them and at once, and a double click right after typed keys
// selects the word, not the paragraph.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { mkdir, mkdtemp, readFile, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, type WebDriver } from 'selenium-webdriver';
import { afterEach, describe, expect, it } from 'vitest';
import { clickWithX, createFirstVault, focusWindow, startQuillo, waitFor, xdotool, type Quillo } from './quillo.ts';

const WELCOME = '# Welcome\n\nThis folder is your vault.\n';

type InputMethod = 'none' | 'ibus' | 'fcitx';

let quillo: Quillo | undefined;
let daemon: ChildProcess | undefined;

afterEach(async () => {
  await quillo?.stop();
  quillo = undefined;
  if (daemon?.pid !== undefined) {
    try {
      process.kill(-daemon.pid, 'SIGKILL');
    } catch {
      // already ended
    }
  }
  daemon = undefined;
});

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

const installed = (program: string) => spawnSync('sh', ['-c', `command -v ${program}`]).status === 0;

// The folders the daemon and the program share (the program's private home).
function homeEnv(home: string): NodeJS.ProcessEnv {
  return {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    GSETTINGS_BACKEND: 'memory',
  };
}

// Starts the input method's daemon for `home`; the value of GTK_IM_MODULE for the
// program, or null when the input method is not installed.
async function startInputMethod(im: InputMethod, home: string): Promise<string | null> {
  if (im === 'none') return 'gtk-im-context-simple';
  const env = homeEnv(home);
  let ready: () => boolean;
  if (im === 'ibus') {
    if (!installed('ibus-daemon')) return null;
    daemon = spawn('ibus-daemon', ['--panel=disable', '--emoji-extension=disable', '--xim=false', '--replace'], {
      env,
      stdio: 'ignore',
      detached: true,
    });
    ready = () => spawnSync('ibus', ['engine', 'xkb:us::eng'], { env, timeout: 5000 }).status === 0;
  } else {
    if (!installed('fcitx5')) return null;
    await mkdir(join(home, '.config/fcitx5'), { recursive: true });
    await writeFile(
      join(home, '.config/fcitx5/profile'),
      '[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=keyboard-us\n\n' +
        '[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n[GroupOrder]\n0=Default\n',
    );
    daemon = spawn('fcitx5', ['--disable=all', '--enable=dbus,dbusfrontend,keyboard'], {
      env,
      stdio: 'ignore',
      detached: true,
    });
    ready = () =>
      /true/.test(
        spawnSync(
          'gdbus',
          ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
            '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.fcitx.Fcitx5'],
          { env, encoding: 'utf8', timeout: 5000 },
        ).stdout ?? '',
      );
  }
  await waitFor(`the ${im} daemon`, 20_000, async () => ready());
  return im;
}

async function start(im: InputMethod, note = WELCOME): Promise<Quillo | null> {
  const home = await mkdtemp(join(tmpdir(), 'quillo-app-'));
  const module = await startInputMethod(im, home);
  if (!module) return null;
  quillo = await startQuillo({ 'Quillo/welcome.md': note }, { GTK_IM_MODULE: module }, { home });
  const paragraph = await createFirstVault(quillo.driver);
  await paragraph.click();
  focusWindow();
  return quillo;
}

const blockText = (driver: WebDriver, tag: string) =>
  driver.executeScript<string>(
    (selector: string) => document.querySelector(selector)?.textContent ?? '',
    `[data-document="welcome.md"] .ProseMirror ${tag}`,
  );

describe('input in order with an input method', () => {
  for (const im of ['none', 'ibus', 'fcitx'] as const) {
    it(`acts on a click right after typed keys after the keys and at once (${im})`, async (context) => {
      const quillo = await start(im);
      if (!quillo) return context.skip();
      const driver = quillo.driver;
      const heading = await driver.findElement(By.css('[data-document="welcome.md"] .ProseMirror h1'));
      xdotool('key', '--delay', '12', 'End', ...'abcdef');
      await clickWithX(driver, heading);
      xdotool('key', '--delay', '12', 'End', 'X', 'Y', 'Z');
      // At once: well within the time the input method's round trips take.
      await waitFor('XYZ in the heading', 10_000, async () => (await blockText(driver, 'h1')).includes('XYZ'), quillo);
      expect(await blockText(driver, 'h1')).toBe('WelcomeXYZ');
      expect(await blockText(driver, 'p')).toBe('This folder is your vault.abcdef');
    });

    it(`selects the word a double click right after typed keys falls on (${im})`, async (context) => {
      const quillo = await start(im);
      if (!quillo) return context.skip();
      const driver = quillo.driver;
      xdotool('key', '--delay', '12', 'End', ...'abcdef');
      // The word "folder", wrapped for the pointer to find it.
      const word = await driver.executeScript<{ x: number; y: number }>(() => {
        const text = document.querySelector('[data-document="welcome.md"] .ProseMirror p')!.firstChild!;
        const range = document.createRange();
        range.setStart(text, 5);
        range.setEnd(text, 11);
        const box = range.getBoundingClientRect();
        return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
      });
      const id = focusWindow();
      const height = Number(/^HEIGHT=(\d+)$/m.exec(xdotool('getwindowgeometry', '--shell', id))?.[1]);
      const viewHeight = await driver.executeScript<number>(() => window.innerHeight);
      xdotool('mousemove', '--window', id, String(Math.round(word.x)), String(Math.round(height - viewHeight + word.y)),
        'click', '--repeat', '2', '--delay', '60', '1');
      await sleep(200);
      xdotool('key', '--delay', '12', 'X', 'Y', 'Z');
      await waitFor('XYZ in the paragraph', 10_000, async () => (await blockText(driver, 'p')).includes('XYZ'), quillo);
      expect(await blockText(driver, 'p')).toBe('This XYZ is your vault.abcdef');
    });
  }

  // A composition (the simple input method's dead key) in the last block of a long note,
  // whose blocks far from it are drawn as placeholders.
  it('composes a dead key at the end of a long note', async () => {
    const paragraph = 'The tide tables for the northern harbour are printed every spring. '.repeat(15);
    const note = `# Tides\n\n${`${paragraph}\n\n`.repeat(400)}Last line.\n`;
    const quillo = (await start('none', note))!;
    const driver = quillo.driver;
    xdotool('key', 'ctrl+End');
    await waitFor('the caret at the end', 30_000, async () =>
      driver.executeScript<boolean>(() => getSelection()?.focusNode?.textContent === 'Last line.'),
    quillo);
    expect(await driver.executeScript<number>(() => document.querySelectorAll('.pm-far-block').length)).toBeGreaterThan(100);
    xdotool('key', '--delay', '12', 'space', 'c', 'a', 'f', 'dead_acute', 'e', 'period');
    const lastLine = () => driver.executeScript<string>(() => document.querySelector('[data-document="welcome.md"] .ProseMirror')!.lastElementChild!.textContent);
    await waitFor('the word in the page', 20_000, async () => (await lastLine()) === 'Last line. café.', quillo);
    const file = join(quillo.home, 'Quillo', 'welcome.md');
    await waitFor('the word on disk', 20_000, async () => (await readFile(file, 'utf8')).endsWith('Last line. café.\n'), quillo);
    expect(await readFile(file, 'utf8')).toBe(note.replace('Last line.\n', 'Last line. café.\n'));
  });
});
