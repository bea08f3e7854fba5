// The agent's proposed edits of a document.
import type { DocDto } from './documents';

export type ProposalStatus = 'pending' | 'applied' | 'rejected' | 'stale';

export interface ProposalDto {
  id: number;
  doc_id: string;
  old_text: string;
  new_text: string;
  status: ProposalStatus;
}

export interface ProposalBackend {
  listProposals(docId: string): Promise<ProposalDto[]>;
  applyProposal(id: number): Promise<DocDto>;
  rejectProposal(id: number): Promise<null>;
}
