// The records the back end sends and the one object every screen talks to it through.
// Field names are the command results' own JSON keys.

// ---- Documents, journal, proposals ----

export interface DocMetaDto {
  id: string;
  title: string;
}

export interface DocDto {
  id: string;
  front_matter: unknown;
  body: string;
  raw: string;
  hash: string;
}

export interface HitDto {
  id: string;
  score: number;
  snippet: string;
}

export interface RecoveredDto {
  id: string;
  buffer: string;
}

export type ProposalStatus = 'pending' | 'applied' | 'rejected' | 'stale';

export interface ProposalDto {
  id: number;
  doc_id: string;
  old_text: string;
  new_text: string;
  status: ProposalStatus;
}

// ---- References and files ----

export type ExtractionStatus = 'complete' | 'partial' | 'unreadable';

export interface ReferenceExtraction {
  status: ExtractionStatus;
  original_chars?: number;
  pages_read?: number;
  total_pages?: number;
  reason?: string;
}

export interface Reference {
  path: string;
  name: string;
  mime: string;
  kind: 'image' | 'text';
  bytes: number;
  text_chars: number;
  truncated: boolean;
  extraction?: ReferenceExtraction;
  content_hash?: string;
  added_at: number;
}

export interface TextWindow {
  text: string;
  offset: number;
  next_offset: number | null;
}

export interface WordFile {
  name: string;
  bytes: number[];
}

export interface DocumentLocation {
  folder: string;
  id: string;
  word?: WordFile;
}

// ---- Providers, profiles, agent ----

export type ProviderId = 'anthropic' | 'openai' | 'openai-codex' | 'google' | 'google-gemini-cli';
export type AuthMethod = 'api_key' | 'oauth';

export interface ProfileInput {
  name: string;
  provider: string;
  model: string;
  auth: AuthMethod;
}

export interface ProfileDto extends ProfileInput {
  is_default: boolean;
  connected: boolean;
}

export interface ProviderStatusDto {
  provider: string;
  key_present: boolean;
  oauth_connected: boolean;
  account_detail: string | null;
  project_id: string | null;
}

export interface ModelInfoDto {
  id: string;
  name: string;
  context_window: number;
}

export type KeyCheck =
  | { kind: 'connected'; models: number }
  | { kind: 'rejected' | 'unreachable'; detail: string };

// The profile and model a request runs on; neither is sent when no choice is given.
export interface ModelChoice {
  profileName: string;
  model: string;
}

export interface Conversation {
  id: string;
  history: string;
}

export interface StreamEvent {
  session_id: string;
  kind: string;
  data: string;
}

export interface AddonItem {
  id: string;
  name: string;
  description: string;
}

export interface AddonCatalog {
  skills: AddonItem[];
  extensions: AddonItem[];
  errors: { path: string; message: string }[];
  skills_dir: string;
  extensions_dir: string;
}

// ---- Orvane service and company context ----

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

export interface BrandLoomPreference {
  document_id: string;
  organization_id: string;
  organization_name: string;
  revision: string;
}

export interface WorkflowPreference {
  document_id: string;
  organization_id: string;
  organization_name: string;
  site_id: string;
  revision: string;
}

// ---- Website pages ----

export interface WebsiteTarget {
  id: string;
  tag: string;
  source_path: string;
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
  source_path: string;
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

// ---- Article delivery ----

// What the delivery commands (all but enabling delivery) reject with.
export interface DeliveryError {
  code: string;
  message: string;
  retryable: boolean;
  request_id: string | null;
  operation_id: string | null;
}

export interface DeliveryContext {
  expected_vault: string;
  document_id: string;
  document_hash: string;
  site_id: string;
  publish_target_id: string;
}

export interface DeliveryFeature {
  enabled: boolean;
  reason_code: string | null;
}

export interface PublishingCapabilities {
  organization_id: string;
  actor_id: string;
  features: Record<'read' | 'draft' | 'review' | 'publish' | 'restore' | 'follow_up', DeliveryFeature>;
  [more: string]: unknown;
}

export interface ArticleTarget {
  site_id: string;
  organization_id: string;
  publish_target_id: string;
  label: string;
  authors: { id: string; label: string }[];
  templates: { id: string; label: string }[];
  categories: { id: string; label: string }[];
  tags: { id: string; label: string }[];
  reviewers: { id: string; label: string }[];
  preview_supported: boolean;
  guarded_write_supported: boolean;
  separate_reviewer_required: boolean;
}

export interface PublicationBinding {
  draft_id: string | null;
  operation_key: string | null;
  operation_id: string | null;
  last_uploaded_hash: string | null;
  [more: string]: unknown;
}

// Arguments of the delivery commands that act on one document's article.
export interface DeliveryCall {
  context: DeliveryContext;
  request: unknown;
}

// ---- The back end ----

export type Unlisten = () => void;

// Every operation returns a promise that rejects with the command's error value
// unchanged: a text, or a DeliveryError for the delivery commands.
export interface Backend {
  openVault(path: string): Promise<DocMetaDto[]>;
  readDoc(id: string): Promise<DocDto>;
  writeDoc(id: string, raw: string, expectedVault?: string | null): Promise<DocDto>;
  journalDoc(id: string, buffer: string): Promise<null>;
  recoverJournal(): Promise<RecoveredDto[]>;
  search(query: string, limit: number): Promise<HitDto[]>;
  listProposals(docId: string): Promise<ProposalDto[]>;
  applyProposal(id: number): Promise<DocDto>;
  rejectProposal(id: number): Promise<null>;
  stateRead(key: string): Promise<string | null>;
  stateWrite(key: string, value: string): Promise<null>;
  claimCanvasOwnership(canvasSlug: string, documentId: string): Promise<null>;
  readAsset(path: string): Promise<Uint8Array>;
  addReference(
    frameKey: string,
    name: string,
    mime: string,
    bytes: Uint8Array,
    text?: string | null,
    expectedVault?: string | null,
    extraction?: ReferenceExtraction | null,
  ): Promise<Reference>;
  listReferences(frameKey: string, expectedVault?: string | null): Promise<Reference[]>;
  readReference(path: string): Promise<Uint8Array>;
  readReferenceText(
    path: string,
    offset?: number | null,
    limit?: number | null,
    expectedVault?: string | null,
  ): Promise<TextWindow>;
  removeReference(path: string, expectedVault?: string | null): Promise<null>;
  // Absent where there is no native dialog.
  chooseDocument?(create: boolean): Promise<DocumentLocation | null>;
  importWordAsset(bytes: Uint8Array, mime: string, expectedVault?: string | null): Promise<string>;
  preserveWordOriginal(name: string, bytes: Uint8Array, expectedVault?: string | null): Promise<string>;

  agentPrompt(
    sessionId: string,
    prompt: string,
    docId?: string | null,
    choice?: ModelChoice | null,
    referencePaths?: string[] | null,
    conversation?: Conversation | null,
    contextDocumentId?: string | null,
  ): Promise<null>;
  agentCancel(sessionId?: string | null): Promise<null>;
  getDefaultProfile(): Promise<string | null>;
  listProfiles(): Promise<ProfileDto[]>;
  upsertProfile(profile: ProfileInput): Promise<ProfileDto[]>;
  deleteProfile(name: string): Promise<ProfileDto[]>;
  setDefaultProfile(name: string): Promise<null>;
  setApiKey(provider: string, key: string): Promise<KeyCheck>;
  deleteApiKey(provider: string): Promise<null>;
  listProviderModels(provider: string): Promise<ModelInfoDto[]>;
  providerStatus(): Promise<ProviderStatusDto[]>;
  authStart(provider: string, projectId?: string | null): Promise<null>;
  authRespond(value: string): Promise<null>;
  authCancel(): Promise<null>;
  signOut(provider: string): Promise<null>;
  openExternal(url: string): Promise<null>;
  listAddons(): Promise<AddonCatalog>;
  openAddonsFolder(kind: string): Promise<null>;

  brandLoomRead(documentId: string): Promise<BrandLoomPreference | null>;
  brandLoomSet(documentId: string, enabled: boolean): Promise<BrandLoomPreference | null>;
  companyWorkflowRead(documentId: string): Promise<WorkflowPreference | null>;
  companyWorkflowSet(documentId: string, siteId?: string | null): Promise<WorkflowPreference | null>;

  orvaneStatus(): Promise<OrvaneConnectionStatus>;
  orvaneConnect(): Promise<OrvaneConnectionStatus>;
  orvaneCancel(): Promise<OrvaneConnectionStatus>;
  orvaneDisconnect(): Promise<OrvaneConnectionStatus>;
  orvaneSites(cursor?: string | null): Promise<OrvaneSiteList>;
  orvanePages(siteId: string, cursor?: string | null): Promise<OrvanePageList>;
  orvanePage(siteId: string, pageId: string): Promise<OrvaneRemotePage>;
  orvaneContext(siteId: string): Promise<OrvaneBrandContext>;
  orvaneAudit(siteId: string): Promise<OrvaneSiteAudit>;

  websiteFetch(url: string): Promise<WebsiteFetch>;
  websiteAssetFetch(url: string): Promise<WebsiteAssetFetch>;
  websiteSave(page: WebsitePage, expectedRevision: number | null, expectedVault?: string | null): Promise<WebsitePage>;
  websiteList(): Promise<WebsiteSummary[]>;
  websiteRead(id: string): Promise<WebsitePage>;

  publishingCapabilities(): Promise<PublishingCapabilities>;
  publishingEnableDelivery(): Promise<OrvaneConnectionStatus>;
  // The argument objects of these are built by the publishing screens and sent as they are.
  publishingTarget(args: { site_id: string }): Promise<ArticleTarget>;
  publishingBinding(args: { context: DeliveryContext }): Promise<PublicationBinding | null>;
  publishingResumePending(args: { context: DeliveryContext }): Promise<unknown>;
  publishingCreateDraft(args: DeliveryCall): Promise<unknown>;
  publishingUploadAsset(args: DeliveryCall): Promise<unknown>;
  publishingRevise(args: DeliveryCall): Promise<unknown>;
  publishingReadDraft(args: DeliveryCall): Promise<unknown>;
  publishingPreparePreview(args: DeliveryCall): Promise<unknown>;
  publishingReadPreview(args: DeliveryCall): Promise<unknown>;
  publishingPreviewPackage(args: DeliveryCall): Promise<unknown>;
  publishingSubmit(args: DeliveryCall): Promise<unknown>;
  publishingDecide(args: DeliveryCall): Promise<unknown>;
  publishingStart(args: DeliveryCall): Promise<unknown>;
  publishingOperation(args: DeliveryCall): Promise<unknown>;
  publishingCancel(args: DeliveryCall): Promise<unknown>;
  publishingReconcile(args: DeliveryCall): Promise<unknown>;
  publishingRecoveryRevision(args: DeliveryCall): Promise<unknown>;
  publishingRestore(args: DeliveryCall): Promise<unknown>;
  publishingFollowUp(args: DeliveryCall): Promise<unknown>;

  // Subscribes, then tells the native close guard that the front end answers; the
  // handler is called for each close request. Fails, subscribed to nothing, when the
  // guard cannot be told.
  onBeforeClose(handler: () => void): Promise<Unlisten>;
  confirmClose(): Promise<null>;
  onVaultChanged(handler: (id: string) => void): Promise<Unlisten>;
  onVaultRemoved(handler: (id: string) => void): Promise<Unlisten>;
  onAgentStream(handler: (event: StreamEvent) => void): Promise<Unlisten>;
  // Absent where there are no native menus.
  onWordAction?(handler: (action: 'import-docx' | 'export-docx') => void): Promise<Unlisten>;
  onDocumentAction?(handler: (create: boolean) => void): Promise<Unlisten>;
}

// The shell's script interface, defined in the page before its scripts run.
export interface ScriptInterface {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: { event: string; payload: unknown }) => void): Promise<Unlisten>;
  homeDir(): Promise<string>;
}
