// The imports as a feature of the frame: the Word file actions, and the blog import
// dialog, both creating documents in the open vault.
import type { ScriptInterface } from '../backend/areas/shell';
import type { FrameFeature } from '../frame/api';
import { BlogImportDialog } from './blog/BlogImportDialog';
import type { BlogImportDeps } from './blog/importBlog';
import { frameVault, wordFramePart } from './framePart';
import type { WordActionDeps } from './WordActions';

// The shell's script interface gives the Word dialogs; without it Word files go through
// the page.
export function importFeature(backend: WordActionDeps['backend'] & BlogImportDeps['backend'], shell?: ScriptInterface): FrameFeature {
  return (frame) => {
    const host = frame.host(backend);
    const vault = frameVault(host);
    frame.provide({ word: wordFramePart(host, vault, shell) });
    const blogImport: BlogImportDeps = { backend, vault };
    frame.addPanel({ id: 'blog-import', dialog: true, view: ({ frame }) => <BlogImportDialog frame={frame} deps={blogImport} /> });
  };
}
