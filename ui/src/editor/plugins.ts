// The plug-ins every editor is built with, in order, before the host's own.
import { baseKeymap } from 'prosemirror-commands';
import { dropCursor } from 'prosemirror-dropcursor';
import { gapCursor } from 'prosemirror-gapcursor';
import { history, redo, undo } from 'prosemirror-history';
import { inputRules, textblockTypeInputRule, undoInputRule, wrappingInputRule } from 'prosemirror-inputrules';
import { keymap } from 'prosemirror-keymap';
import { liftListItem, sinkListItem, splitListItem } from 'prosemirror-schema-list';
import { NodeSelection, Plugin, Selection, TextSelection, type Command, type Transaction } from 'prosemirror-state';
import type { EditorView } from 'prosemirror-view';
import { schema } from './schema';

export function undoHistory(): Plugin {
  return history({ depth: 100, newGroupDelay: 500 });
}

// Before a key press or a context menu, the browser's selection inside the editor is
// taken over when the editor's own selection differs from it.
export function selectionSync(): Plugin {
  const sync = (view: EditorView) => {
    if (!view.hasFocus() || !view.editable || view.composing) return false;
    if (!(view.state.selection instanceof TextSelection)) return false;
    const dom = document.getSelection();
    if (!dom?.anchorNode || !dom.focusNode) return false;
    if (!view.dom.contains(dom.anchorNode) || !view.dom.contains(dom.focusNode)) return false;
    let anchor: number;
    let head: number;
    try {
      // A caret is read once: each reading goes through the blocks before it.
      anchor = view.posAtDOM(dom.anchorNode, dom.anchorOffset);
      head = dom.isCollapsed ? anchor : view.posAtDOM(dom.focusNode, dom.focusOffset);
    } catch {
      return false;
    }
    const { doc, selection } = view.state;
    if (selection.anchor === anchor && selection.head === head) return false;
    const $anchor = doc.resolve(anchor);
    const $head = doc.resolve(head);
    if (!$anchor.parent.inlineContent || !$head.parent.inlineContent) return false;
    view.dispatch(view.state.tr.setSelection(new TextSelection($anchor, $head)).setMeta('addToHistory', false));
    return false;
  };
  return new Plugin({ props: { handleDOMEvents: { keydown: sync, contextmenu: sync } } });
}

// Cmd+Z or Ctrl+Z (no Alt, no Shift, not repeated) goes first to the host's undo hook.
export function undoHookPlugin(hook: () => boolean): Plugin {
  return new Plugin({
    props: {
      handleKeyDown(_view, event) {
        const undoKey =
          (event.metaKey || event.ctrlKey) && !event.altKey && !event.shiftKey && event.key.toLowerCase() === 'z';
        return undoKey && !event.repeat && hook();
      },
    },
  });
}

// A raw-HTML block is selected whole by a click; typing then must not replace it with a
// letter. Printable keys and text input do nothing to it; Delete, Backspace and cut still
// remove it (and undo brings it back).
export function rawBlockGuard(): Plugin {
  const rawSelected = (view: EditorView) =>
    view.state.selection instanceof NodeSelection && view.state.selection.node.type === schema.nodes.html_block;
  return new Plugin({
    props: {
      handleKeyDown(view, event) {
        const printable = event.key.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey;
        if (!printable || !rawSelected(view)) return false;
        event.preventDefault();
        return true;
      },
      handleKeyPress: (view) => rawSelected(view),
      handleTextInput: (view) => rawSelected(view),
      handleDOMEvents: {
        beforeinput(view, event) {
          const typing = event.inputType.startsWith('insert') && event.inputType !== 'insertFromPaste';
          if (!typing || !rawSelected(view)) return false;
          event.preventDefault();
          return true;
        },
      },
    },
  });
}

// Tab and Shift-Tab in a table cell go to the nearest text position after or before it.
function cellMove(dir: 1 | -1): Command {
  return (state, dispatch) => {
    const { $from } = state.selection;
    for (let depth = $from.depth; depth > 0; depth--) {
      const type = $from.node(depth).type;
      if (type !== schema.nodes.table_cell && type !== schema.nodes.table_header) continue;
      const edge = state.doc.resolve(dir > 0 ? $from.after(depth) : $from.before(depth));
      const target = Selection.findFrom(edge, dir, true);
      if (target && dispatch) dispatch(state.tr.setSelection(target).scrollIntoView());
      return true;
    }
    return false;
  };
}

function either(...commands: Command[]): Command {
  return (state, dispatch, view) => commands.some((command) => command(state, dispatch, view));
}

export function editingPlugins(hook: () => boolean, historyPlugin: Plugin): Plugin[] {
  const item = schema.nodes.list_item;
  return [
    historyPlugin,
    undoHookPlugin(hook),
    rawBlockGuard(),
    keymap({ 'Mod-z': undo, 'Mod-y': redo, 'Shift-Mod-z': redo }),
    keymap({
      Backspace: undoInputRule,
      Enter: splitListItem(item),
      Tab: either(sinkListItem(item), cellMove(1)),
      'Shift-Tab': either(liftListItem(item), cellMove(-1)),
    }),
    inputRules({
      rules: [
        textblockTypeInputRule(/^(#{1,4})\s$/, schema.nodes.heading, (match) => ({ level: match[1]!.length })),
        wrappingInputRule(/^\s*([-+*])\s$/, schema.nodes.bullet_list),
      ],
    }),
    keymap(baseKeymap),
    dropCursor(),
    gapCursor(),
  ];
}

// What the "Format as" menu can make of the selected blocks: a heading level or body text.
export type FormatChoice = 1 | 2 | 3 | 4 | 'body';

export function formatBlocks(tr: Transaction, choice: FormatChoice): Transaction {
  const { from, to } = tr.selection;
  const type = choice === 'body' ? schema.nodes.paragraph : schema.nodes.heading;
  return tr.setBlockType(from, to, type, (old) => {
    const websiteTarget = (old.attrs.websiteTarget as string | null | undefined) ?? null;
    return choice === 'body' ? { websiteTarget } : { level: choice, websiteTarget };
  });
}
