// Runs in the shell under test and reports every check through the bridge.
const q = window.__QUILLO__;
const report = (name, ok, detail) => q.invoke('report', { name, ok: !!ok, detail: String(detail ?? '') });
const check = async (name, fn) => {
  try {
    const r = await fn();
    await report(name, r === true, r);
  } catch (e) {
    await report(name, false, (e && e.message) || JSON.stringify(e));
  }
};
const timeout = (ms, what) => new Promise((_, reject) => setTimeout(() => reject(new Error('timed out: ' + what)), ms));
const hex = (buf) => [...new Uint8Array(buf)].map((b) => b.toString(16).padStart(2, '0')).join('');

async function firstRun() {
  await check('bridge-frozen', () => Object.isFrozen(q) && typeof q.invoke === 'function' && !('webkit' in window && window.webkit.messageHandlers && window.webkit.messageHandlers.quillo));
  await check('home', async () => (await q.homeDir()) === '/home/quillo-test');
  await check('sync', async () => {
    const s = 'é\nline "two" \\ \r\n\u2028';
    const r = await q.invoke('echo_sync', { x: 1, s });
    return r.main === true && r.args.x === 1 && r.args.s === s || JSON.stringify(r);
  });
  await check('async', async () => {
    const r = await q.invoke('echo_async', { y: [1, 2] });
    return r.main === false && r.args.y[1] === 2 || JSON.stringify(r);
  });
  await check('unknown', async () => {
    try { await q.invoke('no_such_command', {}); return 'resolved'; } catch (e) { return e === 'Command no_such_command not found' || e; }
  });
  await check('throws', async () => {
    try { await q.invoke('throws', {}); return 'resolved'; } catch (e) { return (typeof e === 'string' && e.includes('boom')) || e; }
  });
  await check('error-object', async () => {
    try { await q.invoke('error_object', {}); return 'resolved'; } catch (e) {
      return (e && e.code === 'NOT_CONNECTED' && e.message === 'Connect Orvane to use delivery.' && e.retryable === false && e.request_id === null) || JSON.stringify(e);
    }
  });
  await check('binary', async () => {
    const b = await q.invoke('binary', {});
    return (b instanceof Uint8Array && b.length === 256 && b[0] === 0 && b[255] === 255 && b[128] === 128) || String(b);
  });
  await check('bytes-payload', async () => {
    const r = await q.invoke('echo_sync', new Uint8Array([1, 2, 3]));
    return r.bytes === true || JSON.stringify(r);
  });
  // Large arguments travel apart from their call's message; a small call right after it
  // still gets its own answer.
  await check('large-args', async () => {
    const s = 'é "quoted" \\ \u2028 line\n'.repeat(20000);
    const [big, small] = await Promise.all([q.invoke('echo_async', { s }), q.invoke('echo_sync', { s: 'small' })]);
    return (big.args.s === s && small.args.s === 'small') || `${big.args.s.length} ${small.args.s}`;
  });
  await check('large-record', async () => {
    const front = '---\ntitle: "é \\ \u0001"\n---\n';
    const body = 'A line of the body, "quoted", é\n'.repeat(10000);
    const r = await q.invoke('doc_record', { front, body });
    return (r.body === body && r.raw === front + body && Object.keys(r).join() === 'id,front_matter,body,raw,hash') ||
      `${typeof r.body} ${r.body && r.body.length} ${Object.keys(r).join()}`;
  });
  // A save whose arguments are posted in several pieces (a character outside the basic
  // plane across the first cut) is answered before a small save made right after it, and
  // its record's raw text, not sent back, is filled in from the arguments.
  await check('large-save-in-order', async () => {
    const front = '---\ntitle: "é"\n---\n';
    const lead = JSON.stringify({ id: 'big.md', raw: front }).length - 2;
    const body = 'a'.repeat((1 << 22) - lead - 1) + '\u{1F600} tail é "q" \\\n'.repeat(20000);
    const raw = front + body;
    const [big, small] = await Promise.all([
      q.invoke('save_record', { id: 'big.md', raw }),
      q.invoke('save_record', { id: 'small.md', raw: 'small' }),
    ]);
    return (big.n < small.n && big.raw === raw && big.body === body && small.raw === 'small' &&
      Object.keys(big).join() === 'id,body,raw,hash,n') || `${big.n} ${small.n} ${big.raw === raw} ${big.body === body} ${Object.keys(big).join()}`;
  });
  await check('events-in-order', async () => {
    const seen = [];
    let unlisten;
    const all = new Promise((resolve) => {
      q.listen('test:seq', (e) => { seen.push(e.payload); if (seen.length === 100) resolve(); }).then((u) => { unlisten = u; });
    });
    await q.invoke('emit_100', {});
    await Promise.race([all, timeout(10000, 'events')]);
    unlisten();
    return seen.every((v, i) => v.i === i) || JSON.stringify(seen.slice(0, 5));
  });
  await check('module-and-import', async () => (await import('./chunk.js')).answer === 42);
  await check('fetch-asset', async () => {
    const r = await fetch('/data.txt');
    const t = await r.text();
    return (r.ok && t === 'hello from the asset table\n' && r.headers.get('content-type').startsWith('text/plain')) || t;
  });
  await check('fetch-empty', async () => {
    const r = await fetch('/empty.txt');
    return (r.ok && (await r.text()) === '') || r.status;
  });
  await check('fetch-route-fallback', async () => {
    const t = await (await fetch('/some/front-end/route')).text();
    return t.includes('Shell test') || t.slice(0, 80);
  });
  await check('fetch-dir-index', async () => (await (await fetch('/sub/')).text()).includes('<title>sub</title>'));
  await check('worker', async () => {
    const w = new Worker('/worker.js');
    const r = await Promise.race([new Promise((resolve) => { w.onmessage = (e) => resolve(e.data); w.postMessage('ping'); }), timeout(5000, 'worker')]);
    w.terminate();
    return (r.echo === 'ping' && r.hasBridge === false) || JSON.stringify(r);
  });
  await check('digest', async () => hex(await crypto.subtle.digest('SHA-256', new TextEncoder().encode('abc'))) === 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
  await check('uuid', () => /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(crypto.randomUUID()));
  await check('sandboxed-srcdoc', async () => {
    const frame = document.createElement('iframe');
    frame.setAttribute('sandbox', 'allow-scripts');
    frame.srcdoc = '<script>parent.postMessage({bridge: typeof window.__QUILLO__, handlers: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillo)}, "*")<\/script>';
    const got = new Promise((resolve) => window.addEventListener('message', (e) => { if (e.source === frame.contentWindow) resolve(e.data); }));
    document.body.appendChild(frame);
    const r = await Promise.race([got, timeout(5000, 'srcdoc')]);
    frame.remove();
    return (r.bridge === 'undefined' && r.handlers === 'undefined') || JSON.stringify(r);
  });
  await check('local-storage-write', () => {
    localStorage.setItem('quillo.shell-test', 'kept');
    return localStorage.getItem('quillo.shell-test') === 'kept';
  });
  await check('navigation-refused', async () => {
    const a = document.createElement('a');
    a.href = 'http://127.0.0.1:9/';
    document.body.appendChild(a);
    a.click();
    location.assign('http://127.0.0.1:39999/x');
    window.open('http://127.0.0.1:9/', '_blank');
    await new Promise((r) => setTimeout(r, 700));
    return location.href.startsWith('quillo://app/') || location.href;
  });
}

async function secondRun() {
  await check('local-storage-kept', () => localStorage.getItem('quillo.shell-test') === 'kept' || String(localStorage.getItem('quillo.shell-test')));
}

(async () => {
  try {
    const mode = await q.invoke('mode', {});
    if (mode === 1) await firstRun(); else await secondRun();
  } finally {
    await q.invoke('done', {});
  }
})();
