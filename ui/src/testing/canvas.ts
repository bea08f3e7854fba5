// A vault with one document, and the helpers the canvas stores' tests share.
import { CanvasStore } from '../canvas/CanvasStore';
import { canvasKey } from '../canvas/naming';
import { scriptedBackend, type ScriptedBackend } from './scriptedBackend';

export const VAULT = '/home/ada/Notes';
export const DOC = 'notes.md';

// A scripted back end with the vault open and the document written.
export async function canvasVault(): Promise<ScriptedBackend> {
  const t = scriptedBackend();
  await t.standalone.openVault(VAULT);
  await t.standalone.writeDoc(DOC, '# Notes\n');
  return t;
}

// Helpers over the back end of the running test.
export function canvasHelpers(backend: () => ScriptedBackend) {
  const storeOf = (doc = DOC) => new CanvasStore(backend().backend, doc, VAULT);
  const layoutKeyOf = async (doc = DOC) => `canvas/${await canvasKey(doc)}/layout`;
  const saved = (key: string) => backend().standalone.dumpState()[key];
  return {
    storeOf,
    async loaded(doc = DOC): Promise<CanvasStore> {
      const store = storeOf(doc);
      await store.load();
      return store;
    },
    layoutKeyOf,
    saved,
    savedLayout: async (doc = DOC) => JSON.parse(saved(await layoutKeyOf(doc)) ?? 'null'),
    writes: () => backend().callsOf('stateWrite', 'writeDoc'),
    async putLayout(value: unknown, doc = DOC): Promise<void> {
      await backend().standalone.stateWrite(await layoutKeyOf(doc), typeof value === 'string' ? value : JSON.stringify(value));
    },
  };
}
