// What the publishing panel shows, worked out from the controller's state.
import type { ArticleTarget } from '../backend/types';
import { isTerminal, type DraftAction, type DraftRecord, type DraftRevision, type OperationRecord } from './records';

// Whether the service's origin names no service at all (a build without one): its host
// lies in the reserved ".invalid" domain, which never resolves, so trying again cannot help.
export function namesNoService(origin: string | undefined): boolean {
  if (!origin) return false;
  let host: string;
  try {
    host = new URL(origin).hostname;
  } catch {
    return false;
  }
  return host === 'invalid' || host.endsWith('.invalid');
}

// The action of the revision an operation publishes: its entry in the draft's history,
// else the current draft's intent.
export function operationAction(operation: OperationRecord, record: DraftRecord | null, draft: DraftRevision | null): DraftAction {
  const entry = record?.history?.find((revision) => revision.revision_id === operation.revision_id);
  return entry?.intent?.action ?? draft?.intent?.action ?? 'publish';
}

// What the publication status says of the checks: "checking" only while a step runs
// that has not paused its polling; "paused" whenever an unfinished operation is not being
// checked (the polling paused, stopped by a failure, or never started), or "none".
export function operationChecks(operation: OperationRecord, running: boolean, pollingPaused: boolean): 'checking' | 'paused' | 'none' {
  if (isTerminal(operation)) return pollingPaused ? 'paused' : 'none';
  return running && !pollingPaused ? 'checking' : 'paused';
}

export function statusHeading(operation: OperationRecord, action: DraftAction): string {
  if (operation.state === 'verified') {
    return action === 'unpublish' ? 'Unpublished and verified' : action === 'restore_previous' ? 'Restored and verified' : 'Published and verified';
  }
  if (operation.cms_committed) return 'WordPress accepted this change';
  switch (operation.state) {
    case 'conflict':
      return 'The website changed since your preview';
    case 'cancelled':
      return 'Publication cancelled';
    case 'failed':
      return 'Publication needs attention';
    default:
      return 'Publication in progress';
  }
}

// The main button once publishing is allowed, by what the draft's revision does.
export function publishLabel(draft: DraftRevision | null): string {
  const action = draft?.intent?.action;
  return action === 'unpublish' ? 'Confirm unpublish' : action === 'restore_previous' ? 'Restore approved version' : 'Publish article';
}

// Who may review: the target's reviewers, without the user when someone else must.
export function reviewerChoices(target: ArticleTarget, actorId: string | undefined): ArticleTarget['reviewers'] {
  return target.separate_reviewer_required ? target.reviewers.filter((reviewer) => reviewer.id !== actorId) : target.reviewers;
}

// A follow-up measurement as the user reads it.
export function evidenceText({ metric, value }: { metric: string; value: unknown }): string {
  const shown = value === null || value === undefined || value === '' ? 'Not available' : String(value);
  return `${metric.replace(/_/g, ' ')}: ${shown}`;
}

export const errorCodeText = (code: string) => code.toLowerCase().replace(/_/g, ' ');

// A date in the user's locale, or the text as it came when it does not parse.
export function localDate(iso: string, locale?: string): string {
  const time = Date.parse(iso);
  return Number.isNaN(time) ? iso : new Intl.DateTimeFormat(locale, { dateStyle: 'medium' }).format(time);
}

// The preview frame's size: 1440 px wide (390 for mobile), scaled down to fit the
// container, and tall enough to fill it.
export function frameGeometry(mobile: boolean, containerWidth: number, containerHeight: number) {
  const width = mobile ? 390 : 1440;
  const scale = Math.min(1, Math.max(1, containerWidth) / width);
  return { width, scale, height: Math.max(420, containerHeight) / scale };
}
