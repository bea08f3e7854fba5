// The in-memory vault: documents, the unsaved-buffer journal, search, the agent's edit
// proposals and the state values, all lost on reload.
import { NAME_TAKEN, SAVE_CONFLICT } from '../areas/documents';
import type { Backend, DocDto, HitDto, ProposalDto, ProposalStatus } from '../types';
import type { Events } from './events';
import { countOccurrences, digest, fail, isDocId, isHiddenDoc, isStateKey, later, titleOf } from './rules';

export const SAMPLE_DOC_ID = 'welcome.md';
export const SAMPLE_DOC_TEXT = '# Welcome\n\nFake vault.\n';

interface Proposal {
  id: number;
  doc_id: string;
  base_hash: string;
  old_text: string;
  new_text: string;
  status: ProposalStatus;
}

export interface ProposalRequest {
  doc_id: string;
  old_text: string;
  new_text: string;
}

type VaultOperations = Pick<
  Backend,
  | 'openVault'
  | 'readDoc'
  | 'writeDoc'
  | 'journalDoc'
  | 'discardJournal'
  | 'recoverJournal'
  | 'search'
  | 'listProposals'
  | 'applyProposal'
  | 'rejectProposal'
  | 'stateRead'
  | 'stateWrite'
  | 'claimCanvasOwnership'
>;

function docDto(id: string, raw: string): DocDto {
  return { id, front_matter: null, body: raw, raw, hash: digest(raw) };
}

function checkDocId(id: string): void {
  if (!isDocId(id)) fail(`invalid doc id: ${id}`);
}

function checkStateKey(key: string): void {
  if (!isStateKey(key)) fail(`invalid state key: ${key}`);
}

function proposalDto({ id, doc_id, old_text, new_text, status }: Proposal): ProposalDto {
  return { id, doc_id, old_text, new_text, status };
}

export class OfflineVault {
  readonly #docs = new Map<string, string>([[SAMPLE_DOC_ID, SAMPLE_DOC_TEXT]]);
  // Unsaved buffers by document id, each with the hash of the text it was based on.
  readonly #journal = new Map<string, { buffer: string; base: string }>();
  readonly #proposals = new Map<number, Proposal>();
  #nextProposal = 0;
  readonly #state = new Map<string, string>();
  // Canvas slug to owning document, per vault folder.
  readonly #canvasOwners = new Map<string, Map<string, string>>();
  #path: string | null = null;
  readonly #events: Events;

  constructor(events: Events) {
    this.#events = events;
  }

  // The folder last opened, as it was given.
  get path(): string | null {
    return this.#path;
  }

  readRaw(id: string): string | undefined {
    return this.#docs.get(id);
  }

  // A write that leaves the journal as it is: another program's, say.
  writeRaw(id: string, raw: string): void {
    this.#docs.set(id, raw);
  }

  stateGet(key: string): string | undefined {
    return this.#state.get(key);
  }

  stateSet(key: string, value: string): void {
    this.#state.set(key, value);
  }

  dumpState(): Record<string, string> {
    return Object.fromEntries(this.#state);
  }

  // A proposal of the scripted agent: kept only for an existing document, when no pending
  // proposal holds the same three texts, and when a non-empty old text occurs exactly once.
  // Answers the new or matching pending proposal, or null when none was kept.
  propose(request: ProposalRequest): ProposalDto | null {
    const { doc_id, old_text, new_text } = request;
    const raw = this.#docs.get(doc_id);
    if (raw === undefined) return null;
    for (const p of this.#proposals.values()) {
      if (p.status === 'pending' && p.doc_id === doc_id && p.old_text === old_text && p.new_text === new_text) {
        return proposalDto(p);
      }
    }
    if (old_text !== '' && countOccurrences(raw, old_text) !== 1) return null;
    const id = this.#nextProposal++;
    const proposal: Proposal = { id, doc_id, base_hash: digest(raw), old_text, new_text, status: 'pending' };
    this.#proposals.set(id, proposal);
    return proposalDto(proposal);
  }

  #pendingProposal(id: number): Proposal {
    const proposal = this.#proposals.get(id);
    if (!proposal) fail('unknown proposal');
    if (proposal.status !== 'pending') fail('proposal is not pending');
    return proposal;
  }

  readonly operations: VaultOperations = {
    openVault: async (path) => {
      this.#path = path;
      return [...this.#docs]
        .filter(([id]) => !isHiddenDoc(id))
        .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
        .map(([id, raw]) => ({ id, title: titleOf(id, raw) }));
    },
    readDoc: async (id) => {
      checkDocId(id);
      const raw = this.#docs.get(id);
      if (raw === undefined) fail(`document not found: ${id}`);
      return docDto(id, raw);
    },
    writeDoc: async (id, raw, _expectedVault, expectedHash, createOnly) => {
      checkDocId(id);
      const current = this.#docs.get(id);
      if (createOnly && current !== undefined) fail(NAME_TAKEN + id);
      if (expectedHash != null && current !== undefined && digest(current) !== expectedHash) fail(SAVE_CONFLICT);
      this.#docs.set(id, raw);
      this.#journal.delete(id);
      return docDto(id, raw);
    },
    journalDoc: async (id, buffer, base) => {
      checkDocId(id);
      const current = this.#docs.get(id);
      this.#journal.set(id, { buffer, base: base ?? (current === undefined ? '' : digest(current)) });
      return null;
    },
    discardJournal: async (id) => {
      checkDocId(id);
      this.#journal.delete(id);
      return null;
    },
    // Only entries whose text the document lacks are offered.
    recoverJournal: async () =>
      [...this.#journal]
        .filter(([id, { buffer }]) => this.#docs.get(id) !== buffer)
        .map(([id, { buffer, base }]) => ({ id, buffer, base })),
    search: async (query, limit) => {
      const needle = query.toLowerCase();
      const hits: HitDto[] = [];
      for (const [id, raw] of this.#docs) {
        if (hits.length >= limit) break;
        if (!raw.toLowerCase().includes(needle)) continue;
        const line = raw.split('\n').find((l) => l.toLowerCase().includes(needle)) ?? '';
        hits.push({ id, score: 1, snippet: line });
      }
      return hits;
    },
    listProposals: async (docId) => {
      checkDocId(docId);
      return [...this.#proposals.values()]
        .filter((p) => p.doc_id === docId && p.status === 'pending')
        .sort((a, b) => a.id - b.id)
        .map(proposalDto);
    },
    applyProposal: async (id) => {
      const proposal = this.#pendingProposal(id);
      const raw = this.#docs.get(proposal.doc_id);
      if (raw === undefined) fail(`document not found: ${proposal.doc_id}`);
      const { old_text, new_text } = proposal;
      if (digest(raw) !== proposal.base_hash && old_text !== '' && countOccurrences(raw, old_text) !== 1) {
        proposal.status = 'stale';
        fail('old_text no longer matches exactly once');
      }
      const at = old_text === '' ? raw.length : raw.indexOf(old_text);
      const next = raw.slice(0, at) + new_text + raw.slice(at + old_text.length);
      this.#docs.set(proposal.doc_id, next);
      this.#journal.delete(proposal.doc_id);
      proposal.status = 'applied';
      // The change is seen like one made outside the editor, after the answer.
      later(() => this.#events.vaultChanged.emit(proposal.doc_id));
      return docDto(proposal.doc_id, next);
    },
    rejectProposal: async (id) => {
      this.#pendingProposal(id).status = 'rejected';
      return null;
    },
    stateRead: async (key) => {
      checkStateKey(key);
      return this.#state.get(key) ?? null;
    },
    stateWrite: async (key, value) => {
      checkStateKey(key);
      this.#state.set(key, value);
      return null;
    },
    // The first document that claims a slug owns it for good; the claims of each vault
    // are kept apart from its state values, as the native ones live outside the vault.
    claimCanvasOwnership: async (canvasSlug, documentId) => {
      const path = this.#path;
      if (path === null) fail('No workspace is open.');
      checkDocId(documentId);
      if (!this.#docs.has(documentId)) fail(`document not found: ${documentId}`);
      const bytes = new TextEncoder().encode(canvasSlug).length;
      if (bytes < 1 || bytes > 512) fail('Invalid canvas identity.');
      let owners = this.#canvasOwners.get(path);
      if (!owners) this.#canvasOwners.set(path, (owners = new Map()));
      const owner = owners.get(canvasSlug);
      if (owner !== undefined && owner !== documentId) {
        fail('This saved canvas has already been assigned to another document. No history was opened.');
      }
      owners.set(canvasSlug, documentId);
      return null;
    },
  };
}
