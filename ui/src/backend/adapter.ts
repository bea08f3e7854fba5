// The back end inside Quillo: each operation builds the command's argument object and
// calls the command through the shell's script interface, one call per operation (the
// close handshake makes two). Results and errors come back exactly as the shell
// delivers them: no time-out, retry, cache or translation is added here.
import { bytesToBase64 } from './base64';
import type { Backend, ScriptInterface, StreamEvent } from './types';

type Args = Record<string, unknown>;

// The three ways an optional value is sent:
// "if given": left out when undefined, null, empty text or false;
function ifGiven(key: string, value: unknown): Args {
  return value === undefined || value === null || value === '' || value === false ? {} : { [key]: value };
}
// "unless undefined": left out only when undefined, null is sent as null;
function unlessUndefined(key: string, value: unknown): Args {
  return value === undefined ? {} : { [key]: value };
}
// "or null": always sent, null standing for nothing.
function orNull(value: unknown): unknown {
  return value ?? null;
}

// Bytes go to a command in its argument's own form, one helper a form: an array of
// numbers (the Word commands' `bytes`)...
function byteArray(bytes: Uint8Array): number[] {
  return Array.from(bytes);
}
// ...or base64 text (a reference's `data_base64`).
const base64Text = bytesToBase64;

// The byte results arrive as an ArrayBuffer or a view of one; callers get a Uint8Array.
function toBytes(value: unknown): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  return Uint8Array.from(value as ArrayLike<number>);
}

// "~/rest" becomes the home folder (its trailing slashes removed), "/" and the rest, with
// one trailing slash of the result removed; any other path, a lone "~" too, is unchanged.
export async function expandHome(path: string, homeDir: () => Promise<string>): Promise<string> {
  if (!path.startsWith('~/')) return path;
  const home = (await homeDir()).replace(/\/+$/, '');
  let expanded = `${home}/${path.slice(2)}`;
  if (expanded.endsWith('/')) expanded = expanded.slice(0, -1);
  return expanded === '' ? '/' : expanded;
}

// The vault a command expects is the open vault's path as the front end holds it, which
// may start with "~/" (as the vault was opened); the native check needs it expanded.
// Commands carry it as `expected_vault`, the website commands as `expectedVault`, the
// publishing commands as `expected_vault` of their document context: the vault a
// command's arguments name this way when it starts with "~/", and the arguments with
// another path in its place.
interface HomeVault {
  path: string;
  with(vault: string): Args;
}

function homeVault(args: Args): HomeVault | undefined {
  for (const key of ['expected_vault', 'expectedVault']) {
    const path = args[key];
    if (typeof path === 'string' && path.startsWith('~/')) return { path, with: (vault) => ({ ...args, [key]: vault }) };
  }
  const context = args.context as { expected_vault?: unknown } | undefined;
  const path = context?.expected_vault;
  if (typeof path === 'string' && path.startsWith('~/')) {
    return { path, with: (vault) => ({ ...args, context: { ...context, expected_vault: vault } }) };
  }
  return undefined;
}

export function createAdapter(shell: ScriptInterface): Backend {
  const call = <T>(command: string, args: Args = {}): Promise<T> => {
    const vault = homeVault(args);
    if (vault === undefined) return shell.invoke(command, args) as Promise<T>;
    return expandHome(vault.path, () => shell.homeDir()).then(
      (expanded) => shell.invoke(command, vault.with(expanded)) as Promise<T>,
    );
  };
  const pass =
    <T>(command: string) =>
    (args: object) =>
      call<T>(command, args as Args);
  const subscribe = <P>(event: string, handler: (payload: P) => void) =>
    shell.listen(event, (e) => handler(e.payload as P));

  return {
    openVault: async (path) => call('open_vault', { path: await expandHome(path, () => shell.homeDir()) }),
    readDoc: (id) => call('read_doc', { id }),
    writeDoc: (id, raw, expectedVault, expectedHash, createOnly) =>
      call('write_doc', {
        id,
        raw,
        ...unlessUndefined('expected_vault', expectedVault),
        ...unlessUndefined('expected_hash', expectedHash),
        ...(createOnly ? { create_only: true } : {}),
      }),
    journalDoc: (id, buffer, base) => call('journal_doc', { id, buffer, ...unlessUndefined('base', base) }),
    discardJournal: (id) => call('journal_doc', { id, buffer: null }),
    recoverJournal: () => call('recover_journal'),
    search: (query, limit) => call('search', { query, limit }),
    listProposals: (docId) => call('list_proposals', { doc_id: docId }),
    applyProposal: (id) => call('apply_proposal', { id }),
    rejectProposal: (id) => call('reject_proposal', { id }),
    stateRead: (key) => call('state_read', { key }),
    stateWrite: (key, value) => call('state_write', { key, value }),
    claimCanvasOwnership: (canvasSlug, documentId) =>
      call('claim_canvas_ownership', { canvas_slug: canvasSlug, document_id: documentId }),
    readAsset: (path) => call('read_asset', { path }).then(toBytes),
    addReference: (frameKey, name, mime, bytes, text, expectedVault, extraction) =>
      call('add_reference', {
        frame_key: frameKey,
        name,
        mime,
        ...ifGiven('expected_vault', expectedVault),
        data_base64: base64Text(bytes),
        ...ifGiven('extraction', extraction),
        text,
      }),
    listReferences: (frameKey, expectedVault) =>
      call('list_references', { frame_key: frameKey, ...ifGiven('expected_vault', expectedVault) }),
    readReference: (path) => call('read_reference', { path }).then(toBytes),
    readReferenceText: (path, offset, limit, expectedVault) =>
      call('read_reference_text', { path, offset, limit, ...ifGiven('expected_vault', expectedVault) }),
    removeReference: (path, expectedVault) =>
      call('remove_reference', { path, ...ifGiven('expected_vault', expectedVault) }),
    chooseDocument: (create) => call('choose_document', { create }),
    importWordAsset: (bytes, mime, expectedVault) =>
      call('import_word_asset', { bytes: byteArray(bytes), mime, expected_vault: orNull(expectedVault) }),
    preserveWordOriginal: (name, bytes, expectedVault) =>
      call('preserve_word_original', { name, bytes: byteArray(bytes), expected_vault: orNull(expectedVault) }),

    agentPrompt: (sessionId, prompt, docId, choice, referencePaths, conversation, contextDocumentId) =>
      call('agent_prompt', {
        session_id: sessionId,
        prompt,
        doc_id: docId,
        ...(choice ? { profile_name: choice.profileName, model: choice.model } : {}),
        ...ifGiven('reference_paths', referencePaths),
        ...ifGiven('conversation', conversation),
        ...ifGiven('context_document_id', contextDocumentId),
      }),
    agentCancel: (sessionId) => call('agent_cancel', { session_id: sessionId }),
    getDefaultProfile: () => call('get_default_profile'),
    listProfiles: () => call('list_profiles'),
    upsertProfile: (profile) => call('upsert_profile', { ...profile }),
    deleteProfile: (name) => call('delete_profile', { name }),
    setDefaultProfile: (name) => call('set_default_profile', { name }),
    setApiKey: (provider, key) => call('set_api_key', { provider, key }),
    deleteApiKey: (provider) => call('delete_api_key', { provider }),
    listProviderModels: (provider) => call('list_provider_models', { provider }),
    providerStatus: () => call('provider_status'),
    authStart: (provider, projectId) => call('auth_start', { provider, ...unlessUndefined('projectId', projectId) }),
    authRespond: (value) => call('auth_respond', { value }),
    authCancel: () => call('auth_cancel'),
    signOut: (provider) => call('sign_out', { provider }),
    openExternal: (url) => call('open_external', { url }),
    listAddons: () => call('list_addons'),
    openAddonsFolder: (kind) => call('open_addons_folder', { kind }),

    brandLoomRead: (documentId) => call('brand_loom_read', { document_id: documentId }),
    brandLoomSet: (documentId, enabled) => call('brand_loom_set', { document_id: documentId, enabled }),
    companyWorkflowRead: (documentId) => call('company_workflow_read', { document_id: documentId }),
    companyWorkflowSet: (documentId, siteId) =>
      call('company_workflow_set', { document_id: documentId, site_id: siteId }),

    orvaneStatus: () => call('orvane_status'),
    orvaneConnect: () => call('orvane_connect'),
    orvaneCancel: () => call('orvane_cancel'),
    orvaneDisconnect: () => call('orvane_disconnect'),
    orvaneSites: (cursor) => call('orvane_sites', { cursor }),
    orvanePages: (siteId, cursor) => call('orvane_pages', { siteId, cursor }),
    orvanePage: (siteId, pageId) => call('orvane_page', { siteId, pageId }),
    orvaneContext: (siteId) => call('orvane_context', { siteId }),
    orvaneAudit: (siteId) => call('orvane_audit', { siteId }),

    websiteFetch: (url) => call('website_fetch', { url }),
    websiteAssetFetch: (url) => call('website_asset_fetch', { url }),
    websiteSave: (page, expectedRevision, expectedVault, unchanged) =>
      call('website_save', { page, expectedRevision, expectedVault, ...(unchanged?.length ? { unchanged } : {}) }),
    websiteList: () => call('website_list'),
    websiteRead: (id) => call('website_read', { id }),

    publishingCapabilities: () => call('publishing_capabilities'),
    publishingEnableDelivery: () => call('publishing_enable_delivery'),
    publishingTarget: pass('publishing_target'),
    publishingBinding: pass('publishing_binding'),
    publishingResumePending: pass('publishing_resume_pending'),
    publishingCreateDraft: pass('publishing_create_draft'),
    publishingUploadAsset: pass('publishing_upload_asset'),
    publishingRevise: pass('publishing_revise'),
    publishingReadDraft: pass('publishing_read_draft'),
    publishingPreparePreview: pass('publishing_prepare_preview'),
    publishingReadPreview: pass('publishing_read_preview'),
    publishingPreviewPackage: pass('publishing_preview_package'),
    publishingSubmit: pass('publishing_submit'),
    publishingDecide: pass('publishing_decide'),
    publishingStart: pass('publishing_start'),
    publishingOperation: pass('publishing_operation'),
    publishingCancel: pass('publishing_cancel'),
    publishingReconcile: pass('publishing_reconcile'),
    publishingRecoveryRevision: pass('publishing_recovery_revision'),
    publishingRestore: pass('publishing_restore'),
    publishingFollowUp: pass('publishing_follow_up'),

    onBeforeClose: async (handler) => {
      const unlisten = await shell.listen('quillo://before-close', () => handler());
      try {
        await shell.invoke('close_guard_ready', {});
      } catch (error) {
        unlisten();
        throw error;
      }
      return unlisten;
    },
    confirmClose: () => call('confirm_close'),
    onVaultChanged: (handler) => subscribe<{ id: string }>('vault:changed', (p) => handler(p.id)),
    onVaultRemoved: (handler) => subscribe<{ id: string }>('vault:removed', (p) => handler(p.id)),
    onAgentStream: (handler) => subscribe<StreamEvent>('agent:stream', handler),
    onWordAction: (handler) => subscribe('word:action', handler),
    onDocumentAction: (handler) => subscribe('document:action', handler),
  };
}
