// The editor component: mounts a DocumentEditor (an imperative ProseMirror island) for a
// document session and shows its "Format as" menu. A new session or a new plug-in list
// builds a new editor; the old one hands over its pending push first.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { Plugin } from 'prosemirror-state';
import { backend } from '../backend/backend';
import { DocumentEditor, type EditorSession, type FormatMenuRequest } from './DocumentEditor';
import { FormatMenu } from './FormatMenu';
import type { ReadAsset } from './imageView';
import type { FormatChoice } from './plugins';
import './editor.css';

export interface EditorProps {
  session: EditorSession;
  // Extra plug-ins, after the editor's own. A different array builds a new editor, so
  // hosts keep it stable (useMemo).
  plugins?: readonly Plugin[];
  readOnly?: boolean;
  // Offered Cmd/Ctrl+Z before the editor undoes; returns true when it handled it.
  undoHook?: () => boolean;
  // Called with the editor once it is built, and with null when it goes.
  onEditor?: (editor: DocumentEditor | null) => void;
  // Where image bytes come from (the back end's read_asset by default).
  readAsset?: ReadAsset;
  class?: string;
}

const readFromBackend: ReadAsset = (path) => backend().readAsset(path);

interface OpenMenu extends FormatMenuRequest {
  editor: DocumentEditor;
}

export function Editor({ session, plugins, readOnly = false, undoHook, onEditor, readAsset, class: extra }: EditorProps) {
  const mount = useRef<HTMLDivElement>(null);
  const [editor, setEditor] = useState<DocumentEditor | null>(null);
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  // Read when used, so that changing them does not rebuild the editor.
  const latest = useRef({ undoHook, onEditor, readOnly });
  latest.current = { undoHook, onEditor, readOnly };

  useLayoutEffect(() => {
    const created: DocumentEditor = new DocumentEditor(mount.current!, {
      session,
      plugins,
      readOnly: latest.current.readOnly,
      undoHook: () => latest.current.undoHook?.() ?? false,
      readAsset: readAsset ?? readFromBackend,
      onFormatMenu: (request) => setMenu({ ...request, editor: created }),
    });
    setEditor(created);
    latest.current.onEditor?.(created);
    return () => {
      setMenu(null);
      latest.current.onEditor?.(null);
      created.destroy();
    };
  }, [session, plugins, readAsset]);

  useEffect(() => {
    editor?.setReadOnly(readOnly);
  }, [editor, readOnly]);

  const closeMenu = () => {
    setMenu(null);
    if (editor && !editor.destroyed) editor.view.focus();
  };
  const choose = (choice: FormatChoice) => {
    const opened = menu;
    closeMenu();
    if (opened && opened.editor === editor) opened.editor.format(opened.state, choice);
  };

  return (
    <div class={extra ? `editor ${extra}` : 'editor'}>
      <div ref={mount} class="editor-surface" />
      {menu && <FormatMenu x={menu.x} y={menu.y} onChoose={choose} onClose={closeMenu} />}
    </div>
  );
}
