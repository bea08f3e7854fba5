// Builds the two halves of the script bridge (src/bridge) into the files the program
// embeds: <out-dir>/main-world.js and <out-dir>/isolated-world.js. Each file is one
// expression whose value is its half's install function (the module's default export);
// the shell calls it with the half's configuration as a JSON argument, so no value is
// ever spliced into the code.
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { compile } from './iifeScript.ts';

const NAME = 'quilloBridge';
const HALVES = [
  ['src/bridge/mainWorld.ts', 'main-world.js'],
  ['src/bridge/isolatedWorld.ts', 'isolated-world.js'],
] as const;

export async function buildBridgeScripts(root: string, outDir: string): Promise<void> {
  await mkdir(outDir, { recursive: true });
  for (const [entry, file] of HALVES) {
    const { code } = await compile(join(root, entry), NAME);
    if (!code.startsWith(`var ${NAME}=`)) throw new Error(`${entry} was not built into the variable ${NAME}`);
    // The bundle's own code is not strict by itself: the directive makes it so, as modules are.
    await writeFile(join(outDir, file), `(() => {\n'use strict';\n${code}\nreturn ${NAME};\n})()`);
  }
}
