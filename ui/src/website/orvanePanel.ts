// What the Orvane panel shows of the connection and of the chosen site's pages: the
// progress and status texts, the buttons the connection offers, each page's download
// state and action, and the page search. Pure functions of the stores' states.
import type { OrvanePageSummary } from '../backend/types';
import { platformText } from '../lib/platformWords';
import type { OrvaneWorkspaceState } from '../orvane/orvane';
import type { DownloadResult } from './remote';

export const STATUS_OFFLINE = 'Offline · local drafts available';
export const LOADING_WORKSPACE = 'Loading workspace…';
export const DOWNLOAD_UNFINISHED = 'The download could not finish. Retry the pages marked as failed.';
export const NOT_DOWNLOADABLE = 'This page source is not available for download.';
export const pagesIntro = (): string =>
  platformText(
    'Download one or several pages to edit on this Mac. Existing local edits are kept; a changed cloud revision becomes a new snapshot.',
  );

// Connected with a connection record.
const isConnected = (s: OrvaneWorkspaceState): boolean => s.status.kind === 'connected' && !!s.status.connection;
const loadingWorkspace = (s: OrvaneWorkspaceState): boolean => isConnected(s) && s.busy && s.sites.length === 0;

function stageText(s: OrvaneWorkspaceState): string {
  if (s.status.stage === 'token_exchange') return 'Completing secure sign-in…';
  if (s.status.stage === 'workspace') return LOADING_WORKSPACE;
  return 'Waiting for browser sign-in…';
}

// The progress mark's text beside the heading, or null when nothing runs.
export function progressText(s: OrvaneWorkspaceState): string | null {
  const authorizing = s.status.kind === 'authorizing';
  if (!s.busy && !authorizing) return null;
  if (authorizing) return stageText(s);
  if (loadingWorkspace(s)) return LOADING_WORKSPACE;
  return 'Updating Orvane connection…';
}

export function statusLine(s: OrvaneWorkspaceState): string {
  if (s.offline) return STATUS_OFFLINE;
  switch (s.status.kind) {
    case 'authorizing':
      return stageText(s);
    case 'connected':
      if (loadingWorkspace(s)) return LOADING_WORKSPACE;
      return s.status.connection ? `Connected · ${s.status.connection.organization.name}` : 'Not connected';
    case 'expired':
      return 'Connection expired · reconnect to browse';
    case 'failed':
      return 'Connection failed';
    default:
      return 'Not connected';
  }
}

export type ConnectionAction = 'cancel' | 'refresh' | 'disconnect' | 'connect' | 'reconnect';

export const ACTION_LABELS: Record<ConnectionAction, string> = {
  cancel: 'Cancel connection',
  refresh: 'Refresh connection',
  disconnect: 'Disconnect',
  connect: 'Connect Orvane',
  reconnect: 'Reconnect Orvane',
};

export function connectionActions(s: OrvaneWorkspaceState): ConnectionAction[] {
  if (s.status.kind === 'authorizing') return ['cancel'];
  if (isConnected(s)) return ['refresh', 'disconnect'];
  return [s.status.kind === 'disconnected' ? 'connect' : 'reconnect'];
}

// The sign-in address to copy by hand: while the browser step of a sign-in runs.
export function manualSignInUrl(s: OrvaneWorkspaceState): string | null {
  const { status } = s;
  if (status.kind !== 'authorizing' || (status.stage !== undefined && status.stage !== 'browser')) return null;
  return status.authorization_url || null;
}

// ---- Pages ----

export const downloadable = (page: OrvanePageSummary): boolean => page.status === 'ready' || page.can_import_url;

export function pageMatches(page: OrvanePageSummary, search: string): boolean {
  const query = search.trim().toLowerCase();
  return query === '' || page.title.toLowerCase().includes(query) || page.url.toLowerCase().includes(query);
}

export function downloadStateText(result: DownloadResult | undefined): string | null {
  switch (result?.status) {
    case 'queued':
      return 'Queued';
    case 'downloading':
      return 'Downloading…';
    case 'downloaded':
      return 'Downloaded';
    case 'existing':
      return platformText('Already on this Mac');
    case 'failed':
      return `Download failed · ${result.error || 'Please retry.'}`;
    default:
      return null;
  }
}

export type PageAction =
  | { kind: 'open-local'; label: 'Open downloaded'; localId: string }
  | { kind: 'retry'; label: 'Retry download' }
  | { kind: 'open-remote'; label: string };

// The one action of a page row, or null for a page that cannot be downloaded.
export function pageAction(page: OrvanePageSummary, result: DownloadResult | undefined): PageAction | null {
  if ((result?.status === 'downloaded' || result?.status === 'existing') && result.localId) {
    return { kind: 'open-local', label: 'Open downloaded', localId: result.localId };
  }
  if (result?.status === 'failed') return { kind: 'retry', label: 'Retry download' };
  if (!downloadable(page)) return null;
  return { kind: 'open-remote', label: `Open ${page.title || page.url}` };
}

export const selectionText = (count: number): string => `${count} ${count === 1 ? 'page' : 'pages'} selected`;
export const downloadButtonText = (count: number): string =>
  count > 0 ? `Download selected (${count})` : 'Download selected';
