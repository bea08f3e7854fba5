import { describe, expect, it } from 'vitest';
import type { OrvaneConnectionStatus } from '../backend/types';
import { CONNECTED, publishingSetup, SITE } from '../testing/publishing';
import { until } from '../testing/until';
import { SITES_REPEATED } from './texts';

describe('publishing access', () => {
  it('stops waiting for the connection when it is cancelled', async () => {
    const authorizing: OrvaneConnectionStatus = { kind: 'authorizing', origin: 'o', stage: 'browser' };
    const { t, controller } = publishingSetup({ publishingEnableDelivery: async () => authorizing });
    t.queue('orvaneStatus', { reply: { kind: 'disconnected', origin: 'o' } });
    const statuses = t.defer('orvaneStatus');
    const continuing = controller.access.continueWithOrvane();
    await until(() => statuses.calls.length === 1);
    expect(controller.state.busy).toBe('Waiting for Orvane permission…');
    await controller.access.cancelConnection();
    expect(t.callsOf('orvaneCancel')).toHaveLength(1);
    statuses.calls[0]!.resolve(CONNECTED);
    await continuing;
    expect(controller.state).toMatchObject({ busy: null, error: null, connectionStatus: { kind: 'disconnected' } });
    expect(t.callsOf('publishingCapabilities')).toHaveLength(0);
  });

  it('fails a connection that ends other than connected with its error', async () => {
    const { controller } = publishingSetup({
      orvaneStatus: async () => ({ kind: 'failed', origin: 'o', error: 'Orvane refused the sign-in.' }),
    });
    await controller.access.continueWithOrvane();
    expect(controller.state.error).toBe('Orvane refused the sign-in.');
  });

  it('fails a website list whose cursor repeats', async () => {
    const { controller } = publishingSetup({ orvaneSites: async () => ({ sites: [SITE], next_cursor: 'again' }) });
    await controller.access.load();
    expect(controller.state).toMatchObject({ error: SITES_REPEATED, initialized: false });
  });

  it('shows the keyring text for an unavailable keychain', async () => {
    const { t, controller } = publishingSetup();
    t.failing.publishingCapabilities = { code: 'KEYCHAIN', message: 'Orvane Keychain unavailable (-25308)' };
    await controller.access.load();
    expect(controller.state.error).toBe(
      'The keyring could not open your saved Orvane connection. Try again and allow Quillo to access it if the keyring asks. Your local article is unchanged.',
    );
  });
});
