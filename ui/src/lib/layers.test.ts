import { afterEach, describe, expect, it } from 'vitest';
import { cycleTab, LayerStack, tabStops } from './layers';

const removers: (() => void)[] = [];

afterEach(() => {
  for (const remove of removers.splice(0)) remove();
  document.body.replaceChildren();
});

function element(tag = 'div'): HTMLElement {
  const node = document.createElement(tag);
  node.tabIndex = 0;
  document.body.append(node);
  return node;
}

describe('the layer stack', () => {
  it('dismisses layers from the top until one contains the press, skipping disabled ones', () => {
    const doc = document.implementation.createHTMLDocument('layers');
    const stack = new LayerStack(doc);
    const make = (name: string, enabled = true) => {
      const node = doc.createElement('div');
      doc.body.append(node);
      removers.push(stack.push({ element: node, restoreFocus: null, enabled: () => enabled, dismiss: () => dismissed.push(name) }));
      return node;
    };
    const dismissed: string[] = [];
    const toggle = doc.createElement('button');
    doc.body.append(toggle);
    const bottom = make('bottom');
    make('middle');
    make('disabled', false);
    make('top');
    bottom.append(doc.createElement('span'));
    bottom.firstChild!.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    expect(dismissed).toEqual(['top', 'middle']);
    expect(stack.size).toBe(2);

    const panel = doc.createElement('aside');
    doc.body.append(panel);
    removers.push(stack.push({ element: panel, restoreFocus: null, includes: () => [toggle], dismiss: () => dismissed.push('panel') }));
    toggle.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    expect(dismissed).toEqual(['top', 'middle']);
  });

  it('dismisses the top-most enabled layer on Escape and gives focus back, unless the key was handled', () => {
    const stack = new LayerStack(document);
    const before = element('button');
    before.focus();
    const dismissed: string[] = [];
    const dialog = element();
    removers.push(stack.push({ element: dialog, restoreFocus: before, dismiss: () => dismissed.push('dialog') }));
    const menu = element();
    removers.push(stack.push({ element: menu, restoreFocus: dialog, enabled: () => false, dismiss: () => dismissed.push('menu') }));
    dialog.focus();

    const handled = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    handled.preventDefault();
    dialog.dispatchEvent(handled);
    expect(dismissed).toEqual([]);

    const escape = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    dialog.dispatchEvent(escape);
    expect(dismissed).toEqual(['dialog']);
    expect(escape.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(before);
  });

  it('lets the layers go that do not hold an embedded frame taking focus', () => {
    const stack = new LayerStack(document);
    const dismissed: string[] = [];
    const outer = element();
    const frame = document.createElement('iframe');
    outer.append(frame);
    removers.push(stack.push({ element: outer, restoreFocus: null, dismiss: () => dismissed.push('outer') }));
    removers.push(stack.push({ element: element(), restoreFocus: null, dismiss: () => dismissed.push('menu') }));
    frame.dispatchEvent(new FocusEvent('focusin', { bubbles: true }));
    expect(dismissed).toEqual(['menu']);
  });
});

describe('Tab in a modal layer', () => {
  it('reaches summaries of closed disclosures but not their contents, and wraps at both ends', () => {
    const dialog = element();
    dialog.innerHTML = `
      <button id="close">Close</button>
      <details><summary id="shut">More</summary><input id="hidden">
        <details open><summary id="nested">Inner</summary></details></details>
      <details open><summary id="open">Open</summary><select id="shown"></select></details>
      <button disabled>Off</button>
      <span tabindex="-1">skipped</span>
      <button id="done">Done</button>`;
    expect(tabStops(dialog).map((node) => node.id)).toEqual(['close', 'shut', 'open', 'shown', 'done']);
    const tab = (shiftKey: boolean) => {
      const event = new KeyboardEvent('keydown', { key: 'Tab', shiftKey, cancelable: true });
      cycleTab(event, dialog);
      return event.defaultPrevented;
    };
    document.getElementById('done')!.focus();
    expect(tab(false)).toBe(true);
    expect(document.activeElement?.id).toBe('close');
    expect(tab(true)).toBe(true);
    expect(document.activeElement?.id).toBe('done');
    // Between the ends the browser moves focus itself.
    document.getElementById('shut')!.focus();
    expect(tab(false)).toBe(false);
  });
});
