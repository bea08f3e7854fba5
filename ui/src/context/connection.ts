// What the frame works out each time the document context opens: the Orvane connection
// (asked again on every opening), its organization, whether the document's saved Brand
// Loom preference is in force, and the one error the panel shows.
import type { Backend, BrandLoomPreference, OrvaneConnectionStatus } from '../backend/types';
import { Store } from '../lib/store';

export type ConnectionBackend = Pick<Backend, 'orvaneStatus'>;

export const CONNECTION_NOT_CHECKED = 'Could not check the Orvane connection. Reopen context to try again.';
export const BRAND_LOOM_OF_OTHER_ORGANIZATION =
  'This document was linked to another organization. Select the checkbox to use your current organization.';

export interface ConnectionState {
  checking: boolean;
  status: OrvaneConnectionStatus | null;
  error: string | null;
}

export class ConnectionCheck extends Store<ConnectionState> {
  readonly #backend: ConnectionBackend;
  #generation = 0;

  constructor(backend: ConnectionBackend) {
    super({ checking: false, status: null, error: null });
    this.#backend = backend;
  }

  // Asks for the connection; an older check's answer is dropped.
  async check(): Promise<void> {
    const generation = ++this.#generation;
    this.setState({ checking: true, status: null, error: null });
    try {
      const status = await this.#backend.orvaneStatus();
      if (generation === this.#generation) this.setState({ checking: false, status, error: null });
    } catch {
      if (generation === this.#generation) this.setState({ checking: false, status: null, error: CONNECTION_NOT_CHECKED });
    }
  }

  dispose(): void {
    this.#generation++;
  }
}

export interface Organization {
  id: string;
  name: string;
}

// What the panel shows of the store's Brand Loom preference and the connection.
export interface ContextView {
  connected: boolean;
  checking: boolean;
  organization: Organization | null;
  brandLoomEnabled: boolean;
  // A Brand Loom preference is saved for the document (of any organization).
  saved: boolean;
  error: string | null;
}

export interface BrandLoomFacts {
  brandLoom: BrandLoomPreference | null;
  brandLoomError: string | null;
}

export function contextView(store: BrandLoomFacts, connection: ConnectionState): ContextView {
  const connected = connection.status?.kind === 'connected';
  const organization = connection.status?.connection?.organization ?? null;
  const { brandLoom } = store;
  const brandLoomEnabled = organization !== null && brandLoom !== null && brandLoom.organization_id === organization.id;
  const foreign = connected && brandLoom !== null && !brandLoomEnabled;
  return {
    connected,
    checking: connection.checking,
    organization,
    brandLoomEnabled,
    saved: brandLoom !== null,
    error: store.brandLoomError ?? connection.error ?? (foreign ? BRAND_LOOM_OF_OTHER_ORGANIZATION : null),
  };
}
