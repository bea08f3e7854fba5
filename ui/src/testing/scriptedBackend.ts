// A scripted back end for store tests: the stand-alone back end with any operation
// replaced, every call logged with its arguments and time, failures set per operation,
// and replies held back until the test lets them go.
//
//   const t = scriptedBackend({ chooseDocument: async () => null });
//   t.failing.writeDoc = 'disk full';            // every write rejects with this
//   const release = t.hold('writeDoc');          // writes wait until release()
//   const opens = t.defer('openVault');          // each open waits for the test's answer
//   opens.calls[0]!.resolve([]);
//   t.queue('stateRead', { fail: 'gone' }, { reply: null });   // the next two reads
//   expect(t.textsOf('writeDoc')).toEqual([...]);
//
// A failure set to null or undefined is none.
// The order for one call: it is logged, waits while held, fails when set to, takes the
// next queued answer when there is one, waits for the test when deferred, and is
// otherwise answered by the override or the stand-alone back end.
import { createStandalone, type StandaloneBackend, type StandaloneControl } from '../backend/standalone/standalone';
import type { Backend } from '../backend/types';

export type Operation = keyof Backend;

type Args<K extends Operation> = Parameters<NonNullable<Backend[K]>>;
type Reply<K extends Operation> = Awaited<ReturnType<NonNullable<Backend[K]>>>;

// The stand-alone back end's own control operations, which are no back-end operations.
const CONTROL_OPERATIONS: Record<keyof StandaloneControl, true> = {
  publishingFixture: true,
  putWebsiteAsset: true,
  putAsset: true,
  refText: true,
  emitVaultChanged: true,
  writeOutside: true,
  emitVaultRemoved: true,
  scriptAgent: true,
  propose: true,
  scriptAuth: true,
  scriptModels: true,
  scriptKeyCheck: true,
  dumpState: true,
  agentCancels: true,
  openedUrls: true,
  emitBeforeClose: true,
  closeAcks: true,
};
const CONTROL = new Set<string>(Object.keys(CONTROL_OPERATIONS));

export interface LoggedCall {
  op: Operation;
  args: unknown[];
  // Date.now() when called (fake timers make this the fake clock's time).
  at: number;
}

// One call waiting for the test's answer.
export interface PendingCall<K extends Operation> {
  args: Args<K>;
  resolve(value: Reply<K>): void;
  reject(error: unknown): void;
  // Answers as the back end would have.
  pass(): void;
}

export interface Deferral<K extends Operation> {
  // The calls made since the deferral began, in order; answered ones stay listed.
  readonly calls: PendingCall<K>[];
  // Later calls are answered by the back end again; waiting ones stay waiting.
  stop(): void;
}

// One queued answer: a reply, or a failure the call rejects with.
export type Answer<K extends Operation> = { reply: Reply<K> } | { fail: unknown };

export type Overrides = { [K in keyof Backend]?: Backend[K] | undefined };

export function scriptedBackend(overrides: Overrides = {}) {
  const standalone = createStandalone();
  const calls: LoggedCall[] = [];
  const failing: { [K in Operation]?: unknown } = {};
  const holds = new Map<Operation, Promise<void>>();
  const deferrals = new Map<Operation, (call: PendingCall<Operation>) => void>();
  const queued = new Map<Operation, Answer<Operation>[]>();

  // An override given as undefined takes the operation away (as where there is no native
  // dialog); the stand-alone back end's control operations are not wrapped.
  const source: Record<string, unknown> = { ...standalone, ...overrides };
  const backend = {} as Backend;
  for (const key of Object.keys(source) as Operation[]) {
    const implementation = source[key];
    if (typeof implementation !== 'function' || CONTROL.has(key)) continue;
    const answer = (args: unknown[]) => (implementation as (...args: unknown[]) => Promise<unknown>).apply(standalone, args);
    (backend as unknown as Record<string, unknown>)[key] = async (...args: unknown[]) => {
      calls.push({ op: key, args, at: Date.now() });
      const held = holds.get(key);
      if (held) await held;
      if (failing[key] != null) throw failing[key];
      const next = queued.get(key)?.shift();
      if (next) {
        if ('fail' in next) throw next.fail;
        return next.reply;
      }
      const defer = deferrals.get(key);
      if (!defer) return answer(args);
      return new Promise((resolve, reject) =>
        defer({ args: args as never, resolve, reject, pass: () => answer(args).then(resolve, reject) }),
      );
    };
  }

  const argsOf = <K extends Operation>(op: K): Args<K>[] =>
    calls.filter((call) => call.op === op).map((call) => call.args as Args<K>);

  return {
    backend,
    // The stand-alone back end underneath, with its control operations; calls made on it
    // directly are not logged.
    standalone: standalone as StandaloneBackend,
    calls,
    failing,
    // The logged calls of the given operations.
    callsOf: (...ops: Operation[]) => calls.filter((call) => ops.includes(call.op)),
    argsOf,
    // The times (since `start`) of the calls of one operation.
    timesOf: (op: Operation, start: number) => calls.filter((call) => call.op === op).map((call) => call.at - start),
    // The texts sent by writes or journal entries.
    textsOf: (op: 'writeDoc' | 'journalDoc') => argsOf(op).map((args) => args[1]),
    disk: async (id: string) => (await standalone.readDoc(id)).raw,
    // A change made outside Quillo, as the watcher reports it.
    outside: async (id: string, text: string) => standalone.writeOutside(id, text),
    // Calls of the operation wait until the returned function is called.
    hold: (op: Operation): (() => void) => {
      let release!: () => void;
      const held = new Promise<void>((resolve) => (release = resolve));
      holds.set(op, held);
      return () => {
        if (holds.get(op) === held) holds.delete(op);
        release();
      };
    },
    // The next calls of the operation take these answers, one each, in order.
    queue: <K extends Operation>(op: K, ...answers: Answer<K>[]): void => {
      const list = queued.get(op) ?? [];
      list.push(...(answers as Answer<Operation>[]));
      queued.set(op, list);
    },
    // Each later call of the operation waits for the test to answer it.
    defer: <K extends Operation>(op: K): Deferral<K> => {
      const pending: PendingCall<K>[] = [];
      const take = (call: PendingCall<Operation>) => pending.push(call as unknown as PendingCall<K>);
      deferrals.set(op, take);
      return {
        calls: pending,
        stop: () => {
          if (deferrals.get(op) === take) deferrals.delete(op);
        },
      };
    },
  };
}

export type ScriptedBackend = ReturnType<typeof scriptedBackend>;
