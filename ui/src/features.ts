// The features the application's frame is built with, in the order they register: the
// canvas before the screens that work on it, and the editor's plug-ins in the order they
// apply.
import type { ScriptInterface } from './backend/areas/shell';
import { canvasFeature } from './canvas/feature';
import type { CanvasStoreBackend } from './canvas/CanvasRegistry';
import { contextFeature } from './context/feature';
import type { ContextBackend } from './context/part';
import type { ReviewBackend } from './document';
import { reviewFeature } from './document/reviewFeature';
import { writingAidsFeature } from './editor/writingAids';
import type { BlogImportDeps } from './import/blog/importBlog';
import { importFeature } from './import/feature';
import type { WordActionDeps } from './import/WordActions';
import type { OrvaneWorkspaceBackend } from './orvane/orvane';
import { publishingFeature } from './publishing/feature';
import type { PublishingControllerBackend } from './publishing/PublishingController';
import { settingsFeature } from './settings/feature';
import type { ProviderBackend } from './settings/ProviderStore';
import type { FrameBackend } from './shell/FrameStore';
import type { FrameFeature } from './shell/FrameStore';
import { websiteFeature } from './website/feature';
import type { WebsiteStoreBackend } from './website/store';

// What the frame and its features ask of the back end.
export type AppBackend = FrameBackend &
  ReviewBackend &
  CanvasStoreBackend &
  ProviderBackend &
  ContextBackend &
  WordActionDeps['backend'] &
  BlogImportDeps['backend'] &
  WebsiteStoreBackend &
  OrvaneWorkspaceBackend &
  PublishingControllerBackend;

// The shell's script interface gives the Word dialogs, where the page runs inside it.
export function appFeatures(backend: AppBackend, shell?: ScriptInterface): FrameFeature[] {
  return [
    reviewFeature(backend),
    canvasFeature(backend),
    writingAidsFeature,
    importFeature(backend, shell),
    settingsFeature(backend),
    websiteFeature(backend),
    contextFeature(backend),
    publishingFeature(backend),
  ];
}
