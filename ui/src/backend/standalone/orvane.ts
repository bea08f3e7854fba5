// The Orvane service as the in-memory back end shows it: never connected.
// To be filled in: every operation below still answers NOT_AVAILABLE_YET.
import type { Backend } from '../types';
import { notYet } from './rules';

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

export class OfflineOrvane {
  readonly operations: OrvaneOperations = {
    orvaneStatus: notYet,
    orvaneConnect: notYet,
    orvaneCancel: notYet,
    orvaneDisconnect: notYet,
    orvaneSites: notYet,
    orvanePages: notYet,
    orvanePage: notYet,
    orvaneContext: notYet,
    orvaneAudit: notYet,
  };
}
