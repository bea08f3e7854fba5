// @vitest-environment node
// No module of the front end reaches itself through its imports: every import, a type-only
// one included, points down a graph without circles.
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

it('the front end has no circle of imports', () => {
  const graph = importGraph(src);
  // The scan sees type-only imports and those of a view.
  expect(graph.get('main.tsx')).toContain('shell/App.tsx');
  const cycles = importCycles(graph).map((cycle) => cycle.join(' -> '));
  expect(cycles).toEqual([]);
  // Reading every module takes a while on a busy machine.
}, 60_000);
