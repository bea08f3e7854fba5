// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { balance, weightOf } from './shards.ts';

describe('balance', () => {
  const files = [
    'e2e-app/website.app.ts', 'e2e-app/agent.app.ts', 'e2e-app/writing.app.ts',
    'e2e-app/typing.app.ts', 'e2e-app/rail.app.ts', 'e2e-app/blog.app.ts',
    'e2e-app/brand-new.app.ts',
  ];
  const same = (file: string) => file;

  it('hands every file to exactly one shard, whatever the count', () => {
    for (const count of [1, 2, 3, 7, 9]) {
      const shards = balance(files, count, same);
      expect(shards).toHaveLength(count);
      expect(shards.flat().sort()).toEqual([...files].sort());
    }
  });

  it('gives the same split for any order of the files, heaviest apart', () => {
    const split = balance(files, 2, same);
    expect(balance([...files].reverse(), 2, same)).toEqual(split);
    const weights = split.map((shard) => shard.reduce((sum, file) => sum + weightOf(file), 0));
    expect(Math.abs(weights[0]! - weights[1]!)).toBeLessThanOrEqual(weightOf('e2e-app/agent.app.ts'));
    expect(split.find((shard) => shard.includes('e2e-app/website.app.ts'))).not.toContain('e2e-app/agent.app.ts');
  });
});
