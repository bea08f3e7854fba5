// @vitest-environment node
// scripts/fuzz-deep on a stand-in fuzz build: a target whose run times out under load
// runs a second time for what the first left, and fails when that run times out too.
import { spawnSync } from 'node:child_process';
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, it } from 'vitest';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));

// A stand-in for a libFuzzer target: its first <TIMEOUTS> runs end on a time-out whose
// input ends in time when run alone; any other run makes the executions it was given.
const TARGET = `#!/usr/bin/env bash
here=$(dirname "$0") runs= prefix= alone=
for arg in "$@"; do
  case $arg in
    -runs=*) runs=\${arg#-runs=} ;;
    -artifact_prefix=*) prefix=\${arg#-artifact_prefix=} ;;
    -timeout=5) alone=1 ;;
  esac
done
[ -n "$alone" ] && exit 0
count=$(( $(cat "$here/count" 2>/dev/null || echo 0) + 1 ))
echo "$count" >"$here/count"
echo "$runs" >>"$here/runs"
if [ "$count" -le "$TIMEOUTS" ]; then
  echo "==1== ERROR: libFuzzer: timeout after 25 seconds"
  echo x >"\${prefix}timeout-1"
  echo "Test unit written to \${prefix}timeout-1"
  echo "stat::number_of_executed_units: 40"
  exit 70
fi
echo "stat::number_of_executed_units: $runs"
`;

let build: string | undefined;

afterEach(async () => {
  if (build) await rm(build, { recursive: true, force: true });
  build = undefined;
});

async function deepRun(timeouts: number) {
  build = await mkdtemp(join(tmpdir(), 'fuzz-deep-'));
  await mkdir(join(build, 'fuzz'));
  const target = join(build, 'fuzz', 'fuzz_stand_in');
  await writeFile(target, TARGET);
  await chmod(target, 0o755);
  const run = spawnSync('bash', ['scripts/fuzz-deep', build, '100', '600', '1', 'stand_in'], {
    cwd: ROOT,
    env: { ...process.env, TIMEOUTS: String(timeouts) },
    encoding: 'utf8',
  });
  const runs = (await readFile(join(target, '..', 'runs'), 'utf8')).trim().split('\n');
  const summary = await readFile(join(build, 'deep', 'summary.txt'), 'utf8');
  return { status: run.status, runs, summary };
}

describe('fuzz-deep', () => {
  it('runs a target stopped by a time-out under load again for the executions it has left, and passes it', async () => {
    const { status, runs, summary } = await deepRun(1);
    expect(runs).toEqual(['100', '60']);
    expect(summary).toMatch(/^stand_in +100 executions .* 2 run\(s\) {2}none\n$/);
    expect(status).toBe(0);
  });

  it('fails a target whose second run times out too', async () => {
    const { status, runs, summary } = await deepRun(2);
    expect(runs).toEqual(['100', '60']);
    expect(summary).toMatch(/ 2 run\(s\) {2}timed out again\n$/);
    expect(status).toBe(1);
  });
});
