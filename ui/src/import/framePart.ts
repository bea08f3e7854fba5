// The import parts of the application frame: the Word file actions and what the blog
// import uses, both creating documents in the open vault.
import type { ScriptInterface } from '../backend/areas/shell';
import type { FrameHost } from '../frame/parts';
import type { BlogImportDeps } from './blog/importBlog';
import { pageWordFiles, shellWordFiles, WordFileActions, type WordActionDeps } from './WordActions';

type FrameVault = WordActionDeps['vault'] & BlogImportDeps['vault'];

// The open vault of the frame, as the imports see it.
export function frameVault(host: FrameHost<unknown>): FrameVault {
  return {
    get path() {
      return host.controller().vault.path;
    },
    create: (title, format, text, expectedVault) => host.controller().vault.create(title, format, text, expectedVault),
  };
}

// The Word actions: through the shell's dialogs where it offers them, else the page's.
export function wordFramePart(host: FrameHost<WordActionDeps['backend']>, vault: FrameVault, shell?: ScriptInterface): WordFileActions {
  return new WordFileActions({ backend: host.backend, vault, files: shell ? shellWordFiles(shell) : pageWordFiles() });
}
