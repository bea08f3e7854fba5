// Company context preferences, kept in the in-memory state values under
// `company-workflow/` and `brand-loom/` and the digest of the document id.
// To be filled in: every operation below still answers NOT_AVAILABLE_YET.
import type { Backend } from '../types';
import type { OfflineOrvane } from './orvane';
import { notYet } from './rules';
import type { OfflineVault } from './vault';

export type CompanyOperations = Pick<
  Backend,
  'brandLoomRead' | 'brandLoomSet' | 'companyWorkflowRead' | 'companyWorkflowSet'
>;

export class OfflineCompanyContext {
  // The state values live in the vault; the connection decides what may be enabled.
  constructor(
    readonly vault: OfflineVault,
    readonly orvane: OfflineOrvane,
  ) {}

  readonly operations: CompanyOperations = {
    brandLoomRead: notYet,
    brandLoomSet: notYet,
    companyWorkflowRead: notYet,
    companyWorkflowSet: notYet,
  };
}
