// Dismissable layers (dialogs, menus, panels). The open layers of a document form a
// stack: a pointer press outside the top-most enabled layer dismisses layers from the
// top until one contains the press; Escape dismisses the top-most enabled layer and
// gives focus back to where it was when the layer opened; focus moving into an embedded
// frame (or the window losing focus to one) dismisses the layers that do not contain it.
import { useLayoutEffect, useRef } from 'preact/hooks';
import type { RefObject } from 'preact';

export interface Layer {
  element: HTMLElement;
  // Other nodes that count as inside the layer (the button that toggles it).
  includes?: () => readonly (Node | null | undefined)[];
  enabled?: () => boolean;
  dismiss: () => void;
  // Where focus goes back to when the layer is dismissed with Escape or closes.
  restoreFocus: HTMLElement | null;
}

function contains(layer: Layer, target: Node | null): boolean {
  if (!target) return false;
  if (layer.element.contains(target)) return true;
  return (layer.includes?.() ?? []).some((node) => node?.contains(target));
}

const enabled = (layer: Layer) => layer.enabled?.() ?? true;

const isFrame = (node: Element | null): node is HTMLIFrameElement => node?.tagName === 'IFRAME';

export class LayerStack {
  readonly #document: Document;
  readonly #layers: Layer[] = [];

  constructor(doc: Document) {
    this.#document = doc;
    doc.addEventListener('pointerdown', this.#onPointerDown, true);
    doc.addEventListener('keydown', this.#onKeyDown);
    doc.addEventListener('focusin', this.#onFocusIn);
    doc.defaultView?.addEventListener('blur', this.#onBlur);
  }

  get size(): number {
    return this.#layers.length;
  }

  // Adds a layer on top; the returned function takes it off again.
  push(layer: Layer): () => void {
    this.#layers.push(layer);
    // Opened while an embedded frame has focus: the layer takes it.
    if (isFrame(this.#document.activeElement)) {
      const target = layer.element.querySelector<HTMLElement>('[autofocus], input, button, [tabindex]') ?? layer.element;
      target.focus();
    }
    return () => {
      const at = this.#layers.indexOf(layer);
      if (at >= 0) this.#layers.splice(at, 1);
    };
  }

  #dismiss(layer: Layer): void {
    const at = this.#layers.indexOf(layer);
    if (at < 0) return;
    this.#layers.splice(at, 1);
    layer.dismiss();
  }

  #onPointerDown = (event: Event): void => {
    const target = event.target as Node | null;
    for (const layer of [...this.#layers].reverse()) {
      if (!enabled(layer)) continue;
      if (contains(layer, target)) return;
      this.#dismiss(layer);
    }
  };

  #onKeyDown = (event: KeyboardEvent): void => {
    if (event.key !== 'Escape' || event.defaultPrevented || event.isComposing) return;
    const top = [...this.#layers].reverse().find(enabled);
    if (!top) return;
    event.preventDefault();
    this.#dismiss(top);
    top.restoreFocus?.focus();
  };

  // The layers that do not contain the focused embedded frame go.
  #leaveFor(frame: HTMLIFrameElement): void {
    for (const layer of [...this.#layers].reverse()) {
      if (!contains(layer, frame)) this.#dismiss(layer);
    }
  }

  #onFocusIn = (event: FocusEvent): void => {
    const target = event.target as Element | null;
    if (isFrame(target)) this.#leaveFor(target);
  };

  #onBlur = (): void => {
    const focused = this.#document.activeElement;
    if (isFrame(focused)) this.#leaveFor(focused);
  };
}

const stacks = new WeakMap<Document, LayerStack>();

export function layerStackOf(doc: Document): LayerStack {
  let stack = stacks.get(doc);
  if (!stack) {
    stack = new LayerStack(doc);
    stacks.set(doc, stack);
  }
  return stack;
}

export interface LayerOptions {
  onDismiss: () => void;
  enabled?: () => boolean;
  includes?: () => readonly (Node | null | undefined)[];
}

// Makes the element a layer while the component is shown. When it goes with focus inside
// it (or on nothing), focus goes back to where it was when the layer opened.
export function useLayer(ref: RefObject<HTMLElement>, options: LayerOptions): void {
  const latest = useRef(options);
  latest.current = options;
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const doc = element.ownerDocument;
    const restoreFocus = doc.activeElement instanceof HTMLElement && doc.activeElement !== doc.body ? doc.activeElement : null;
    const remove = layerStackOf(doc).push({
      element,
      restoreFocus,
      dismiss: () => latest.current.onDismiss(),
      enabled: () => latest.current.enabled?.() ?? true,
      includes: () => latest.current.includes?.() ?? [],
    });
    return () => {
      remove();
      const focused = doc.activeElement;
      if (restoreFocus?.isConnected && (focused === null || focused === doc.body || element.contains(focused))) {
        restoreFocus.focus();
      }
    };
  }, [ref]);
}

// Inside a closed disclosure only its own summary can be reached.
function reachable(element: HTMLElement): boolean {
  for (let details = element.parentElement?.closest('details'); details; details = details.parentElement?.closest('details')) {
    if (!details.open && !(element.tagName === 'SUMMARY' && element.parentElement === details)) return false;
  }
  return true;
}

// What Tab reaches inside the container, in document order.
export function tabStops(container: HTMLElement): HTMLElement[] {
  return [
    ...container.querySelectorAll<HTMLElement>(
      'button, input, select, textarea, a[href], summary, [tabindex]:not([tabindex="-1"])',
    ),
  ].filter((element) => !element.hasAttribute('disabled') && reachable(element));
}

// Keeps Tab and Shift+Tab inside the container.
export function cycleTab(event: KeyboardEvent, container: HTMLElement): void {
  if (event.key !== 'Tab') return;
  const focusable = tabStops(container);
  if (focusable.length === 0) {
    event.preventDefault();
    return;
  }
  const first = focusable[0]!;
  const last = focusable[focusable.length - 1]!;
  const active = container.ownerDocument.activeElement;
  if (event.shiftKey && (active === first || !container.contains(active))) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (active === last || !container.contains(active))) {
    event.preventDefault();
    first.focus();
  }
}
