// The Orvane service: the connection, its sites and pages, brand context and audits.

export interface OrvaneConnectionStatus {
  kind: 'disconnected' | 'authorizing' | 'connected' | 'expired' | 'failed';
  origin: string;
  stage?: 'browser' | 'token_exchange' | 'workspace';
  connection?: {
    connection_id: string;
    user: unknown;
    organization: { id: string; name: string };
    scopes: string[];
  };
  authorization_url?: string;
  error?: string;
}

export interface OrvaneSite {
  id: string;
  name: string;
  url: string;
  capabilities: unknown;
}

export interface OrvaneSiteList {
  sites: OrvaneSite[];
  next_cursor?: string | null;
}

export interface OrvanePageSummary {
  id: string;
  title: string;
  url: string;
  status: 'ready' | 'unsupported' | 'unavailable';
  can_import_url: boolean;
  reason?: string | null;
}

export interface OrvanePageList {
  pages: OrvanePageSummary[];
  next_cursor?: string | null;
}

export interface OrvaneRemotePage extends OrvanePageSummary {
  site_id: string;
  organization_id: string;
  html?: string;
  fetched_at: number;
  source_revision: string;
  capabilities: unknown;
  warnings: string[];
}

export interface OrvaneBrandContext {
  site_id: string;
  organization_id: string;
  revision: string;
  fetched_at: number;
  items: { id: string; label: string; text: string; source_url?: string | null; updated_at?: string | null }[];
  gaps: string[];
}

export interface OrvaneSiteAudit {
  site_id: string;
  organization_id: string;
  fetched_at: number;
  audit: Record<string, unknown>;
  warnings: string[];
}

export interface OrvaneBackend {
  orvaneStatus(): Promise<OrvaneConnectionStatus>;
  orvaneConnect(): Promise<OrvaneConnectionStatus>;
  orvaneCancel(): Promise<OrvaneConnectionStatus>;
  orvaneDisconnect(): Promise<OrvaneConnectionStatus>;
  orvaneSites(cursor?: string | null): Promise<OrvaneSiteList>;
  orvanePages(siteId: string, cursor?: string | null): Promise<OrvanePageList>;
  orvanePage(siteId: string, pageId: string): Promise<OrvaneRemotePage>;
  orvaneContext(siteId: string): Promise<OrvaneBrandContext>;
  orvaneAudit(siteId: string): Promise<OrvaneSiteAudit>;
}
