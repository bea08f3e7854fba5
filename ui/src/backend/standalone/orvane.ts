// The Orvane service as the in-memory back end shows it: never connected, so every
// list and read fails as offline and a connection attempt fails at once.
import type { Backend, OrvaneConnectionStatus } from '../types';
import { fail } from './rules';

// The service the native app signs in to, shown in the connection status.
export const ORVANE_ORIGIN = 'https://app.orvane.com';

export const ORVANE_OFFLINE = 'Orvane is offline. Local drafts remain available.';
export const ORVANE_NEEDS_NATIVE = 'Orvane connection requires the native app. Local drafts remain available.';

export type OrvaneOperations = Pick<
  Backend,
  | 'orvaneStatus'
  | 'orvaneConnect'
  | 'orvaneCancel'
  | 'orvaneDisconnect'
  | 'orvaneSites'
  | 'orvanePages'
  | 'orvanePage'
  | 'orvaneContext'
  | 'orvaneAudit'
>;

const disconnected = (): OrvaneConnectionStatus => ({ kind: 'disconnected', origin: ORVANE_ORIGIN });
const offline = async (): Promise<never> => fail(ORVANE_OFFLINE);

export class OfflineOrvane {
  readonly operations: OrvaneOperations = {
    orvaneStatus: async () => disconnected(),
    orvaneConnect: async () => ({ kind: 'failed', origin: ORVANE_ORIGIN, error: ORVANE_NEEDS_NATIVE }),
    orvaneCancel: async () => disconnected(),
    orvaneDisconnect: async () => disconnected(),
    orvaneSites: offline,
    orvanePages: offline,
    orvanePage: offline,
    orvaneContext: offline,
    orvaneAudit: offline,
  };
}
