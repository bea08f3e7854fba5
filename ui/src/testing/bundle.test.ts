// @vitest-environment node
// The production build carries no test support: nothing from src/testing, no test file and
// no test library ends up in any chunk.
import { fileURLToPath } from 'node:url';
import { build, type Rollup } from 'vite';
import { expect, it } from 'vitest';

const root = fileURLToPath(new URL('../..', import.meta.url));

it('the production bundle has no test module', async () => {
  const result = await build({ root, logLevel: 'silent', build: { write: false } });
  const outputs = (Array.isArray(result) ? result : [result]) as Rollup.RollupOutput[];
  const modules = outputs
    .flatMap((output) => output.output)
    .flatMap((item) => (item.type === 'chunk' ? item.moduleIds : []))
    .map((id) => id.replace(/\\/g, '/'));
  // The check sees the application's own modules, the stand-alone back end among them.
  expect(modules).toContain(`${root}src/main.tsx`);
  expect(modules).toContain(`${root}src/backend/standalone/standalone.ts`);
  const testModules = modules.filter(
    (id) => id.includes('/src/testing/') || /\.test\.tsx?$/.test(id) || /\/node_modules\/(vitest|@vitest|jsdom|playwright-core)\//.test(id),
  );
  expect(testModules).toEqual([]);
}, 120_000);
