// In a plain browser the front end runs on the in-memory back end, which tests drive
// through its control global.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { StandaloneBackend } from '../src/backend/standalone/standalone';
import { openApp, type Browser } from './browser.ts';

let browser: Browser;

beforeAll(async () => {
  browser = await openApp(inject('baseUrl'));
});

afterAll(async () => {
  await browser?.close();
});

describe('the stand-alone back end', () => {
  it('opens the sample vault, plays a scripted agent edit and answers a close request', async () => {
    const result = await browser.page.evaluate(async () => {
      const page = window as unknown as { __QUILLO__?: unknown; __QUILLO_STANDALONE__: StandaloneBackend };
      const b = page.__QUILLO_STANDALONE__;
      const stream: string[] = [];
      const changed: string[] = [];
      let finished!: () => void;
      const done = new Promise<void>((resolve) => (finished = resolve));
      await b.onAgentStream((e) => {
        stream.push(`${e.session_id} ${e.kind} ${e.data}`);
        if (e.kind === 'done') finished();
      });
      await b.onVaultChanged((id) => changed.push(id));
      const docs = await b.openVault('~/Quillo');

      b.scriptAgent({
        proposals: [{ doc_id: 'welcome.md', old_text: 'Fake vault.', new_text: 'A real vault.' }],
        events: [{ kind: 'text', data: 'Edited.' }, { kind: 'done' }],
      });
      await b.agentPrompt('s1', 'Make it real', 'welcome.md');
      await done;
      const proposals = await b.listProposals('welcome.md');
      const applied = await b.applyProposal(proposals[0]!.id);
      await new Promise((resolve) => setTimeout(resolve, 0));

      await b.stateWrite('canvas/abc/layout', '{"v":1}');
      let requests = 0;
      await b.onBeforeClose(() => {
        requests++;
        void b.confirmClose();
      });
      b.emitBeforeClose();
      // The frame journals its unsaved text before it answers: its answer comes a
      // little later than the handler's above.
      for (let i = 0; i < 100 && b.closeAcks() < 2; i++) await new Promise((resolve) => setTimeout(resolve, 10));
      return {
        shell: page.__QUILLO__ !== undefined,
        docs,
        stream,
        proposals: proposals.map((p) => p.status),
        raw: applied.raw,
        changed,
        state: b.dumpState(),
        requests,
        acks: b.closeAcks(),
      };
    });
    expect(result).toEqual({
      shell: false,
      docs: [{ id: 'welcome.md', title: 'Welcome' }],
      stream: ['s1 text Edited.', 's1 done '],
      proposals: ['pending'],
      raw: '# Welcome\n\nA real vault.\n',
      changed: ['welcome.md'],
      state: { 'canvas/abc/layout': '{"v":1}' },
      requests: 1,
      // The frame answers the close request too.
      acks: 2,
    });
    expect(await browser.page.locator('#app h1').textContent()).toBe('Untitled');
    expect(browser.errors).toEqual([]);
  });
});
