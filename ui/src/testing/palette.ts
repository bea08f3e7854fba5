// The palette's commands' environment, acting on nothing, for the tests of the palette
// and of the commands features add.
import type { PaletteEnvironment } from '../shell/palette';
import type { FileActionContext } from '../frame/parts';

export function paletteEnvironment(
  change: Partial<PaletteEnvironment> = {},
  files: Partial<FileActionContext> = {},
): PaletteEnvironment {
  return {
    files: {
      beginFileAction: () => true,
      endFileAction: () => undefined,
      openDocument: async () => ({ kind: 'opened' }),
      pendingProposals: () => 0,
      activeDocumentId: () => 'a.md',
      newDocument: async () => undefined,
      openDocumentChoice: () => undefined,
      showNotice: () => undefined,
      flushActiveDocument: async () => true,
      ...files,
    },
    query: '',
    createDocument: async () => undefined,
    wordEnabled: () => true,
    runWord: async () => undefined,
    setMode: () => undefined,
    prefs: { typewriter: false, focusDim: true },
    togglePreference: () => undefined,
    review: () => undefined,
    added: [],
    ...change,
  };
}
