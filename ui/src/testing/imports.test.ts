// @vitest-environment node
// No module of the front end reaches itself through its imports: every import, a type-only
// one included, points down a graph without circles. The folders of src stand in one
// order too, and a module imports only from its own folder and the folders below it.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { expect, it } from 'vitest';

const src = fileURLToPath(new URL('..', import.meta.url));

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(name) && !name.endsWith('.d.ts') ? [path] : [];
  });
}

function resolveImport(from: string, specifier: string): string | undefined {
  if (!specifier.startsWith('.')) return undefined;
  const base = resolve(dirname(from), specifier);
  const candidates = [base, `${base}.ts`, `${base}.tsx`, join(base, 'index.ts'), join(base, 'index.tsx')];
  return candidates.find((path) => /\.tsx?$/.test(path) && existsSync(path) && statSync(path).isFile());
}

/** Each module's imports within src, as paths relative to src. */
function importGraph(root: string): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const file of sourceFiles(root)) {
    const { importedFiles } = ts.preProcessFile(readFileSync(file, 'utf8'), true, true);
    const targets = importedFiles.flatMap(({ fileName }) => {
      const target = resolveImport(file, fileName);
      return target ? [relative(root, target)] : [];
    });
    graph.set(relative(root, file), [...new Set(targets)]);
  }
  return graph;
}

/** One shortest circle through each module that lies on any, each circle named once. */
function importCycles(graph: Map<string, string[]>): string[][] {
  const cycles = new Map<string, string[]>();
  for (const start of [...graph.keys()].sort()) {
    // Breadth-first from the module's imports back to itself gives its shortest circle.
    const parent = new Map<string, string>();
    const queue = [...(graph.get(start) ?? [])];
    for (const next of queue) parent.set(next, start);
    while (queue.length > 0 && !parent.has(start)) {
      const node = queue.shift()!;
      for (const next of graph.get(node) ?? []) {
        if (parent.has(next)) continue;
        parent.set(next, node);
        queue.push(next);
      }
    }
    if (!parent.has(start)) continue;
    const path = [start];
    for (let node = parent.get(start)!; node !== start; node = parent.get(node)!) path.unshift(node);
    // The same circle found from another of its modules is named from its smallest one.
    const first = path.indexOf([...path].sort()[0]!);
    const rotated = [...path.slice(first), ...path.slice(0, first)];
    cycles.set(rotated.join(' > '), [...rotated, rotated[0]!]);
  }
  return [...cycles.values()];
}

// The folders of src from the bottom to the top. Below the features: the shared helpers
// and widgets, the back end and the script bridge, the editor, the documents, and what
// the frame offers a feature (frame/api.ts). Then the features, each above those it
// builds on, and at the top the composition root: the frame and the features it is built
// with, which only the main script imports.
const FOLDER_ORDER = [
  'lib',
  'backend',
  'bridge',
  'editor',
  'document',
  'frame',
  'settings',
  'canvas',
  'orvane',
  'context',
  'website',
  'import',
  'publishing',
  'review',
  'shell',
  'main.tsx',
];

// The folder of a module, or the module itself where it stands at the top of src.
const folderOf = (module: string) => module.split('/')[0]!;

// Tests and their helpers build what they test from any floor, so the order binds the
// modules that ship.
const ships = (module: string) => folderOf(module) !== 'testing' && !/\.test\.tsx?$/.test(module);

/** Which folders the shipped modules of each folder import, other than their own. */
function folderGraph(graph: Map<string, string[]>): Map<string, string[]> {
  const folders = new Map<string, Set<string>>();
  for (const [module, targets] of graph) {
    if (!ships(module)) continue;
    const from = folderOf(module);
    const reached = folders.get(from) ?? new Set<string>();
    for (const target of targets) if (folderOf(target) !== from) reached.add(folderOf(target));
    folders.set(from, reached);
  }
  return new Map([...folders].map(([folder, reached]) => [folder, [...reached].sort()]));
}

/** Each shipped import that does not point down the order, and each folder the order lacks. */
function orderFaults(graph: Map<string, string[]>, order: readonly string[]): string[] {
  const faults: string[] = [];
  // Tests and their helpers stand above every module that ships.
  const floor = (module: string) => (ships(module) ? order.indexOf(folderOf(module)) : order.length);
  for (const [module, targets] of [...graph].sort(([a], [b]) => a.localeCompare(b))) {
    if (!ships(module)) continue;
    if (floor(module) < 0) {
      faults.push(`${folderOf(module)} has no place in the folder order`);
      continue;
    }
    for (const target of targets) {
      if (floor(target) > floor(module)) faults.push(`${module} -> ${target}: ${folderOf(target)} is above ${folderOf(module)}`);
    }
  }
  return [...new Set(faults)];
}

it('finds a circle of imports and names its modules', () => {
  const graph = new Map([
    ['a.ts', ['b.ts']],
    ['b.ts', ['c.ts', 'd.ts']],
    ['c.ts', ['a.ts']],
    ['d.ts', []],
    ['e.ts', ['e.ts']],
  ]);
  expect(importCycles(graph)).toEqual([
    ['a.ts', 'b.ts', 'c.ts', 'a.ts'],
    ['e.ts', 'e.ts'],
  ]);
});

it('refuses a circle of folders, an import up the order or into test support, and a folder out of the order', () => {
  const graph = new Map([
    ['lib/text.ts', []],
    ['frame/api.ts', ['lib/text.ts']],
    ['frame/toggle.tsx', ['publishing/panel.tsx']],
    ['settings/store.ts', ['frame/api.ts', 'canvas/model.ts']],
    ['canvas/model.ts', []],
    ['canvas/screen.tsx', ['settings/store.ts', 'canvas/model.ts']],
    ['canvas/screen.test.tsx', ['shell/App.tsx']],
    ['testing/frame.ts', ['shell/App.tsx']],
    ['publishing/panel.tsx', ['lib/text.ts', 'testing/frame.ts']],
    ['shell/App.tsx', ['canvas/screen.tsx']],
    ['extra/tool.ts', ['lib/text.ts']],
  ]);
  const order = ['lib', 'frame', 'settings', 'canvas', 'publishing', 'shell'];
  expect(importCycles(folderGraph(graph))).toEqual([['canvas', 'settings', 'canvas']]);
  expect(orderFaults(graph, order)).toEqual([
    'extra has no place in the folder order',
    'frame/toggle.tsx -> publishing/panel.tsx: publishing is above frame',
    'publishing/panel.tsx -> testing/frame.ts: testing is above publishing',
    'settings/store.ts -> canvas/model.ts: canvas is above settings',
  ]);
});

it('the front end has no circle of imports, and its folders import down one order', () => {
  const graph = importGraph(src);
  // The scan sees type-only imports and those of a view.
  expect(graph.get('main.tsx')).toContain('shell/App.tsx');
  const cycles = importCycles(graph).map((cycle) => cycle.join(' -> '));
  expect(cycles).toEqual([]);
  // The folders import one another in one direction, down the order.
  expect(importCycles(folderGraph(graph)).map((cycle) => cycle.join(' -> '))).toEqual([]);
  expect(orderFaults(graph, FOLDER_ORDER)).toEqual([]);
  // Reading every module takes a while on a busy machine.
}, 60_000);
