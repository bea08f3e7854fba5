// Makes the large calls of bench_large_calls_window through the page's bridge, as the
// front end makes them, and reports each one's outcome and time to the program.
const q = window.__QUILLO__;

// About `chars` characters of prose in lines of about 80, a few words not ASCII.
function noteText(chars) {
  const words = ['the', 'quiet', 'harbour', 'lights', 'were', 'already', 'on', 'when', 'we', 'came', 'back', 'from', 'été', 'and', 'long', 'road'];
  let block = '';
  for (let i = 0, line = 0; block.length < 8192; i = (i * 7 + 3) % words.length) {
    block += words[i];
    line += words[i].length + 1;
    block += line > 80 ? '\n' : ' ';
    if (line > 80) line = 0;
  }
  // One block repeated: the calls do not look at the words.
  return ('# A long note\n\n' + block.repeat(Math.ceil(chars / block.length))).slice(0, chars);
}

async function run() {
  let failure = '';
  try {
    const plan = await q.invoke('bench_plan', {});
    const note = noteText(plan.bytes);
    const longId = 'n'.repeat(plan.bytes) + '.md';
    const cases = [
      ['write_doc, 100 MB note', 'write_doc', { id: 'note.md', raw: note }, ''],
      ['journal_doc, 100 MB note', 'journal_doc', { id: 'note.md', buffer: note }, ''],
      ['write_doc, 100 MB id', 'write_doc', { id: longId, raw: 'x' }, 'File name too long'],
      ['journal_doc, 100 MB id', 'journal_doc', { id: longId, buffer: 'x' }, 'File name too long'],
    ];
    for (let round = 0; round < plan.rounds; round++) {
      for (const [what, command, args, refusal] of cases) {
        await q.invoke('bench_begin', {});
        const started = performance.now();
        let ok = true;
        let detail = '';
        try {
          const value = await q.invoke(command, args);
          if (refusal) (ok = false), (detail = 'accepted');
          else if (command === 'write_doc' && (value.raw !== note || typeof value.body !== 'string')) (ok = false), (detail = 'the saved record differs');
        } catch (e) {
          detail = typeof e === 'string' ? e : JSON.stringify(e);
          ok = detail === refusal;
        }
        const ms = performance.now() - started;
        await q.invoke('bench_end', { what, ok, detail, ms });
      }
    }
  } catch (e) {
    failure = String((e && e.message) || e);
  }
  await q.invoke('bench_done', { failure });
}

run();
