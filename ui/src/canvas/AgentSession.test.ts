import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { StreamEvent } from '../backend/types';
import { scriptedBackend, type ScriptedBackend } from '../testing/scriptedBackend';
import { activityItems, activityLabel } from './activity';
import { AgentSession, baselineFailed, STOPPED } from './AgentSession';
import { CanvasStore } from './CanvasStore';
import {
  CHAT_NOT_READ,
  CONTEXT_NOT_READ,
  MATERIAL_TOO_LONG,
  PREPARING_SOURCES,
  SOURCE_FAILED,
  SOURCE_WITHOUT_TEXT,
  SOURCES_NOT_LOADED,
  UPDATING_MATERIAL,
} from './requestStore';
import type { Extraction } from './extract';
import { DOCUMENT_CONTEXT } from './naming';
import type { AttachFile, PendingUpload } from './referenceStore';
import { MATERIAL_HEADER, RECOVERY_HEADER, RECOVERY_OMISSION, recoveryContext } from './prompts';
import { readCompanyContext, type ChatTurn } from './records';

const VAULT = '/home/ada/Notes';
const DOC = 'notes.md';

let t: ScriptedBackend;

beforeEach(async () => {
  t = scriptedBackend();
  await t.standalone.openVault(VAULT);
  await t.standalone.writeDoc(DOC, '# Notes\n\nThe saved article.\n');
});

async function canvas(extract?: (bytes: Uint8Array, mime: string) => Promise<Extraction>) {
  const store = new CanvasStore(t.backend, DOC, VAULT, extract ? { extract } : {});
  await store.load();
  const frame = await store.create('Seed');
  return { store, frame, id: frame.id };
}

const file = (name: string, text: string): AttachFile => {
  const bytes = new TextEncoder().encode(text);
  return { name, type: '', size: bytes.length, arrayBuffer: async () => bytes.slice().buffer };
};
const promptOf = (call = 0) => t.argsOf('agentPrompt')[call]![1];
const chatOf = (store: CanvasStore, id: string) => store.get(id)!.chat.map(({ role, text, pendingContext }) => ({ role, text, ...(pendingContext ? { pendingContext } : {}) }));
// Sets state directly: the reference fields on the canvas's references, the rest on the canvas.
// Puts each value into the part of the canvas that holds it.
function patch(store: CanvasStore, change: Record<string, unknown>): void {
  for (const part of [store.layout, store.chats, store.requests, store.references]) {
    const own = Object.fromEntries(Object.entries(change).filter(([key]) => key in part.state));
    (part as unknown as { patch(change: object): void }).patch(own);
  }
}

describe('sending to a frame', () => {
  it('keeps material for the next request and supplies it once', async () => {
    const { store, id } = await canvas();
    expect(await store.sendTo(id, 'Fact one\n\n  Fact two  \n', '')).toBe(true);
    expect(t.callsOf('agentPrompt', 'listProposals', 'readDoc')).toEqual([]);
    expect(chatOf(store, id)).toEqual([{ role: 'user', text: '> Fact one\n>\n>   Fact two', pendingContext: true }]);

    t.standalone.scriptAgent({ events: [{ kind: 'text_delta', data: 'Do' }, { kind: 'text', data: ' Done. ' }, { kind: 'done' }] });
    expect(await store.sendTo(id, '', '  Use it ')).toBe(true);
    expect(promptOf()).toContain(`${MATERIAL_HEADER}\n> Fact one\n>\n>   Fact two\n\nThe writer's message now:\nUse it`);
    expect(chatOf(store, id)).toEqual([
      { role: 'user', text: '> Fact one\n>\n>   Fact two' },
      { role: 'user', text: 'Use it' },
      { role: 'agent', text: 'Done.' },
    ]);
    expect(JSON.parse(t.standalone.dumpState()[`canvas/${store.slug}/frame-1-chat`]!)).toHaveLength(3);
    expect(store.isRunning(id)).toBe(false);
  });

  it('keeps the material marked when the request ends in an error', async () => {
    const { store, id } = await canvas();
    await store.sendTo(id, 'Fact', '');
    t.standalone.scriptAgent({ events: [{ kind: 'error', data: 'rate limited' }, { kind: 'error', data: 'rate limited' }] });
    await store.sendTo(id, '', 'Go');
    expect(chatOf(store, id)).toEqual([
      { role: 'user', text: '> Fact', pendingContext: true },
      { role: 'user', text: 'Go' },
      { role: 'agent', text: 'rate limited' },
    ]);
    expect(store.sessionFor(id).transcript.map((event) => event.kind)).toEqual(['error']);
  });

  // A tool event's data names its tool: a finished proposal call applies the proposal at
  // once and the last pass finds nothing new; another tool, even one whose name holds the
  // proposal tool's, leaves the proposal to the last pass.
  const early = ['listProposals', 'agentPrompt', 'listProposals', 'applyProposal', 'listProposals'];
  const late = ['listProposals', 'agentPrompt', 'listProposals', 'applyProposal'];
  it.each([
    ['propose_edit', early],
    ['read_document', late],
    ['propose_edit_preview', late],
  ])('applies the proposal after a %s call at the right pass', async (tool, calls) => {
    const { store, frame, id } = await canvas();
    t.standalone.scriptAgent({
      proposals: [{ doc_id: frame.docId, old_text: 'Seed', new_text: 'Grown' }],
      events: [{ kind: 'tool_start', data: tool }, { kind: 'tool_use', data: tool }, { kind: 'done' }],
    });
    await store.sendTo(id, '', 'Grow it');
    expect(t.callsOf('listProposals', 'agentPrompt', 'applyProposal').map((call) => call.op)).toEqual(calls);
    expect(store.textOf(id)).toBe('# Frame 1\n\nGrown\n');
    expect(store.sessionFor(id).activity).toEqual([tool]);
  });

  it('applies several proposals in ascending order and keeps the first error', async () => {
    const { store, frame, id } = await canvas();
    await t.standalone.writeDoc(frame.docId, '# Frame 1\n\none two three\n');
    t.standalone.scriptAgent({
      proposals: ['one', 'two', 'three'].map((word) => ({ doc_id: frame.docId, old_text: word, new_text: word.toUpperCase() })),
      events: [{ kind: 'done' }],
    });
    const applies = t.defer('applyProposal');
    const sending = store.sendTo(id, '', 'Shout');
    await vi.waitFor(() => expect(applies.calls).toHaveLength(1));
    applies.calls[0]!.pass();
    await vi.waitFor(() => expect(applies.calls).toHaveLength(2));
    applies.calls[1]!.reject('proposal is stale');
    await vi.waitFor(() => expect(applies.calls).toHaveLength(3));
    applies.calls[2]!.reject('another failure');
    await sending;
    expect(applies.calls.map((call) => call.args[0])).toEqual([0, 1, 2]);
    expect(chatOf(store, id).at(-1)).toEqual({ role: 'agent', text: 'proposal is stale' });
  });

  it('stops at the writer’s request and rejects the proposals made meanwhile', async () => {
    const { store, frame, id } = await canvas();
    const earlier = t.standalone.propose({ doc_id: frame.docId, old_text: 'Frame', new_text: 'Pane' })!;
    t.standalone.scriptAgent({});
    const sending = store.sendTo(id, '', 'Take your time');
    await vi.waitFor(() => expect(t.callsOf('agentPrompt')).toHaveLength(1));
    const during = t.standalone.propose({ doc_id: frame.docId, old_text: 'Seed', new_text: 'Sown' })!;
    await store.sessionFor(id).cancel();
    expect(await sending).toBe(true);
    expect(chatOf(store, id).at(-1)).toEqual({ role: 'agent', text: STOPPED });
    expect(t.argsOf('rejectProposal')).toEqual([[during.id]]);
    expect((await t.standalone.listProposals(frame.docId)).map((p) => p.id)).toEqual([earlier.id]);
    expect(t.standalone.agentCancels()).toBe(1);
    expect(t.argsOf('agentCancel')).toEqual([[t.argsOf('agentPrompt')[0]![0]]]);
  });

  it.each([
    ['a failed baseline listing', () => t.queue('listProposals', { fail: 'no vault' }), baselineFailed('no vault'), 0],
    ['a failed dispatch', () => t.queue('agentPrompt', { fail: 'Unknown profile “Work”.' }), 'Unknown profile “Work”.', 1],
  ])('records %s as the agent turn', async (_name, arrange, text, prompts) => {
    const { store, id } = await canvas();
    arrange();
    expect(await store.sendTo(id, '', 'Hello')).toBe(true);
    expect(t.callsOf('agentPrompt')).toHaveLength(prompts);
    expect(chatOf(store, id)).toEqual([
      { role: 'user', text: 'Hello' },
      { role: 'agent', text },
    ]);
  });

  it('sends nothing when a snapshot cannot be read', async () => {
    const { store, id } = await canvas();
    t.queue('readDoc', { fail: 'gone' });
    expect(await store.sendTo(id, '', 'Hello')).toBe(false);
    expect(store.contextErrors[id]).toBe(CONTEXT_NOT_READ);
    expect(t.callsOf('agentPrompt')).toEqual([]);
    expect(chatOf(store, id)).toEqual([]);
  });

  it('records nothing once the canvas is let go', async () => {
    const { store, id } = await canvas();
    t.standalone.scriptAgent({});
    const sending = store.sendTo(id, '', 'Hello');
    await vi.waitFor(() => expect(t.callsOf('agentPrompt')).toHaveLength(1));
    const chatWrites = () => t.argsOf('stateWrite').filter(([key]) => key.endsWith('-chat')).length;
    const writes = chatWrites();
    await store.dispose();
    expect(await sending).toBe(false);
    expect(chatWrites()).toBe(writes);
  });
});

describe('context problems', () => {
  it('are answered in their order', async () => {
    const { store, id } = await canvas();
    const failed: PendingUpload = { id: 'pending-1', name: 'a.pdf', bytes: 3, status: 'failed', error: 'x', retryable: true, textless: true };
    const textless = { ...(await t.standalone.addReference(`${store.slug}/frame-1`, 'scan.pdf', 'application/pdf', new TextEncoder().encode('%PDF-1.4'), null)) };
    const chat: ChatTurn[] = [{ role: 'user', text: 'x'.repeat(50_001), at: 0, pendingContext: true }];
    patch(store, {
      materialRemoving: { [id]: 0 },
      unreadable: [id],
      refErrors: { [DOCUMENT_CONTEXT]: 'failed' },
      pending: { [DOCUMENT_CONTEXT]: [{ ...failed, id: 'pending-2', status: 'extracting' }], [id]: [failed] },
      refs: { [id]: [textless] },
      frames: store.frames.map((frame) => ({ ...frame, chat })),
    });
    const steps: [string | null, Record<string, unknown>][] = [
      [UPDATING_MATERIAL, { materialRemoving: {} }],
      [CHAT_NOT_READ, { unreadable: [] }],
      [MATERIAL_TOO_LONG, { frames: store.frames.map((frame) => ({ ...frame, chat: [] })) }],
      [SOURCES_NOT_LOADED, { refErrors: {} }],
      [PREPARING_SOURCES, { pending: { [id]: [failed] } }],
      [SOURCE_FAILED, { pending: {} }],
      [SOURCE_WITHOUT_TEXT, { refs: {} }],
      [null, {}],
    ];
    for (const [problem, fix] of steps) {
      expect(store.contextProblem(id)).toBe(problem);
      patch(store, fix);
    }
  });

  it('refuse a request while a file is being read, and record nothing', async () => {
    const answers: ((result: Extraction) => void)[] = [];
    const { store, id } = await canvas(() => new Promise((resolve) => answers.push(resolve)));
    const attaching = store.references.attach(id, file('a.txt', 'text'));
    await vi.waitFor(() => expect(answers).toHaveLength(1));
    const writes = t.callsOf('stateWrite').length;
    expect(await store.sendTo(id, '', 'Summarise the file')).toBe(false);
    expect(store.contextErrors[id]).toBe(PREPARING_SOURCES);
    expect(t.callsOf('stateWrite').length).toBe(writes);
    expect(store.get(id)!.chat).toEqual([]);
    answers[0]!({ ok: true, text: 'text', report: { status: 'complete', original_chars: 4 } });
    await attaching;
    expect(store.contextProblem(id)).toBeNull();
  });

  it('go away when continuing without the unavailable files', async () => {
    const { store, id } = await canvas(async () => ({ ok: false, reason: 'this PDF could not be read', retryable: true }));
    await store.references.attach(id, file('a.pdf', '%PDF-1.4'));
    const shared = await t.standalone.addReference(`documents/${store.slug}`, 'scan.pdf', 'application/pdf', new TextEncoder().encode('%PDF-1.4'), null);
    const kept = await t.standalone.addReference(`documents/${store.slug}`, 'b.txt', 'text/plain', new TextEncoder().encode('b'), 'b');
    await store.references.loadRefs(DOCUMENT_CONTEXT);
    expect(store.contextProblem(id)).toBe(SOURCE_FAILED);
    await store.continueWithoutUnavailable(id);
    expect(store.contextProblem(id)).toBeNull();
    expect(store.get(id)!.documentReferencePaths).toEqual([kept.path]);
    expect(store.sourceReceipt(id)).toEqual([
      { id: kept.path, name: 'b.txt', version: kept.content_hash, completeness: 'Extracted text available; completeness not recorded', scope: 'document' },
    ]);
    expect(shared.text_chars).toBe(0);
  });
});

describe('the agent session', () => {
  function fakeStream() {
    const handlers = new Set<(event: StreamEvent) => void>();
    const backend = scriptedBackend({
      onAgentStream: async (handler) => {
        handlers.add(handler);
        return () => handlers.delete(handler);
      },
    }).backend;
    const emit = (session_id: string, kind: string, data = '') => handlers.forEach((handler) => handler({ session_id, kind, data }));
    return { backend, emit, handlers };
  }
  const request = { prompt: 'p', docId: 'welcome.md', onApplied: () => undefined, choice: null, referencePaths: [], conversation: { id: 'c', history: '' }, contextDocumentId: 'welcome.md' };

  it('ignores events of other and superseded requests, and repeated errors', async () => {
    const { backend, emit, handlers } = fakeStream();
    const prompts: string[] = [];
    const session = new AgentSession({ ...backend, agentPrompt: async (id) => (prompts.push(id), null) });
    const first = session.send(request);
    await vi.waitFor(() => expect(prompts).toHaveLength(1));
    await session.cancel();
    expect(await first).toEqual([]);
    emit(prompts[0]!, 'text', 'late');
    const second = session.send(request);
    await vi.waitFor(() => expect(prompts).toHaveLength(2));
    emit(prompts[0]!, 'text', 'still late');
    emit('someone-else', 'done');
    const context = { provider_policy_revision: 'r1', sources: [{ source_id: 's', version: 'v', scope: 'company' }], message: 'Using company context' };
    emit(prompts[1]!, 'context_status', JSON.stringify(context));
    emit(prompts[1]!, 'error', 'overloaded');
    emit(prompts[1]!, 'error', 'overloaded');
    const transcript = await second;
    expect(transcript.map(({ kind, data }) => [kind, data])).toEqual([
      ['context_status', 'Using company context'],
      ['error', 'overloaded'],
    ]);
    expect(session.companyContext).toEqual({ provider_policy_revision: 'r1', sources: [{ source_id: 's', version: 'v', scope: 'company' }] });
    expect(handlers.size).toBe(0);
  });

  it('builds the activity list from the transcript', () => {
    const events = (
      [
        ['text_delta', 'Rea'],
        ['text_delta', 'ding'],
        ['tool_start', 'read_reference'],
        ['context_status', 'Company knowledge'],
        ['tool_use', 'read_reference'],
        ['tool_use', 'propose_edit'],
        ['text', 'Reading done.'],
        ['done', ''],
      ] as const
    ).map(([kind, data]) => ({ session_id: 's', kind, data }));
    expect(activityItems(events).map((item) => [item.kind, activityLabel(item), item.done])).toEqual([
      ['text', 'Reading done.', undefined],
      ['tool', 'Using read reference', true],
      ['status', 'Company knowledge', undefined],
      ['tool', 'Using propose edit', true],
    ]);
  });
});

describe('records and texts', () => {
  const turn = (role: 'user' | 'agent', text: string): ChatTurn => ({ role, text, at: 0 });

  it.each<[string, ChatTurn[], (history: string) => void]>([
    ['empty', [], (history) => expect(history).toBe('')],
    [
      'under the limit',
      [turn('user', 'Hi'), turn('agent', 'Hello')],
      (history) => expect(history).toBe(`${RECOVERY_HEADER}\nwriter: Hi\n\nyou: Hello`),
    ],
    [
      'over the limit',
      [turn('user', 'a'.repeat(125_000)), turn('agent', `${'b'.repeat(124_990)}THE END`)],
      (history) => {
        expect(history.length).toBe(200_000);
        expect(history.startsWith(`${RECOVERY_HEADER}\n${RECOVERY_OMISSION}\naaa`)).toBe(true);
        expect(history.endsWith('bbbTHE END')).toBe(true);
      },
    ],
    [
      'cut inside a pair',
      [turn('user', '😀'.repeat(125_000))],
      (history) => {
        expect(history.length).toBe(199_999);
        expect(history).toBe(`${RECOVERY_HEADER}\n${RECOVERY_OMISSION}\n${'😀'.repeat((199_999 - RECOVERY_HEADER.length - RECOVERY_OMISSION.length - 2) / 2)}`);
      },
    ],
  ])('recovery context: %s', (_name, chat, check) => {
    check(recoveryContext(chat));
  });

  const revision = (n: number) => 'r'.repeat(n);
  const source = { source_id: 'kb/1', version: 'v1', scope: 'company' };
  it.each([
    ['a 512-character revision', { provider_policy_revision: revision(512), sources: [] }, true],
    ['a 513-character revision', { provider_policy_revision: revision(513), sources: [] }, false],
    ['32 sources', { provider_policy_revision: 'r', sources: Array(32).fill(source) }, true],
    ['33 sources', { provider_policy_revision: 'r', sources: Array(33).fill(source) }, false],
    ['a source without a version', { provider_policy_revision: 'r', sources: [{ ...source, version: '' }] }, false],
    ['null optional fields', { provider_policy_revision: 'r', workflow_id: null, instruction_version: null, sources: [source] }, true],
    ['an empty workflow', { provider_policy_revision: 'r', workflow_id: '', sources: [] }, false],
  ])('company context record: %s', (_name, value, accepted) => {
    const read = readCompanyContext(value);
    expect(read !== null).toBe(accepted);
    if (read) expect(read).not.toHaveProperty('workflow_id');
  });
});

describe('the prompt', () => {
  it('is put together from the fixed texts and fresh snapshots', async () => {
    const { store, id } = await canvas();
    await t.standalone.writeDoc(store.get(id)!.docId, '# Frame 1\n\nDraft "quoted"\n');
    const own = (await store.references.attach(id, file('data.csv', 'year,value\n2024,7\n')))!;
    await store.references.attach(DOCUMENT_CONTEXT, file('brief.md', '# Brief\n\nKeep it short.'));
    store.setArticleSource(() => '# Notes\n\nThe saved article.\n\nAn unsaved line.\n');
    store.setFrameInstruction((frame) => (frame === id ? 'Rewrite section 2 of the page.' : null));
    await store.sendTo(id, 'Sales grew 7%.', '');
    t.standalone.scriptAgent({ events: [{ kind: 'done' }] });
    await store.sendTo(id, '', 'Compare the data with the brief.');

    const golden = readFileSync(resolve('src/canvas/testdata/framePrompt.txt'), 'utf8');
    const prompt = promptOf().replaceAll(store.slug!, '<canvas>');
    expect(prompt).toBe(golden);
    expect(prompt).toContain('with ⌥← on the transfer rail');
    const [, , docId, choice, paths, conversation, contextDoc] = t.argsOf('agentPrompt')[0]!;
    expect({ docId, choice, paths, contextDoc }).toEqual({
      docId: store.get(id)!.docId,
      choice: null,
      paths: [own.path, store.references.refsOf(DOCUMENT_CONTEXT)[0]!.path],
      contextDoc: DOC,
    });
    expect(conversation).toEqual({ id: store.get(id)!.conversationId, history: `${RECOVERY_HEADER}\nwriter: > Sales grew 7%.` });
    expect(store.get(id)!.chat[1]!.sources!.map((source) => [source.name, source.scope])).toEqual([
      ['data.csv', 'frame'],
      ['brief.md', 'document'],
    ]);
  });
});
