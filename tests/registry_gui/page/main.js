// Calls every command of the table through the real bridge and reports where each ran,
// then asks the application to exit twice (the first request is held by the guard).
const q = window.__QUILLO__;

async function run() {
  const plan = await q.invoke('test_plan', {});
  const wrong = [];
  for (const { name, args, main } of plan) {
    try {
      const r = await q.invoke(name, args);
      if (r.name !== name || r.main !== main) wrong.push(`${name}: ${JSON.stringify(r)}`);
    } catch (e) {
      wrong.push(`${name}: ${JSON.stringify(e)}`);
    }
  }
  await q.invoke('test_report', { name: 'threads', ok: wrong.length === 0 && plan.length === 83, detail: `${plan.length} commands; ${wrong.join('; ')}` });

  // Unknown names through the real shell.
  let unknown;
  try { await q.invoke('searc', {}); } catch (e) { unknown = e; }
  await q.invoke('test_report', { name: 'unknown', ok: unknown === 'Command searc not found', detail: String(unknown) });

  // The first exit request is held; the application keeps answering.
  await q.invoke('test_exit', {});
  await new Promise((resolve) => setTimeout(resolve, 300));
  const alive = await q.invoke('test_plan', {});
  await q.invoke('test_report', { name: 'exit-held', ok: alive.length === 83, detail: '' });
  await q.invoke('test_exit', {});
}

run().catch((e) => q.invoke('test_report', { name: 'page', ok: false, detail: String((e && e.message) || JSON.stringify(e)) }));
