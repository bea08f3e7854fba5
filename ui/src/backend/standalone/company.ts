// Company context preferences, kept in the in-memory state values under `brand-loom/`
// and `company-workflow/` and the digest of the document id. Turning either on needs an
// Orvane connection, which this platform never has, so only turning them off works;
// that stores null, as the native commands do.
import type { Backend, BrandLoomPreference, WorkflowPreference } from '../types';
import { digest, fail } from './rules';
import type { OfflineVault } from './vault';

export type CompanyOperations = Pick<
  Backend,
  'brandLoomRead' | 'brandLoomSet' | 'companyWorkflowRead' | 'companyWorkflowSet'
>;

// One kind of preference: where it is kept and what a bad stored value reads as.
interface PreferenceKind {
  prefix: string;
  unreadable: string;
  foreign: string;
}

const BRAND_LOOM: PreferenceKind = {
  prefix: 'brand-loom',
  unreadable: 'Saved Brand Loom preference is unreadable. Choose it again in Document context.',
  foreign: 'Saved Brand Loom context belongs to another document or is invalid.',
};

const WORKFLOW: PreferenceKind = {
  prefix: 'company-workflow',
  unreadable: 'Choose the company workflow again in Document context.',
  foreign: 'Company workflow is bound to another document.',
};

const BRAND_LOOM_NEEDS_CONNECTION = 'Connect Orvane to enable company context.';
const WORKFLOW_NEEDS_CONNECTION = 'Connect Orvane before selecting a company workflow.';

export class OfflineCompanyContext {
  readonly #vault: OfflineVault;

  // The preferences are state values of the vault.
  constructor(vault: OfflineVault) {
    this.#vault = vault;
  }

  // The stored preference of the document, or null when none or null is stored. A value
  // that is no record, or the record of another document (whose id shares the digest),
  // is refused.
  #read<T extends { document_id: string }>(kind: PreferenceKind, documentId: string): T | null {
    const text = this.#vault.stateGet(`${kind.prefix}/${digest(documentId)}`);
    if (text === undefined) return null;
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      fail(kind.unreadable);
    }
    if (value === null) return null;
    if (typeof value !== 'object' || Array.isArray(value)) fail(kind.unreadable);
    if ((value as T).document_id !== documentId) fail(kind.foreign);
    return value as T;
  }

  #clear(kind: PreferenceKind, documentId: string): null {
    this.#vault.stateSet(`${kind.prefix}/${digest(documentId)}`, 'null');
    return null;
  }

  readonly operations: CompanyOperations = {
    brandLoomRead: async (documentId) => this.#read<BrandLoomPreference>(BRAND_LOOM, documentId),
    brandLoomSet: async (documentId, enabled) => {
      if (enabled) fail(BRAND_LOOM_NEEDS_CONNECTION);
      return this.#clear(BRAND_LOOM, documentId);
    },
    companyWorkflowRead: async (documentId) => this.#read<WorkflowPreference>(WORKFLOW, documentId),
    companyWorkflowSet: async (documentId, siteId) => {
      if (siteId !== undefined && siteId !== null) fail(WORKFLOW_NEEDS_CONNECTION);
      return this.#clear(WORKFLOW, documentId);
    },
  };
}
