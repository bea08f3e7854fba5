// The features the application's frame is built with, in the order they register: the
// canvas before the screens that work on it, and the editor's plug-ins in the order they
// apply. The order of the imports below is the order of the features' style sheets in
// the page.
import type { ScriptInterface } from '../backend/areas/shell';
import { canvasFeature } from '../canvas/feature';
import type { CanvasStoreBackend } from '../canvas/CanvasRegistry';
import { contextFeature } from '../context/feature';
import type { ContextBackend } from '../context/part';
import type { ReviewBackend } from '../document';
import { reviewFeature } from '../review/feature';
import { focusDimming, typewriterScrolling } from '../editor/writingAids';
import type { BlogImportDeps } from '../import/blog/importBlog';
import { importFeature } from '../import/feature';
import type { WordActionDeps } from '../import/WordActions';
import type { OrvaneWorkspaceBackend } from '../orvane/orvane';
import { publishingFeature } from '../publishing/feature';
import type { PublishingControllerBackend } from '../publishing/PublishingController';
import { settingsFeature } from '../settings/feature';
import type { ProviderBackend } from '../settings/ProviderStore';
import type { FrameFeature } from '../frame/api';
import type { FrameBackend } from './FrameStore';
import { websiteFeature } from '../website/feature';
import type { WebsiteStoreBackend } from '../website/store';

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

// The editor's writing aids, following the frame's writing preferences.
const writingAidsFeature: FrameFeature = (frame) =>
  frame.addEditorPlugins(typewriterScrolling(frame.prefs), focusDimming(frame.prefs));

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
