// Drives one scenario of the close guard and the menus through the real bridge and
// reports each check back with test_report. The native side ends the run.
const q = window.__QUILLO__;

const report = (name, ok, detail = '') => q.invoke('test_report', { name, ok, detail: String(detail) });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Collects the payloads of an event; next(n) waits until n have arrived.
async function collect(event) {
  const seen = [];
  let wake = () => {};
  await q.listen(event, (e) => {
    seen.push(e.payload);
    wake();
  });
  return {
    seen,
    async next(n, ms = 5000) {
      const end = Date.now() + ms;
      while (seen.length < n && Date.now() < end) {
        await new Promise((resolve) => {
          wake = resolve;
          setTimeout(resolve, 50);
        });
      }
      return seen.length >= n;
    },
  };
}

// The page's side of the guard: listen, then announce it.
async function arm() {
  const asked = await collect('quillo://before-close');
  await q.invoke('close_guard_ready', {});
  return asked;
}

// Asks the native side to do something that arrives as a before-close question, and
// checks that it was asked once more and that the window is still there.
async function heldAfter(asked, n, step, name) {
  await step();
  const got = await asked.next(n);
  await sleep(300);
  const w = await q.invoke('test_window', {});
  await report(name, got && asked.seen.length === n && asked.seen.every((p) => p === null) && w.window,
    JSON.stringify({ asked: asked.seen, ...w }));
}

// The text field, taking `ms` a key.
function slowText(ms) {
  const text = document.getElementById('text');
  text.value = '';
  text.addEventListener('keydown', () => {
    const end = performance.now() + ms;
    while (performance.now() < end);
  });
  return text;
}

// Every key the page's scripts see, as their names.
function watchKeys() {
  const seen = [];
  window.addEventListener('keydown', (e) => seen.push(e.key), true);
  return seen;
}

// A button that reads the text field when clicked; x and y are its middle.
function readButton(text) {
  const button = document.createElement('button');
  button.textContent = 'Read';
  button.style.cssText = 'position: fixed; left: 40px; top: 200px; width: 120px; height: 40px';
  document.body.append(button);
  const box = button.getBoundingClientRect();
  const state = { read: null, x: box.x + box.width / 2, y: box.y + box.height / 2 };
  button.addEventListener('click', () => (state.read = text.value));
  return state;
}

// What reaches the page from now on (input, focus, composition and selection changes),
// each with its time in milliseconds: the detail of a failed check.
function eventLog() {
  const log = [];
  const start = performance.now();
  const note = (what) => log.push(`${Math.round(performance.now() - start)} ${what}`);
  const on = (types, describe) => {
    for (const type of types) window.addEventListener(type, (e) => note(`${type}:${describe(e)}`), true);
  };
  on(['mousedown', 'mouseup', 'mousemove', 'click', 'dblclick'], (e) => `${e.detail}@${e.clientX},${e.clientY}`);
  on(['keydown', 'keyup'], (e) => e.key);
  on(['focus', 'blur'], (e) => e.target.nodeName || 'window');
  on(['compositionstart', 'compositionend', 'input'], (e) => e.data);
  document.addEventListener('selectionchange', () => note(`selection:${JSON.stringify(String(window.getSelection()))}`));
  return log;
}

async function until(done, ms = 30000) {
  const end = Date.now() + ms;
  while (!done() && Date.now() < end) await sleep(20);
}

const scenarios = {
  // A real close request (Ctrl+W, File > Close Window → delete-event) is held until
  // confirm_close.
  async close() {
    const asked = await arm();
    await heldAfter(asked, 1, () => q.invoke('test_key', { accel: '<Control>w' }), 'close-held');
    await q.invoke('confirm_close', {});
  },

  // Quit twice (Ctrl+Q, then the menu item): asked twice; one confirmation ends the
  // application.
  async quit() {
    const asked = await arm();
    await heldAfter(asked, 1, () => q.invoke('test_key', { accel: '<Control>q' }), 'quit-held');
    await heldAfter(asked, 2, () => q.invoke('test_activate', { action: 'quillo-quit' }), 'quit-held-again');
    await q.invoke('confirm_close', {});
  },

  // Each File item sends its event; Select All runs in the page's editor; Quit with the
  // guard unarmed ends the application at once.
  async menu() {
    await q.invoke('test_menus', {});
    const documents = await collect('document:action');
    const words = await collect('word:action');
    for (const action of ['quillo.new-document', 'quillo.open-document', 'quillo.import-word', 'quillo.export-word']) {
      await q.invoke('test_activate', { action });
    }
    const got = (await documents.next(2)) && (await words.next(2));
    const seen = { documents: documents.seen, words: words.seen };
    await report('file-events', got && JSON.stringify(seen) ===
      JSON.stringify({ documents: [true, false], words: ['import-docx', 'export-docx'] }), JSON.stringify(seen));

    // Select All, by its key (which the editor receives) and by the menu item.
    const text = document.getElementById('text');
    const keys = [];
    text.addEventListener('keydown', (e) => keys.push(`${e.ctrlKey ? 'Ctrl+' : ''}${e.key}`));
    for (const [name, step] of [
      ['select-all-key', () => q.invoke('test_key', { accel: '<Control>a' })],
      ['select-all-item', () => q.invoke('test_activate', { action: 'select-all' })],
    ]) {
      text.focus();
      text.setSelectionRange(0, 0);
      await step();
      const end = Date.now() + 5000;
      while (text.selectionEnd !== 5 && Date.now() < end) await sleep(50);
      await report(name, text.selectionStart === 0 && text.selectionEnd === 5,
        `${text.selectionStart}-${text.selectionEnd} keys ${keys.join(' ')}`);
    }
    await report('editor-keys', keys.join(' ') === 'Ctrl+a', keys.join(' '));

    await q.invoke('test_activate', { action: 'quillo-quit' });
  },

  // Keys typed into a page that takes 40 ms a key, then Ctrl+Q, Ctrl+W or SIGTERM at
  // once: the page is asked only once it has taken every key typed before.
  async keys(load, road) {
    const text = document.getElementById('text');
    const taken = [];
    text.addEventListener('keydown', (e) => {
      if (e.key.length === 1) taken.push(e.key);
      const end = performance.now() + 40;
      while (performance.now() < end);
    });
    const atAsk = [];
    await q.listen('quillo://before-close', () => atAsk.push(taken.join('')));
    await q.invoke('close_guard_ready', {});
    text.focus();
    await q.invoke('test_keys', { accels: [...'quillo', road] });
    while (atAsk.length === 0) await sleep(20);
    await report('keys-before-asking', atAsk.join() === 'quillo', JSON.stringify(atAsk));
    await q.invoke('confirm_close', {});
  },

  // Keys typed into a page that takes 40 ms a key, then a click on a button at once: the
  // button's click reads every key typed before it.
  async click() {
    const text = document.getElementById('text');
    text.value = '';
    text.addEventListener('keydown', () => {
      const end = performance.now() + 40;
      while (performance.now() < end);
    });
    const button = document.createElement('button');
    button.textContent = 'Read';
    button.style.cssText = 'position: fixed; left: 40px; top: 200px; width: 120px; height: 40px';
    document.body.append(button);
    let read = null;
    button.addEventListener('click', () => (read = text.value));
    text.focus();
    const box = button.getBoundingClientRect();
    await q.invoke('test_keys', { accels: [...'quillo', `click:${box.x + box.width / 2},${box.y + box.height / 2}`] });
    const end = Date.now() + 20000;
    while (read === null && Date.now() < end) await sleep(20);
    await report('click-after-keys', read === 'quillo', JSON.stringify(read));
    await q.invoke('test_activate', { action: 'quillo-quit' });
  },

  // Keys typed into a slow page, then a shortcut at once: the page's handler of the
  // shortcut reads every key typed before it. No script of the page sees anything but
  // the keys typed.
  async shortcut() {
    const text = slowText(40);
    const seen = watchKeys();
    let read = null;
    text.addEventListener('keydown', (e) => {
      if (e.ctrlKey && e.key === 'b') read = text.value;
    });
    text.focus();
    await q.invoke('test_keys', { accels: [...'quillo', '<Control>b'] });
    await until(() => read !== null);
    await report('shortcut-after-keys', read === 'quillo' && seen.join(' ') === 'q u i l l o b',
      JSON.stringify({ read, seen }));
    await q.invoke('test_activate', { action: 'quillo-quit' });
  },

  // Keys typed into a slow page, then a double click on a word: it selects the word, as
  // a double click does without keys before it, and nothing undoes that afterwards.
  async dblclick() {
    const text = slowText(40);
    const words = document.createElement('p');
    words.textContent = 'alpha beta gamma';
    words.style.cssText = 'position: fixed; left: 40px; top: 260px; font: 24px sans-serif; margin: 0';
    document.body.append(words);
    const range = document.createRange();
    range.setStart(words.firstChild, 6);
    range.setEnd(words.firstChild, 10);
    const box = range.getBoundingClientRect();
    let picked = null;
    words.addEventListener('dblclick', () => setTimeout(() => (picked = String(window.getSelection())), 0));
    const log = eventLog();
    text.focus();
    await q.invoke('test_keys', { accels: [...'quillo', `dblclick:${box.x + box.width / 2},${box.y + box.height / 2}`] });
    await until(() => picked !== null);
    await sleep(300);
    const now = String(window.getSelection());
    await report('dblclick-after-keys', picked === 'beta' && now === 'beta' && text.value === 'quillo',
      JSON.stringify({ picked, now, text: text.value, log }));
    await q.invoke('test_activate', { action: 'quillo-quit' });
  },

  // Keys, a dead key or Compose (its sequence still pending), then a click: the click
  // acts after the keys, and the pending sequence is left to the input method.
  async deadkey(load, key) {
    const text = slowText(40);
    const button = readButton(text);
    text.focus();
    await q.invoke('test_keys', { accels: [...'ab', key, `click:${button.x},${button.y}`] });
    await until(() => button.read !== null);
    await report('click-after-dead-key', button.read.startsWith('ab'), JSON.stringify(button.read));
    await q.invoke('test_activate', { action: 'quillo-quit' });
  },

  // A page stuck in the first key: a click held behind the keys goes on once the page has
  // taken none for the (shortened) limit, ahead of the keys it has not taken. The stuck
  // key ends only once the window has let the click go.
  async stall() {
    const { url } = await q.invoke('test_stuck_key', {});
    const text = document.getElementById('text');
    text.value = '';
    let first = true;
    let stuck = null;
    text.addEventListener('keydown', () => {
      if (!first) return;
      first = false;
      for (let asked = 0; asked < 6 && stuck !== 'let go'; asked++) {
        const request = new XMLHttpRequest();
        request.open('GET', url, false);
        request.send();
        stuck = request.responseText;
      }
    });
    const button = readButton(text);
    text.focus();
    await q.invoke('test_keys', { accels: [...'quillo', `click:${button.x},${button.y}`] });
    await until(() => button.read !== null);
    await report('let-go-on-no-progress', button.read === 'q' && stuck === 'let go',
      JSON.stringify({ read: button.read, stuck }));
    await q.invoke('test_activate', { action: 'quillo-quit' });
  },

  // The page's web process ends while keys are on their way: what waits for them goes on.
  async gone() {
    slowText(1000);
    document.getElementById('text').focus();
    await q.invoke('test_gone', {});
  },

  // SIGTERM is held while the page saves, then answered by its confirmation.
  async terminate() {
    const asked = await arm();
    await heldAfter(asked, 1, () => q.invoke('test_signal', {}), 'terminate-held');
    await q.invoke('confirm_close', {});
  },

  // SIGTERM before the page armed the guard ends the application at once.
  async 'terminate-unarmed'() {
    await q.invoke('test_signal', {});
  },

  // A page that armed the guard and then reloaded must arm it again: until it does, the
  // window closes without asking.
  async reload(load) {
    if (load === 1) {
      await arm();
      await q.invoke('test_reload', {});
      return;
    }
    await report('reloaded', true);
    await q.invoke('test_activate', { action: 'quillo.close-document' });
  },
};

async function run() {
  const { scenario, load } = await q.invoke('test_scenario', {});
  const [name, road] = scenario.split(':');
  await scenarios[name](load, road);
}

run().catch((e) => report('page', false, (e && e.message) || JSON.stringify(e)));
