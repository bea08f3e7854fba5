// What the rest of the front end uses of document sessions, the vault store and saving.
export {
  AUTOSAVE_DELAY_MS,
  AUTOSAVE_INTERVAL_MS,
  DocumentSession,
  JOURNAL_DELAY_MS,
  JOURNAL_INTERVAL_MS,
  type SessionBackend,
  type SessionState,
} from './DocumentSession';
export { FOLDER_CHANGED, NO_VAULT_OPEN, VaultStore, nameOfTitle, starterText, type VaultBackend, type VaultState } from './VaultStore';
export {
  CLOSE_CONFLICT,
  CLOSE_DOCUMENT_CHANGED,
  CLOSE_STILL_SAVING,
  DocumentController,
  type ControllerBackend,
  FILE_ACTION_RUNNING,
  type DocumentControllerOptions,
  type DocumentControllerState,
  type FlushableEditor,
  type OpenOutcome,
} from './DocumentController';
export { saveInBackgroundOn } from './backgroundSave';
export { countWords, footerText, readingMinutes } from './wordCount';
export { DocumentAlerts, NoticeAlert } from './DocumentAlerts';
export { SaveIndicator, saveLabel, saveStatus, type SaveStatus } from './SaveIndicator';
export { StatusFooter } from './StatusFooter';
export {
  leftAlone,
  ONE_LEFT_ALONE,
  ProposalReviewStore,
  type ProposalFlush,
  type ProposalReviewState,
  type ReviewBackend,
} from './ProposalReviewStore';
export { ACCEPT_EDIT, firstProposalAt, NO_LONGER_APPLIES, proposalDecorations, proposalMarks, REJECT_EDIT, type ProposalMarksSource } from './proposalMarks';
