// node tools/bridgeScripts.mjs <out-dir>: builds the script bridge's page scripts
// (tools/bridgeScripts.ts, loaded through Vite since Node runs no TypeScript itself).
import { fileURLToPath } from 'node:url';
import { runnerImport } from 'vite';

const root = fileURLToPath(new URL('..', import.meta.url));
const outDir = process.argv[2];
if (!outDir) {
  console.error('usage: node tools/bridgeScripts.mjs <out-dir>');
  process.exit(2);
}
const { module } = await runnerImport(fileURLToPath(new URL('./bridgeScripts.ts', import.meta.url)), { root, logLevel: 'warn' });
await module.buildBridgeScripts(root, outDir);
