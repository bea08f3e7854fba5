// Company context: a document's Brand Loom and connected-workflow choices.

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

export interface CompanyBackend {
  brandLoomRead(documentId: string): Promise<BrandLoomPreference | null>;
  brandLoomSet(documentId: string, enabled: boolean): Promise<BrandLoomPreference | null>;
  companyWorkflowRead(documentId: string): Promise<WorkflowPreference | null>;
  companyWorkflowSet(documentId: string, siteId?: string | null): Promise<WorkflowPreference | null>;
}
