// Website pages: fetching a page and its assets, and the local page workspace.
import type { OrvaneBrandContext } from './orvane';

// A `source_path` is the list of element-child indexes from the body element down to
// the element, in the page's structural source.
export interface WebsiteTarget {
  id: string;
  tag: string;
  source_path: number[];
  original_text: string;
  original_html: string;
}

export interface WebsiteSuggestion {
  id: string;
  page_id: string;
  skill: string;
  target_id: string;
  source_hash: string;
  base_revision: number;
  old_text: string;
  new_text: string;
  reason: string;
  status: string;
}

export interface WebsiteDesignPackage {
  version: 1;
  captured_at: number;
  assets: { url: string; mime_type: string; data_url: string }[];
  stylesheets: { url: string; css: string }[];
  warnings: string[];
}

export interface WebsiteSectionFrame {
  frame_id: string;
  page_id: string;
  source_hash: string;
  base_revision: number;
  source_path: number[];
  source_html: string;
  label: string;
}

export interface WebsitePage {
  schema_version: 1;
  id: string;
  url: string;
  title: string;
  doc_id: string;
  original_html: string;
  source_hash: string;
  draft_source_html?: string;
  draft_html: string;
  draft_revision: number;
  targets: WebsiteTarget[];
  suggestions: WebsiteSuggestion[];
  frames: { content?: string; 'seo-geo'?: string };
  warnings: string[];
  created_at: number;
  updated_at: number;
  design?: WebsiteDesignPackage;
  remote?: {
    origin: string;
    connection_id: string;
    organization_id: string;
    site_id: string;
    page_id: string;
    source_revision: string;
  };
  brand_context?: OrvaneBrandContext;
  section_frames?: WebsiteSectionFrame[];
  section_undo?: { before_source_html: string; applied_revision: number };
}

export interface WebsiteSummary {
  id: string;
  url: string;
  title: string;
  doc_id: string;
  draft_revision: number;
  updated_at: number;
}

export interface WebsiteFetch {
  url: string;
  html: string;
  fetched_at: number;
}

export interface WebsiteAssetFetch {
  url: string;
  mime_type: string;
  data_base64: string;
}

// The members of a page that a save sends when it names the others as `unchanged`.
export type WebsitePageChanges = Partial<WebsitePage> & Pick<WebsitePage, 'id'>;

export interface WebsiteBackend {
  websiteFetch(url: string): Promise<WebsiteFetch>;
  websiteAssetFetch(url: string): Promise<WebsiteAssetFetch>;
  // With `unchanged` (the names of members the page has not changed since the record it
  // last saved or read, at `expectedRevision`), `page` holds only the other members: the
  // back end takes those named from the record as stored, and its answer leaves out the
  // ones the save kept as they were.
  websiteSave(
    page: WebsitePage | WebsitePageChanges,
    expectedRevision: number | null,
    expectedVault?: string | null,
    unchanged?: readonly (keyof WebsitePage)[],
  ): Promise<WebsitePage>;
  websiteList(): Promise<WebsiteSummary[]>;
  websiteRead(id: string): Promise<WebsitePage>;
}
