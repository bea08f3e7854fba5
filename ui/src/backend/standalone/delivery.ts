// The offline delivery fixture: one site and target, disconnected at first, with its
// drafts, revisions, previews, reviews, operations and follow-ups kept per context.
// To be filled in: every operation and control below still answers NOT_AVAILABLE_YET.
import type { Backend } from '../types';
import { NOT_AVAILABLE_YET, notYet } from './rules';

export type DeliveryOperations = Pick<
  Backend,
  | 'publishingCapabilities'
  | 'publishingEnableDelivery'
  | 'publishingTarget'
  | 'publishingBinding'
  | 'publishingResumePending'
  | 'publishingCreateDraft'
  | 'publishingUploadAsset'
  | 'publishingRevise'
  | 'publishingReadDraft'
  | 'publishingPreparePreview'
  | 'publishingReadPreview'
  | 'publishingPreviewPackage'
  | 'publishingSubmit'
  | 'publishingDecide'
  | 'publishingStart'
  | 'publishingOperation'
  | 'publishingCancel'
  | 'publishingReconcile'
  | 'publishingRecoveryRevision'
  | 'publishingRestore'
  | 'publishingFollowUp'
>;

// Driving the fixture from tests.
export interface DeliveryFixtureControl {
  connect(): void;
  disconnect(): void;
  // The actor the fixture acts as.
  actor(id: string): void;
  // A fault injected into later calls; null removes it.
  fault(name: string | null): void;
  // How often each operation was called.
  counts(): Record<string, number>;
}

const notYetNow = (): never => {
  throw new Error(NOT_AVAILABLE_YET);
};

export class DeliveryFixture {
  readonly control: DeliveryFixtureControl = {
    connect: notYetNow,
    disconnect: notYetNow,
    actor: notYetNow,
    fault: notYetNow,
    counts: notYetNow,
  };

  readonly operations: DeliveryOperations = {
    publishingCapabilities: notYet,
    publishingEnableDelivery: notYet,
    publishingTarget: notYet,
    publishingBinding: notYet,
    publishingResumePending: notYet,
    publishingCreateDraft: notYet,
    publishingUploadAsset: notYet,
    publishingRevise: notYet,
    publishingReadDraft: notYet,
    publishingPreparePreview: notYet,
    publishingReadPreview: notYet,
    publishingPreviewPackage: notYet,
    publishingSubmit: notYet,
    publishingDecide: notYet,
    publishingStart: notYet,
    publishingOperation: notYet,
    publishingCancel: notYet,
    publishingReconcile: notYet,
    publishingRecoveryRevision: notYet,
    publishingRestore: notYet,
    publishingFollowUp: notYet,
  };
}
