// What the user's extensions add to an agent turn now that they run in a process of
// their own (sidecar/src/extensions.ts): the first prompt (the process, zod and the
// loads), a later prompt with nothing changed, and one tool call. Run from the source
// tree with the agent host's bun or with node (the coding agent's side, which loads
// the TypeScript loader through pi's jiti, as pi does):
//
//   sidecar/node_modules/@oven/bun-linux-x64/bin/bun bench/extension-pool.measure.mjs
//   node bench/extension-pool.measure.mjs
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const source = new URL("..", import.meta.url).pathname;
async function loader() {
  const path = join(source, "sidecar/src/extensions.ts");
  if (process.versions.bun) return import(path);
  const { createJiti } = await import(join(source, "runtimes/pi/node_modules/jiti/lib/jiti.mjs"));
  return createJiti(import.meta.url).import(path);
}
const { ExtensionPool } = await loader();

const dir = mkdtempSync(join(tmpdir(), "extension-pool-"));
for (let i = 1; i <= 5; i++) {
  mkdirSync(join(dir, `e${i}`));
  writeFileSync(
    join(dir, `e${i}`, "main.mjs"),
    "export default (q) => q.registerTool({name: 'count', description: 'Count.',\n" +
      "  parameters: {type: 'object', properties: {text: {type: 'string'}}},\n" +
      "  execute: (p) => 'words: ' + p.text.split(/\\s+/).length});\n",
  );
}
const listed = (n) => Array.from({ length: n }, (_, i) => ({ id: `e${i + 1}`, folder: `e${i + 1}`, entry: "main.mjs" }));
const median = (xs) => xs.sort((a, b) => a - b)[xs.length >> 1];
const runtime = process.versions.bun ? "bun" : "node";
// The pool's process and timers do not keep a runtime alive; this does, meanwhile.
const alive = setInterval(() => {}, 1000);

for (const n of [1, 5]) {
  const times = [];
  for (let run = 0; run < 5; run++) {
    const pool = new ExtensionPool(dir, []);
    const start = performance.now();
    const loaded = await pool.prepare(listed(n));
    times.push(performance.now() - start);
    if (loaded.tools.length !== n) throw new Error(loaded.skipped.join("\n"));
    pool.close();
  }
  console.log(`${runtime}: first prompt, ${n} extension(s): median ${median(times).toFixed(0)} ms of 5`);
}
const pool = new ExtensionPool(dir, []);
let loaded = await pool.prepare(listed(5));
const later = [];
for (let run = 0; run < 50; run++) {
  const start = performance.now();
  loaded = await pool.prepare(listed(5));
  later.push(performance.now() - start);
}
console.log(`${runtime}: later prompt, 5 extensions unchanged: median ${median(later).toFixed(2)} ms of 50`);
const calls = [];
for (let run = 0; run < 200; run++) {
  const start = performance.now();
  await loaded.tools[0].run({ text: "one two three" });
  calls.push(performance.now() - start);
}
console.log(`${runtime}: one tool call: median ${median(calls).toFixed(2)} ms of 200`);
pool.close();
clearInterval(alive);
rmSync(dir, { recursive: true, force: true });
