// The one object every screen talks to the back end through, as the union of its areas.
// Each area (in ./areas) holds its records, with the command results' own JSON keys, and
// its operations; a screen imports only its area's view. Every operation returns a
// promise that rejects with the command's error value unchanged: a text, or a
// DeliveryError for the delivery commands.
import type { AgentBackend } from './areas/agents';
import type { CanvasBackend } from './areas/canvas';
import type { CompanyBackend } from './areas/company';
import type { DocumentBackend } from './areas/documents';
import type { OrvaneBackend } from './areas/orvane';
import type { ProposalBackend } from './areas/proposals';
import type { PublishingBackend } from './areas/publishing';
import type { ReferenceBackend } from './areas/references';
import type { ShellBackend } from './areas/shell';
import type { WebsiteBackend } from './areas/website';

export type * from './areas/agents';
export type * from './areas/canvas';
export type * from './areas/company';
export type * from './areas/documents';
export type * from './areas/orvane';
export type * from './areas/proposals';
export type * from './areas/publishing';
export type * from './areas/references';
export type * from './areas/shell';
export type * from './areas/website';

export interface Backend
  extends DocumentBackend,
    ProposalBackend,
    ReferenceBackend,
    AgentBackend,
    CanvasBackend,
    CompanyBackend,
    OrvaneBackend,
    WebsiteBackend,
    PublishingBackend,
    ShellBackend {}
