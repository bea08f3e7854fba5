// The stand-alone back end as the document tests use it: every write and journal call is
// recorded with its time, and either can be made to fail or (writes) to wait.
import { createStandalone } from '../backend/standalone/standalone';

export interface RecordedCall {
  op: 'write' | 'journal';
  id: string;
  text: string;
  at: number;
}

export function testBackend() {
  const standalone = createStandalone();
  const calls: RecordedCall[] = [];
  const failing: { write: string | null; journal: string | null } = { write: null, journal: null };
  let held: Promise<void> | null = null;
  const backend = {
    ...standalone,
    writeDoc: async (id: string, raw: string, expectedVault?: string | null) => {
      calls.push({ op: 'write', id, text: raw, at: Date.now() });
      if (held) await held;
      if (failing.write !== null) throw failing.write;
      return standalone.writeDoc(id, raw, expectedVault);
    },
    journalDoc: async (id: string, buffer: string) => {
      calls.push({ op: 'journal', id, text: buffer, at: Date.now() });
      if (failing.journal !== null) throw failing.journal;
      return standalone.journalDoc(id, buffer);
    },
  };
  return {
    backend,
    standalone,
    calls,
    failing,
    // The times (since `start`) and texts of the calls of one kind.
    timesOf: (op: RecordedCall['op'], start: number) => calls.filter((c) => c.op === op).map((c) => c.at - start),
    textsOf: (op: RecordedCall['op']) => calls.filter((c) => c.op === op).map((c) => c.text),
    disk: async (id: string) => (await standalone.readDoc(id)).raw,
    // A change made outside Quillo, as the watcher reports it.
    outside: async (id: string, text: string) => {
      await standalone.writeDoc(id, text);
      standalone.emitVaultChanged(id);
    },
    // Writes wait until the returned function is called.
    holdWrites: () => {
      let release!: () => void;
      held = new Promise((resolve) => (release = resolve));
      return () => {
        held = null;
        release();
      };
    },
  };
}

export type TestBackend = ReturnType<typeof testBackend>;
