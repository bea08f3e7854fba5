import { beforeEach, describe, expect, it } from 'vitest';
import type { ScriptedBackend } from '../testing/scriptedBackend';
import { canvasHelpers, canvasVault, DOC } from '../testing/canvas';
import { CHAT_UNREADABLE } from './conversationStore';
import { canvasKey } from './naming';
import { readChat } from './records';

const UUID_1 = '0a1b2c3d-0000-4000-8000-000000000001';

let t: ScriptedBackend;

beforeEach(async () => {
  t = await canvasVault();
});

const { loaded, saved, writes, putLayout } = canvasHelpers(() => t);

describe('chats', () => {
  it('reads turns field by field, and a chat with one bad turn not at all', () => {
    const receipt = { id: '.quillo/refs/a.txt', name: 'a.txt', version: 'h', completeness: 'Complete', scope: 'frame' };
    const context = { provider_policy_revision: 'r1', workflow_id: null, sources: [{ source_id: 's', version: '1', scope: 'org' }] };
    expect(
      readChat(
        JSON.stringify([
          { role: 'user', text: 'hi', sources: [receipt, { ...receipt, scope: 'all' }], pendingContext: 'yes' },
          { role: 'agent', text: 'ok', at: 5, companyContext: context },
          { role: 'agent', text: 'no context', companyContext: { ...context, instruction_version: '' } },
        ]),
      ),
    ).toEqual([
      { role: 'user', text: 'hi', at: 0, sources: [receipt] },
      { role: 'agent', text: 'ok', at: 5, companyContext: { provider_policy_revision: 'r1', sources: context.sources } },
      { role: 'agent', text: 'no context', at: 0 },
    ]);
    expect(readChat(null)).toEqual([]);
    for (const bad of ['{}', '[{"role":"system","text":"x"}]', '[{"role":"user"}]', '[1]', 'nope']) {
      expect(readChat(bad)).toBeNull();
    }
  });

  it('never saves over an unreadable chat until a retry reads it', async () => {
    await putLayout({ v: 1, next: 2, frames: [{ n: 1, conversationId: UUID_1 }] });
    const key = `canvas/${await canvasKey(DOC)}/frame-1-chat`;
    await t.standalone.stateWrite(key, '{"turns":[]}');
    const store = await loaded();
    expect(store.conversationErrors).toEqual({ 'frame-1': CHAT_UNREADABLE });
    expect(store.conversationUnreadable('frame-1')).toBe(true);
    expect(await store.saveConversation('frame-1')).toBe(false);
    expect(await store.retryConversation('frame-1')).toBe(false);
    // The switch to another vault is not held up by it.
    await store.flushLayout();
    expect(writes()).toEqual([]);

    await t.standalone.stateWrite(key, '[{"role":"user","text":"hello"}]');
    expect(await store.retryConversation('frame-1')).toBe(true);
    expect(store.get('frame-1')!.chat).toEqual([{ role: 'user', text: 'hello', at: 0 }]);
    expect(store.conversationErrors).toEqual({});
    expect(await store.saveConversation('frame-1')).toBe(true);
    expect(saved(key)).toBe('[{"role":"user","text":"hello","at":0}]');
  });

  it('takes back provided material, and puts it back when the chat cannot be saved', async () => {
    await putLayout({ v: 1, next: 2, frames: [{ n: 1, conversationId: UUID_1 }] });
    const key = `canvas/${await canvasKey(DOC)}/frame-1-chat`;
    const chat = [
      { role: 'user', text: '> quote', at: 1, pendingContext: true },
      { role: 'user', text: 'ask', at: 2 },
    ];
    await t.standalone.stateWrite(key, JSON.stringify(chat));
    const store = await loaded();
    expect(await store.removePendingMaterial('frame-1', 1)).toBe(false);
    t.queue('stateWrite', { fail: 'disk full' });
    expect(await store.removePendingMaterial('frame-1', 0)).toBe(false);
    expect(store.get('frame-1')!.chat).toEqual(chat);
    expect(await store.removePendingMaterial('frame-1', 0)).toBe(true);
    expect(JSON.parse(saved(key)!)).toEqual([chat[1]]);
    expect(store.state).toMatchObject({ materialRemoving: {}, operations: 0, conversationErrors: {} });
  });
});
