import { describe, expect, it } from 'vitest';
import { chooseBackend } from './backend';
import type { Backend, DeliveryCall, ScriptInterface } from './types';
import manifestText from './commandManifest.json?raw';

// A script interface that records every command call as the shell would receive it
// (serialised, so undefined members are gone) and answers from `answers`.
function fakeShell(home = '/home/ada') {
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  const listeners = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
  const answers = new Map<string, () => Promise<unknown>>();
  const log: string[] = [];
  const shell: ScriptInterface = {
    invoke(name, args) {
      log.push(`invoke ${name}`);
      calls.push({ name, args: JSON.parse(JSON.stringify(args)) as Record<string, unknown> });
      const answer = answers.get(name);
      if (answer) return answer();
      return Promise.resolve(name === 'read_asset' || name === 'read_reference' ? new ArrayBuffer(0) : null);
    },
    async listen(event, handler) {
      log.push(`listen ${event}`);
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      const entry = (e: { event: string; payload: unknown }) => handler(e);
      set.add(entry);
      return () => set.delete(entry);
    },
    homeDir: async () => home,
  };
  const emit = (event: string, payload: unknown) => {
    for (const h of listeners.get(event) ?? []) h({ event, payload });
  };
  const listening = (event: string) => listeners.get(event)?.size ?? 0;
  return { shell, calls, answers, log, emit, listening };
}

function adapterOver(shell: ScriptInterface): Backend {
  const choice = chooseBackend({ __QUILLO__: shell, location: { protocol: 'quillo:' } });
  if (choice.kind !== 'native') throw new Error(`chose ${choice.kind}`);
  return choice.backend;
}

const context = {
  expected_vault: '/v',
  document_id: 'a.md',
  document_hash: 'h',
  site_id: 's',
  publish_target_id: 't',
};
const delivery: DeliveryCall = { context, request: { draft_id: 'd1' } };
const page = { id: 'p1' } as never;
const bytes = new Uint8Array([0, 1, 255]);

// Each operation with the command it calls and the argument object the shell receives.
type Row = [string, (b: Backend) => Promise<unknown>, string, Record<string, unknown>];
const table: Row[] = [
  ['openVault', (b) => b.openVault('/tmp/v'), 'open_vault', { path: '/tmp/v' }],
  ['readDoc', (b) => b.readDoc('a.md'), 'read_doc', { id: 'a.md' }],
  [
    'writeDoc',
    (b) => b.writeDoc('a.md', 'x', '/v', '5f3a09c1', true),
    'write_doc',
    { id: 'a.md', raw: 'x', expected_vault: '/v', expected_hash: '5f3a09c1', create_only: true },
  ],
  ['journalDoc', (b) => b.journalDoc('a.md', 'buf', 'h1'), 'journal_doc', { id: 'a.md', buffer: 'buf', base: 'h1' }],
  ['discardJournal', (b) => b.discardJournal('a.md'), 'journal_doc', { id: 'a.md', buffer: null }],
  ['recoverJournal', (b) => b.recoverJournal(), 'recover_journal', {}],
  ['search', (b) => b.search('q', 5), 'search', { query: 'q', limit: 5 }],
  ['listProposals', (b) => b.listProposals('a.md'), 'list_proposals', { doc_id: 'a.md' }],
  ['applyProposal', (b) => b.applyProposal(3), 'apply_proposal', { id: 3 }],
  ['rejectProposal', (b) => b.rejectProposal(4), 'reject_proposal', { id: 4 }],
  ['stateRead', (b) => b.stateRead('k'), 'state_read', { key: 'k' }],
  ['stateWrite', (b) => b.stateWrite('k', 'v'), 'state_write', { key: 'k', value: 'v' }],
  [
    'claimCanvasOwnership',
    (b) => b.claimCanvasOwnership('old-slug', 'a.md'),
    'claim_canvas_ownership',
    { canvas_slug: 'old-slug', document_id: 'a.md' },
  ],
  ['readAsset', (b) => b.readAsset('p.png'), 'read_asset', { path: 'p.png' }],
  [
    'addReference',
    (b) => b.addReference('s/frame-1', 'n.png', 'image/png', bytes, 'text', '/v', { status: 'complete' }),
    'add_reference',
    {
      frame_key: 's/frame-1',
      name: 'n.png',
      mime: 'image/png',
      expected_vault: '/v',
      data_base64: 'AAH/',
      extraction: { status: 'complete' },
      text: 'text',
    },
  ],
  ['listReferences', (b) => b.listReferences('s/frame-1', '/v'), 'list_references', { frame_key: 's/frame-1', expected_vault: '/v' }],
  ['readReference', (b) => b.readReference('r'), 'read_reference', { path: 'r' }],
  [
    'readReferenceText',
    (b) => b.readReferenceText('r', 10, 20, '/v'),
    'read_reference_text',
    { path: 'r', offset: 10, limit: 20, expected_vault: '/v' },
  ],
  ['removeReference', (b) => b.removeReference('r', '/v'), 'remove_reference', { path: 'r', expected_vault: '/v' }],
  ['chooseDocument', (b) => b.chooseDocument!(true), 'choose_document', { create: true }],
  [
    'importWordAsset',
    (b) => b.importWordAsset(bytes, 'image/png', '/v'),
    'import_word_asset',
    { bytes: [0, 1, 255], mime: 'image/png', expected_vault: '/v' },
  ],
  [
    'preserveWordOriginal',
    (b) => b.preserveWordOriginal('a.docx', bytes, '/v'),
    'preserve_word_original',
    { name: 'a.docx', bytes: [0, 1, 255], expected_vault: '/v' },
  ],
  [
    'agentPrompt',
    (b) =>
      b.agentPrompt('s1', 'hi', 'f.md', { profileName: 'p', model: 'm' }, ['r1'], { id: 'c', history: '' }, 'a.md'),
    'agent_prompt',
    {
      session_id: 's1',
      prompt: 'hi',
      doc_id: 'f.md',
      profile_name: 'p',
      model: 'm',
      reference_paths: ['r1'],
      conversation: { id: 'c', history: '' },
      context_document_id: 'a.md',
    },
  ],
  ['agentCancel', (b) => b.agentCancel('s1'), 'agent_cancel', { session_id: 's1' }],
  ['getDefaultProfile', (b) => b.getDefaultProfile(), 'get_default_profile', {}],
  ['listProfiles', (b) => b.listProfiles(), 'list_profiles', {}],
  [
    'upsertProfile',
    (b) => b.upsertProfile({ name: 'n', provider: 'openai', model: 'm', auth: 'api_key' }),
    'upsert_profile',
    { name: 'n', provider: 'openai', model: 'm', auth: 'api_key' },
  ],
  ['deleteProfile', (b) => b.deleteProfile('n'), 'delete_profile', { name: 'n' }],
  ['setDefaultProfile', (b) => b.setDefaultProfile('n'), 'set_default_profile', { name: 'n' }],
  ['setApiKey', (b) => b.setApiKey('openai', 'sk'), 'set_api_key', { provider: 'openai', key: 'sk' }],
  ['deleteApiKey', (b) => b.deleteApiKey('openai'), 'delete_api_key', { provider: 'openai' }],
  ['listProviderModels', (b) => b.listProviderModels('google'), 'list_provider_models', { provider: 'google' }],
  ['providerStatus', (b) => b.providerStatus(), 'provider_status', {}],
  ['authStart', (b) => b.authStart('google-gemini-cli', 'proj'), 'auth_start', { provider: 'google-gemini-cli', projectId: 'proj' }],
  ['authRespond', (b) => b.authRespond('yes'), 'auth_respond', { value: 'yes' }],
  ['authCancel', (b) => b.authCancel(), 'auth_cancel', {}],
  ['signOut', (b) => b.signOut('anthropic'), 'sign_out', { provider: 'anthropic' }],
  ['openExternal', (b) => b.openExternal('https://x.test/'), 'open_external', { url: 'https://x.test/' }],
  ['listAddons', (b) => b.listAddons(), 'list_addons', {}],
  ['openAddonsFolder', (b) => b.openAddonsFolder('skills'), 'open_addons_folder', { kind: 'skills' }],
  ['brandLoomRead', (b) => b.brandLoomRead('a.md'), 'brand_loom_read', { document_id: 'a.md' }],
  ['brandLoomSet', (b) => b.brandLoomSet('a.md', false), 'brand_loom_set', { document_id: 'a.md', enabled: false }],
  ['companyWorkflowRead', (b) => b.companyWorkflowRead('a.md'), 'company_workflow_read', { document_id: 'a.md' }],
  [
    'companyWorkflowSet',
    (b) => b.companyWorkflowSet('a.md', null),
    'company_workflow_set',
    { document_id: 'a.md', site_id: null },
  ],
  ['orvaneStatus', (b) => b.orvaneStatus(), 'orvane_status', {}],
  ['orvaneConnect', (b) => b.orvaneConnect(), 'orvane_connect', {}],
  ['orvaneCancel', (b) => b.orvaneCancel(), 'orvane_cancel', {}],
  ['orvaneDisconnect', (b) => b.orvaneDisconnect(), 'orvane_disconnect', {}],
  ['orvaneSites', (b) => b.orvaneSites('c2'), 'orvane_sites', { cursor: 'c2' }],
  ['orvanePages', (b) => b.orvanePages('s', null), 'orvane_pages', { siteId: 's', cursor: null }],
  ['orvanePage', (b) => b.orvanePage('s', 'p'), 'orvane_page', { siteId: 's', pageId: 'p' }],
  ['orvaneContext', (b) => b.orvaneContext('s'), 'orvane_context', { siteId: 's' }],
  ['orvaneAudit', (b) => b.orvaneAudit('s'), 'orvane_audit', { siteId: 's' }],
  ['websiteFetch', (b) => b.websiteFetch('https://x.test/'), 'website_fetch', { url: 'https://x.test/' }],
  ['websiteAssetFetch', (b) => b.websiteAssetFetch('https://x.test/a.css'), 'website_asset_fetch', { url: 'https://x.test/a.css' }],
  [
    'websiteSave',
    (b) => b.websiteSave(page, 7, '/v', ['original_html', 'design']),
    'website_save',
    { page: { id: 'p1' }, expectedRevision: 7, expectedVault: '/v', unchanged: ['original_html', 'design'] },
  ],
  ['websiteList', (b) => b.websiteList(), 'website_list', {}],
  ['websiteRead', (b) => b.websiteRead('p1'), 'website_read', { id: 'p1' }],
  ['publishingCapabilities', (b) => b.publishingCapabilities(), 'publishing_capabilities', {}],
  ['publishingEnableDelivery', (b) => b.publishingEnableDelivery(), 'publishing_enable_delivery', {}],
  ['publishingTarget', (b) => b.publishingTarget({ site_id: 's' }), 'publishing_target', { site_id: 's' }],
  ['publishingBinding', (b) => b.publishingBinding({ context }), 'publishing_binding', { context }],
  ['publishingResumePending', (b) => b.publishingResumePending({ context }), 'publishing_resume_pending', { context }],
  ...(
    [
      ['publishingCreateDraft', 'publishing_create_draft'],
      ['publishingUploadAsset', 'publishing_upload_asset'],
      ['publishingRevise', 'publishing_revise'],
      ['publishingReadDraft', 'publishing_read_draft'],
      ['publishingPreparePreview', 'publishing_prepare_preview'],
      ['publishingReadPreview', 'publishing_read_preview'],
      ['publishingPreviewPackage', 'publishing_preview_package'],
      ['publishingSubmit', 'publishing_submit'],
      ['publishingDecide', 'publishing_decide'],
      ['publishingStart', 'publishing_start'],
      ['publishingOperation', 'publishing_operation'],
      ['publishingCancel', 'publishing_cancel'],
      ['publishingReconcile', 'publishing_reconcile'],
      ['publishingRecoveryRevision', 'publishing_recovery_revision'],
      ['publishingRestore', 'publishing_restore'],
      ['publishingFollowUp', 'publishing_follow_up'],
    ] as const
  ).map(([op, command]): Row => [op, (b) => b[op](delivery), command, { ...delivery }]),
  ['confirmClose', (b) => b.confirmClose(), 'confirm_close', {}],
];

// The operations that subscribe to events rather than call one command.
const subscriptions = ['onBeforeClose', 'onVaultChanged', 'onVaultRemoved', 'onAgentStream', 'onWordAction', 'onDocumentAction'];

describe('the adapter', () => {
  it('has the 86 operations: each command operation is in the table, the rest subscribe', () => {
    const ops = Object.keys(adapterOver(fakeShell().shell)).sort();
    expect(ops).toHaveLength(86);
    expect(ops).toEqual([...table.map(([op]) => op), ...subscriptions].sort());
  });

  it.each(table)('%s calls its command once with its argument object', async (_op, run, command, args) => {
    const { shell, calls } = fakeShell();
    await run(adapterOver(shell));
    expect(calls).toEqual([{ name: command, args }]);
  });

  // value given → the member the shell receives (absent: undefined)
  it.each([
    ['expected_vault', 'unless undefined', (b: Backend, v?: string) => b.writeDoc('a.md', 'x', v), [undefined, null, '']],
    ['expected_hash', 'unless undefined', (b: Backend, v?: string) => b.writeDoc('a.md', 'x', '/v', v), [undefined, null, '']],
    ['expected_vault', 'if given', (b: Backend, v?: string) => b.listReferences('k', v), [undefined, undefined, undefined]],
    ['expected_vault', 'or null', (b: Backend, v?: string) => b.importWordAsset(bytes, 'image/png', v), [null, null, '']],
  ] as const)('sends %s %s', async (key, _rule, run, expected) => {
    const sent = [];
    for (const value of [undefined, null, '']) {
      const { shell, calls } = fakeShell();
      await run(adapterOver(shell), value as string);
      const args = calls[0]!.args;
      sent.push(Object.hasOwn(args, key) ? args[key] : undefined);
      if (expected[sent.length - 1] === undefined) expect(args).not.toHaveProperty(key);
    }
    expect(sent).toEqual(expected);
  });

  it('leaves out what was not given in a prompt, a reference upload, a sign-in, a page save and a journal entry', async () => {
    const { shell, calls } = fakeShell();
    const b = adapterOver(shell);
    await b.agentPrompt('s1', 'hi', null, undefined, [], null, '');
    await b.agentPrompt('s2', 'hi', 'f.md', null, null, undefined, undefined);
    await b.addReference('k', 'n.txt', 'text/plain', bytes, null, '', null);
    await b.authStart('google-gemini-cli', undefined);
    await b.authStart('google-gemini-cli', null);
    await b.writeDoc('a.md', 'x', undefined, undefined, false);
    // A whole page names nothing unchanged.
    await b.websiteSave({ id: 'p' } as never, null, null, []);
    await b.journalDoc('a.md', 'buf');
    await b.journalDoc('a.md', 'buf', null);
    expect(calls.map((c) => c.args)).toEqual([
      // An empty list counts as given.
      { session_id: 's1', prompt: 'hi', doc_id: null, reference_paths: [] },
      { session_id: 's2', prompt: 'hi', doc_id: 'f.md' },
      { frame_key: 'k', name: 'n.txt', mime: 'text/plain', data_base64: 'AAH/', text: null },
      { provider: 'google-gemini-cli' },
      { provider: 'google-gemini-cli', projectId: null },
      // Only a create sends the flag.
      { id: 'a.md', raw: 'x' },
      { page: { id: 'p' }, expectedRevision: null, expectedVault: null },
      { id: 'a.md', buffer: 'buf' },
      { id: 'a.md', buffer: 'buf', base: null },
    ]);
  });

  it.each([0, 32_768, 32_769, 100_000])('sends %i bytes as the same base64 that btoa gives', async (size) => {
    const data = Uint8Array.from({ length: size }, (_, i) => (i * 7 + (i >> 8)) & 255);
    let binary = '';
    for (const b of data) binary += String.fromCharCode(b);
    const { shell, calls } = fakeShell();
    await adapterOver(shell).addReference('k', 'n', 'text/plain', data);
    expect(calls[0]!.args.data_base64).toBe(btoa(binary));
  });

  it.each([
    ['/home/ada', '~/Quillo/', '/home/ada/Quillo'],
    ['/home/ada//', '~/Quillo', '/home/ada/Quillo'],
    ['/home/ada', '~/notes/2024', '/home/ada/notes/2024'],
    ['/home/ada', '~/', '/home/ada'],
    ['/', '~/', '/'],
    ['/', '~/x/', '/x'],
    ['/home/ada', '~', '~'],
    ['/home/ada', '~ada/x', '~ada/x'],
    ['/home/ada', 'Quillo/', 'Quillo/'],
    ['/home/ada', '/srv/~/v', '/srv/~/v'],
  ])('opens %s + %s as %s', async (home, path, sent) => {
    const { shell, calls } = fakeShell(home);
    await adapterOver(shell).openVault(path);
    expect(calls[0]!.args.path).toBe(sent);
  });

  it('expands an expected vault given as "~/…", as the open did', async () => {
    const { shell, calls } = fakeShell('/home/ada');
    const b = adapterOver(shell);
    await b.writeDoc('a.md', 'x', '~/Quillo');
    await b.importWordAsset(new Uint8Array([1]), 'image/png', '~/Quillo/');
    await b.listReferences('k', '/srv/v');
    await b.websiteSave({ id: 'p' } as never, null, '~/Sites');
    const context = { expected_vault: '~/Quillo', document_id: 'a.md', document_hash: 'h', site_id: 's', publish_target_id: 't' };
    await b.publishingRevise({ context, request: { draft_id: 'd' } });
    expect(calls.map((c) => c.args.expected_vault ?? c.args.expectedVault ?? (c.args.context as typeof context).expected_vault)).toEqual([
      '/home/ada/Quillo',
      '/home/ada/Quillo',
      '/srv/v',
      '/home/ada/Sites',
      '/home/ada/Quillo',
    ]);
    expect(calls[4]!.args).toEqual({ context: { ...context, expected_vault: '/home/ada/Quillo' }, request: { draft_id: 'd' } });
    expect(context.expected_vault).toBe('~/Quillo');
  });

  it('wraps the byte results as Uint8Array', async () => {
    const { shell, answers } = fakeShell();
    const b = adapterOver(shell);
    answers.set('read_asset', async () => new Uint8Array([1, 2, 3]).buffer);
    answers.set('read_reference', async () => new Uint8Array([9, 8]));
    const asset = await b.readAsset('p');
    const reference = await b.readReference('r');
    expect(asset).toBeInstanceOf(Uint8Array);
    expect([...asset]).toEqual([1, 2, 3]);
    expect(reference).toBeInstanceOf(Uint8Array);
    expect([...reference]).toEqual([9, 8]);
  });

  it('passes results and errors through unchanged, delivery error objects included', async () => {
    const { shell, answers } = fakeShell();
    const b = adapterOver(shell);
    const docs = [{ id: 'a.md', title: 'A' }];
    const deliveryError = { code: 'NOT_CONNECTED', message: 'Connect', retryable: false, request_id: null, operation_id: null };
    answers.set('open_vault', async () => docs);
    answers.set('read_doc', () => Promise.reject('document not found: x.md'));
    answers.set('read_asset', () => Promise.reject('no such generated image'));
    answers.set('publishing_start', () => Promise.reject(deliveryError));
    expect(await b.openVault('/v')).toBe(docs);
    await expect(b.readDoc('x.md')).rejects.toBe('document not found: x.md');
    await expect(b.readAsset('p')).rejects.toBe('no such generated image');
    await expect(b.publishingStart(delivery)).rejects.toBe(deliveryError);
  });

  it('hands each event handler its part of the payload until unsubscribed', async () => {
    const { shell, emit } = fakeShell();
    const b = adapterOver(shell);
    const seen: unknown[] = [];
    const offs = await Promise.all([
      b.onVaultChanged((id) => seen.push(['changed', id])),
      b.onVaultRemoved((id) => seen.push(['removed', id])),
      b.onAgentStream((e) => seen.push(e)),
      b.onWordAction!((a) => seen.push(a)),
      b.onDocumentAction!((create) => seen.push(create)),
    ]);
    const stream = { session_id: 's', kind: 'text_delta', data: 'Hi' };
    emit('vault:changed', { id: 'a.md' });
    emit('vault:removed', { id: 'b.md' });
    emit('agent:stream', stream);
    emit('word:action', 'export-docx');
    emit('document:action', false);
    for (const off of offs) off();
    emit('vault:changed', { id: 'c.md' });
    expect(seen).toEqual([['changed', 'a.md'], ['removed', 'b.md'], stream, 'export-docx', false]);
  });

  describe('close handshake', () => {
    it('subscribes first, then tells the guard, and calls the handler with nothing per request', async () => {
      const { shell, log, emit, listening } = fakeShell();
      const args: unknown[][] = [];
      const off = await adapterOver(shell).onBeforeClose((...a: unknown[]) => args.push(a));
      expect(log).toEqual(['listen quillo://before-close', 'invoke close_guard_ready']);
      emit('quillo://before-close', null);
      emit('quillo://before-close', null);
      expect(args).toEqual([[], []]);
      off();
      expect(listening('quillo://before-close')).toBe(0);
    });

    it('fails with the guard error and leaves no listener when the guard cannot be told', async () => {
      const { shell, answers, listening } = fakeShell();
      answers.set('close_guard_ready', () => Promise.reject('Command close_guard_ready not found'));
      await expect(adapterOver(shell).onBeforeClose(() => undefined)).rejects.toBe(
        'Command close_guard_ready not found',
      );
      expect(listening('quillo://before-close')).toBe(0);
    });
  });
});

// The back end's command manifest (written by the C++ test program test_manifest, which
// also fails when this copy is out of date): the adapter may only call commands that
// exist, with their declared argument names and kinds, and only listen to events the
// back end emits.
interface ManifestArg {
  name: string;
  kind: 'text' | 'bool' | 'u32' | 'u64' | 'usize' | 'bytes' | 'record' | 'json' | 'texts';
  optional: boolean;
}
interface Manifest {
  commands: { name: string; mode: 'sync' | 'async'; args: ManifestArg[] }[];
  events: string[];
}
const manifest = JSON.parse(manifestText) as Manifest;

const limits = { u32: 2 ** 32 - 1, u64: Number.MAX_SAFE_INTEGER, usize: Number.MAX_SAFE_INTEGER };
function fitsKind(value: unknown, kind: ManifestArg['kind']): boolean {
  switch (kind) {
    case 'text':
      return typeof value === 'string';
    case 'bool':
      return typeof value === 'boolean';
    case 'u32':
    case 'u64':
    case 'usize':
      return Number.isInteger(value) && (value as number) >= 0 && (value as number) <= limits[kind];
    case 'bytes':
      return Array.isArray(value) && value.every((b) => Number.isInteger(b) && b >= 0 && b <= 255);
    case 'record':
      return typeof value === 'object' && value !== null && !Array.isArray(value);
    case 'texts':
      return Array.isArray(value) && value.every((t) => typeof t === 'string');
    case 'json':
      return true;
  }
}

// What is wrong with one call against the manifest: unknown command, undeclared or
// missing arguments, values of another kind (null stands for an absent optional one).
function mismatches(call: { name: string; args: Record<string, unknown> }): string[] {
  const command = manifest.commands.find((c) => c.name === call.name);
  if (!command) return [`no command ${call.name}`];
  const problems: string[] = [];
  for (const [key, value] of Object.entries(call.args)) {
    const arg = command.args.find((a) => a.name === key);
    if (!arg) problems.push(`${call.name}: undeclared argument ${key}`);
    else if (!(value === null && arg.optional) && !fitsKind(value, arg.kind)) {
      problems.push(`${call.name}: ${key} is not ${arg.kind}`);
    }
  }
  for (const arg of command.args) {
    if (!arg.optional && !Object.hasOwn(call.args, arg.name)) problems.push(`${call.name}: ${arg.name} missing`);
  }
  return problems;
}

describe('the adapter against the back end manifest', () => {
  it.each(table)('%s calls a command of the manifest with its declared arguments', async (_op, run) => {
    const { shell, calls } = fakeShell();
    await run(adapterOver(shell));
    expect(calls.flatMap(mismatches)).toEqual([]);
  });

  // With every row giving every value, a mapping that drops an argument fails its row;
  // this keeps a row from leaving an argument out unnoticed.
  it('gives every argument the manifest declares for the commands it calls in some row', async () => {
    const sent = new Map<string, Set<string>>();
    for (const [, run] of table) {
      const { shell, calls } = fakeShell();
      await run(adapterOver(shell));
      for (const call of calls) {
        const keys = sent.get(call.name) ?? new Set();
        for (const key of Object.keys(call.args)) keys.add(key);
        sent.set(call.name, keys);
      }
    }
    const unsent = [...sent].flatMap(([name, keys]) =>
      manifest.commands.find((c) => c.name === name)!.args.filter((a) => !keys.has(a.name)).map((a) => `${name}: ${a.name}`),
    );
    expect(unsent).toEqual([]);
  });

  it('listens only to events the back end emits', async () => {
    const { shell, log, calls } = fakeShell();
    const b = adapterOver(shell) as unknown as Record<string, (handler: () => void) => Promise<unknown>>;
    for (const op of subscriptions) await b[op]!(() => undefined);
    const events = log.filter((l) => l.startsWith('listen ')).map((l) => l.slice('listen '.length));
    expect(events).toHaveLength(subscriptions.length);
    expect(events.filter((e) => !manifest.events.includes(e))).toEqual([]);
    expect(calls.flatMap(mismatches)).toEqual([]);
  });

  it('catches a call the back end would refuse', () => {
    expect(mismatches({ name: 'read_docs', args: {} })).toEqual(['no command read_docs']);
    expect(mismatches({ name: 'search', args: { query: 'q', limit: -1, extra: 1 } })).toEqual([
      'search: limit is not u32',
      'search: undeclared argument extra',
    ]);
    expect(mismatches({ name: 'write_doc', args: { raw: 'x', expected_vault: null } })).toEqual(['write_doc: id missing']);
  });
});
