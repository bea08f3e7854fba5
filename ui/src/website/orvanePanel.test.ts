import { describe, expect, it } from 'vitest';
import type { OrvaneConnectionStatus, OrvanePageSummary } from '../backend/types';
import { emptyWorkspaceState, type OrvaneWorkspaceState } from '../orvane/orvane';
import {
  connectionActions,
  downloadStateText,
  manualSignInUrl,
  pageAction,
  pageMatches,
  progressText,
  statusLine,
} from './orvanePanel';
import type { DownloadResult } from './remote';

const CONNECTION = { connection_id: 'c', user: null, organization: { id: 'o', name: 'Acme' }, scopes: [] };

const state = (status: Partial<OrvaneConnectionStatus>, extra: Partial<OrvaneWorkspaceState> = {}): OrvaneWorkspaceState => ({
  ...emptyWorkspaceState(),
  status: { kind: 'disconnected', origin: 'https://o.test', ...status },
  ...extra,
});

const site = { id: 's', name: 'Shop', url: 'https://shop.test', capabilities: null };

describe('the connection texts', () => {
  it.each([
    ['not connected', state({}), null, 'Not connected', ['connect']],
    ['offline', state({}, { offline: true, busy: true }), 'Updating Orvane connection…', 'Offline · local drafts available', ['connect']],
    [
      'waiting for the browser',
      state({ kind: 'authorizing', stage: 'browser', authorization_url: 'https://o.test/a' }),
      'Waiting for browser sign-in…',
      'Waiting for browser sign-in…',
      ['cancel'],
    ],
    [
      'exchanging the code',
      state({ kind: 'authorizing', stage: 'token_exchange' }),
      'Completing secure sign-in…',
      'Completing secure sign-in…',
      ['cancel'],
    ],
    ['loading the workspace', state({ kind: 'connected', connection: CONNECTION }, { busy: true }), 'Loading workspace…', 'Loading workspace…', ['refresh', 'disconnect']],
    [
      'connected',
      state({ kind: 'connected', connection: CONNECTION }, { sites: [site] }),
      null,
      'Connected · Acme',
      ['refresh', 'disconnect'],
    ],
    ['expired', state({ kind: 'expired' }), null, 'Connection expired · reconnect to browse', ['reconnect']],
    ['failed', state({ kind: 'failed', error: 'no' }), null, 'Connection failed', ['reconnect']],
  ])('%s', (_, s, progress, line, actions) => {
    expect(progressText(s)).toBe(progress);
    expect(statusLine(s)).toBe(line);
    expect(connectionActions(s)).toEqual(actions);
  });

  it('offers the sign-in address to copy only at the browser stage', () => {
    expect(manualSignInUrl(state({ kind: 'authorizing', stage: 'browser', authorization_url: 'https://o.test/a' }))).toBe(
      'https://o.test/a',
    );
    expect(manualSignInUrl(state({ kind: 'authorizing', stage: 'token_exchange', authorization_url: 'https://o.test/a' }))).toBeNull();
    expect(manualSignInUrl(state({ kind: 'failed', authorization_url: 'https://o.test/a' }))).toBeNull();
  });
});

describe('page rows', () => {
  const page = (extra: Partial<OrvanePageSummary> = {}): OrvanePageSummary => ({
    id: 'p',
    title: 'Pricing',
    url: 'https://shop.test/PRICES',
    status: 'ready',
    can_import_url: false,
    ...extra,
  });
  const result = (status: DownloadResult['status'], extra: Partial<DownloadResult> = {}): DownloadResult => ({
    pageId: 'p',
    title: 'Pricing',
    status,
    localId: null,
    error: null,
    ...extra,
  });

  it('shows the download state and the one action of each row', () => {
    expect(downloadStateText(result('existing', { localId: 'l' }))).toBe('Already on this computer');
    expect(pageAction(page(), result('existing', { localId: 'l' }))).toEqual({
      kind: 'open-local',
      label: 'Open downloaded',
      localId: 'l',
    });
    expect(downloadStateText(result('failed', { error: 'Gone' }))).toBe('Download failed · Gone');
    expect(downloadStateText(result('failed'))).toBe('Download failed · Please retry.');
    expect(pageAction(page(), result('failed'))?.label).toBe('Retry download');
    expect(pageAction(page(), undefined)?.label).toBe('Open Pricing');
    expect(pageAction(page({ title: '', status: 'unavailable', can_import_url: true }), undefined)?.label).toBe(
      'Open https://shop.test/PRICES',
    );
    expect(pageAction(page({ status: 'unsupported' }), undefined)).toBeNull();
  });

  it('matches the search in title or URL, case-insensitively', () => {
    expect(['pric', 'prices', ' SHOP.test ', ''].map((q) => pageMatches(page(), q))).toEqual([true, true, true, true]);
    expect(pageMatches(page(), 'about')).toBe(false);
  });
});
