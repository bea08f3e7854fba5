// How `--shard=i/n` splits the real-program scenarios: by their weight, not their
// count. Each shard runs on an X server of its own (`make test-app`), and the files'
// times differ tenfold, so files are handed out heaviest first, each to the shard with
// the least weight so far. Within a shard the heaviest run first.
import { basename } from 'node:path';
import { BaseSequencer, type TestSpecification } from 'vitest/node';

// Seconds each file took in one of two shards beside the front-end tests on eight cores
// (about six times its time alone); a file not listed counts as the middle of these.
const weights: Record<string, number> = {
  // Two minutes of its time are a fixed loop; its two sentences typed into a long note
  // took 25 to 56 s together on a loaded machine.
  'starved.app.ts': 320,
  'website.app.ts': 191,
  'agent.app.ts': 148,
  'writing.app.ts': 89,
  'firstClicks.app.ts': 34,
  'inputMethods.app.ts': 40,
  'typing.app.ts': 24,
  'sections.app.ts': 22,
  'publishing.app.ts': 17,
  'settings.app.ts': 13,
  'canvas.app.ts': 13,
  'context.app.ts': 9,
  'rail.app.ts': 8,
  'word.app.ts': 7,
  'orvane.app.ts': 7,
  'review.app.ts': 4,
  'capture.app.ts': 3,
  'blog.app.ts': 3,
};
const sorted = Object.values(weights).sort((a, b) => a - b);
const middle = sorted[Math.floor(sorted.length / 2)] ?? 1;

export function weightOf(file: string): number {
  return weights[basename(file)] ?? middle;
}

// Splits `files` into `count` lists of near-equal weight; the same input always gives
// the same split, whatever the order the files came in.
export function balance<T>(files: T[], count: number, name: (file: T) => string): T[][] {
  const shards = Array.from({ length: count }, () => ({ files: [] as T[], weight: 0 }));
  const heaviestFirst = [...files].sort(
    (a, b) => weightOf(name(b)) - weightOf(name(a)) || (name(a) < name(b) ? -1 : name(a) > name(b) ? 1 : 0),
  );
  for (const file of heaviestFirst) {
    const lightest = shards.reduce((least, shard) => (shard.weight < least.weight ? shard : least));
    lightest.files.push(file);
    lightest.weight += weightOf(name(file));
  }
  return shards.map((shard) => shard.files);
}

export default class WeightedShards extends BaseSequencer {
  override async shard(files: TestSpecification[]): Promise<TestSpecification[]> {
    const { index, count } = this.ctx.config.shard!;
    return balance(files, count, (file) => file.moduleId)[index - 1] ?? [];
  }

  override async sort(files: TestSpecification[]): Promise<TestSpecification[]> {
    return [...files].sort((a, b) => weightOf(b.moduleId) - weightOf(a.moduleId));
  }
}
