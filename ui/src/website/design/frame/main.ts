// The script inside the design view's frame. It makes the page's text targets editable,
// reports paused edits as checkpoints and finished ones as edits, and passes the frame's
// shortcuts on. It talks only to the window that holds the frame, and only through
// messages stamped with this document's identity, read from the config placed beside it.
import {
  HOST_MESSAGE_KEYS,
  hoverAttribute,
  isRecord,
  MAX_EDIT_CHARS,
  reviewAttribute,
  sectionAttribute,
  type FrameConfig,
  type FrameKind,
  type HostKind,
} from '../protocol';
import { PUSH_DELAY_MS, PUSH_INTERVAL_MS } from '../../../editor/pushTiming';
import { candidateBlocks, MIN_PAGE_SCREENS, MIN_SCREEN, type BlockLayout } from './blocks';
import { inSteps, isPiece, Placement } from './pieces';

const TARGET = 'data-website-target';
const SECTION = 'data-website-section';
// A checkpoint is taken this long after the last input...
const PAUSE_MS = 350;
// ...and at most this long after the first input of a burst.
const BURST_MS = 1500;
const READY_WAIT_MS = 4000;
// The window's own shortcuts, which a press inside the frame never reaches: saving, the
// settings and the two document modes.
const COMMAND_KEYS: Partial<Record<string, FrameKind>> = { s: 'save', ',': 'settings', '1': 'write', '2': 'augmented' };

interface Baseline {
  text: string;
  nodes: Node[];
}

interface Outstanding {
  request: string;
  element: HTMLElement;
  text: string;
  nodes: Node[];
}

function readConfig(): FrameConfig | null {
  const holder = document.currentScript?.previousElementSibling;
  if (!holder || holder.tagName !== 'SCRIPT' || holder.getAttribute('type') !== 'application/json') return null;
  try {
    const value: unknown = JSON.parse(holder.textContent ?? '');
    if (
      isRecord(value) &&
      typeof value.token === 'string' &&
      typeof value.page === 'string' &&
      Number.isSafeInteger(value.revision) &&
      typeof value.readOnly === 'boolean'
    ) {
      return {
        token: value.token,
        page: value.page,
        revision: value.revision as number,
        readOnly: value.readOnly,
        primary: value.primary === 'meta' ? 'meta' : 'ctrl',
        pieces: Number.isSafeInteger(value.pieces) && (value.pieces as number) > 0 ? (value.pieces as number) : 0,
      };
    }
  } catch {
    // An unreadable config leaves the page as it is.
  }
  return null;
}

// What the page's style takes out of the flow, as its rules and style attributes name it,
// whether or not a rule holds now (hovered, say): the elements given another position
// than the flow's (for a pseudo-element of theirs, or themselves), and those floated.
// Null when containing blocks could change what is shown and that cannot be told: counters
// or quotes (contained, they count again in each block), a nested rule, a selector the
// engine refuses.
interface Placed {
  element: Element;
  position: string;
  pseudo: boolean;
}
const FLOW_POSITIONS = new Set(['', 'static', 'relative', 'sticky']);
const PSEUDO_ELEMENT = /::?(before|after|marker|backdrop|first-line|first-letter|placeholder|selection)\b/gi;
const STATE = /:(hover|focus|focus-within|focus-visible|active|target|checked|visited|link|any-link)\b/gi;
const declared = (style: CSSStyleDeclaration, name: string) => style.getPropertyValue(name).trim().toLowerCase();
const counts = (style: CSSStyleDeclaration) =>
  ['counter-increment', 'counter-set'].some((name) => !['', 'none'].includes(declared(style, name)));
function outOfFlow(): { placed: Placed[]; floated: Element[] } | null {
  const rules: { selector: string; position: string; floats: boolean }[] = [];
  let unknown = false;
  const visit = (list: CSSRuleList, nested: boolean) => {
    for (const rule of Array.from(list)) {
      if (rule instanceof CSSStyleRule) {
        const { style } = rule;
        const position = declared(style, 'position');
        const float = declared(style, 'float');
        if (counts(style) || declared(style, 'content').includes('quote')) unknown = true;
        if (!FLOW_POSITIONS.has(position) || (float !== '' && float !== 'none')) {
          if (nested) unknown = true;
          rules.push({ selector: rule.selectorText, position, floats: float !== '' && float !== 'none' });
        }
        if (rule.cssRules?.length) visit(rule.cssRules, true);
      } else if ('cssRules' in rule) {
        visit((rule as CSSGroupingRule).cssRules, nested);
      }
    }
  };
  try {
    for (const sheet of Array.from(document.styleSheets)) visit(sheet.cssRules, false);
  } catch {
    return null;
  }
  if (unknown) return null;
  const placed: Placed[] = [];
  const floated: Element[] = [];
  for (const element of document.querySelectorAll<HTMLElement>('[style*="position" i], [style*="float" i], [style*="counter" i]')) {
    const position = declared(element.style, 'position');
    const float = declared(element.style, 'float');
    if (counts(element.style)) return null;
    if (!FLOW_POSITIONS.has(position)) placed.push({ element, position, pseudo: false });
    if (float !== '' && float !== 'none') floated.push(element);
  }
  for (const { selector, position, floats } of rules) {
    const pseudo = selector.replace(PSEUDO_ELEMENT, '') !== selector;
    const owner = selector.replace(PSEUDO_ELEMENT, '').replace(STATE, '').trim() || '*';
    try {
      for (const element of document.querySelectorAll(owner)) {
        if (!FLOW_POSITIONS.has(position)) placed.push({ element, position, pseudo });
        // A floated pseudo-element stays within its element.
        if (floats && !pseudo) floated.push(element);
      }
    } catch {
      return null;
    }
  }
  return { placed, floated };
}

// Whether a child's margin can pass through the block's top (or bottom) edge: the edge has
// no border or padding and the first (or last) child in the flow has a margin, or passes
// one on from its own. Contained, the block would keep it inside.
function marginPassesThrough(block: Element, edge: 'top' | 'bottom', style: (element: Element) => CSSStyleDeclaration): boolean {
  let element: Element = block;
  for (let depth = 0; depth < 32; depth++) {
    const own = style(element);
    if (element !== block && parseFloat(own.getPropertyValue(`margin-${edge}`)) !== 0) return true;
    if (
      parseFloat(own.getPropertyValue(`padding-${edge}`)) !== 0 ||
      parseFloat(own.getPropertyValue(`border-${edge}-width`)) !== 0 ||
      own.display !== 'block' ||
      // Clipped overflow makes a block of its own, which keeps margins inside already.
      !/^(visible|clip)( (visible|clip))?$/.test(own.overflow)
    ) {
      return false;
    }
    // The first (last) child in the flow; text there keeps the margins apart.
    let child: Node | null = edge === 'top' ? element.firstChild : element.lastChild;
    while (child && !(child instanceof Element && style(child).display !== 'none') && !(child.nodeType === Node.TEXT_NODE && child.textContent!.trim() !== '')) {
      child = edge === 'top' ? child.nextSibling : child.previousSibling;
    }
    if (!(child instanceof Element)) return false;
    element = child;
  }
  return true;
}

// Lets the engine leave the page's blocks that are off screen unrendered (their size kept),
// where that changes nothing shown: a key typed into a target of a large page then lays
// out and paints the blocks on screen, not the whole page. The blocks to contain, each with
// its laid-out size, all read before any is written; null when the page was not laid out
// taller than a few screens (yet: a frame not shown has no layout).
interface Containment {
  block: HTMLElement;
  size: string;
}
function containBlocks(): Containment[] | null {
  const body = document.body;
  // The frame's height follows the pane's, and may be a sliver while the view is laid out.
  const screen = Math.max(window.innerHeight, MIN_SCREEN);
  if (!body || document.documentElement.scrollHeight < MIN_PAGE_SCREENS * screen) return null;
  const styles = new Map<Element, CSSStyleDeclaration>();
  const style = (element: Element) => {
    let found = styles.get(element);
    if (!found) styles.set(element, (found = getComputedStyle(element)));
    return found;
  };
  const layout: BlockLayout<HTMLElement> = {
    children: (element) => Array.from(element.children).filter((child) => child instanceof HTMLElement),
    display: (element) => style(element).display,
    position: (element) => style(element).position,
    float: (element) => style(element).float,
    height: (element) => element.getBoundingClientRect().height,
  };
  const flow = outOfFlow();
  if (!flow) return [];
  const blocks = new Set(
    candidateBlocks(body, screen, layout).filter(
      (block) =>
        // Containment clips what is drawn to the padding box...
        block.scrollHeight <= block.clientHeight + 1 &&
        block.scrollWidth <= block.clientWidth + 1 &&
        // ...and keeps the children's margins inside.
        !marginPassesThrough(block, 'top', style) &&
        !marginPassesThrough(block, 'bottom', style),
    ),
  );
  const blockOf = (element: Element | null) => {
    while (element && !blocks.has(element as HTMLElement)) element = element.parentElement;
    return element;
  };
  // A float outside the blocks may reach into one, whose text would no longer flow around it.
  for (const element of flow.floated) {
    if (!blockOf(element.parentElement) && body.contains(element)) return [];
  }
  // Containment places what is fixed or absolute inside a block against the block itself.
  for (const { element, position, pseudo } of flow.placed) {
    const block = blockOf(pseudo ? element : element.parentElement);
    if (!block) continue;
    // What an absolute box is placed against (a pseudo-element's, its element when that is
    // placed); anything else (fixed, a value the page sets elsewhere) is not told.
    const holder =
      position !== 'absolute' || !(element instanceof HTMLElement)
        ? null
        : pseudo && style(element).position !== 'static'
          ? element
          : element.offsetParent;
    if (!holder || !block.contains(holder)) blocks.delete(block as HTMLElement);
  }
  // Every size is read before any is written, each write leaving the layout to be done again.
  return Array.from(blocks, (block) => {
    const box = block.getBoundingClientRect();
    const own = style(block);
    const px = (name: string) => parseFloat(own.getPropertyValue(name)) || 0;
    const width = box.width - px('padding-left') - px('padding-right') - px('border-left-width') - px('border-right-width');
    const height = box.height - px('padding-top') - px('padding-bottom') - px('border-top-width') - px('border-bottom-width');
    return { block, size: `auto ${Math.max(0, width)}px auto ${Math.max(0, height)}px` };
  });
}

const contain = ({ block, size }: Containment) => {
  block.style.setProperty('contain-intrinsic-size', size);
  block.style.setProperty('content-visibility', 'auto');
};

const cloneChildren = (element: Node): Node[] => Array.from(element.childNodes, (node) => node.cloneNode(true));
const textOf = (element: Element) => element.textContent ?? '';

function start(config: FrameConfig): void {
  const { token, page, readOnly } = config;
  let revision = config.revision;
  const targets = Array.from(document.querySelectorAll<HTMLElement>(`[${TARGET}]`));
  const baselines = new Map<HTMLElement, Baseline>();
  for (const element of targets) baselines.set(element, { text: textOf(element), nodes: cloneChildren(element) });

  const review = reviewAttribute(token);
  const hover = hoverAttribute(token);
  const section = sectionAttribute(token);
  const style = document.createElement('style');
  style.textContent =
    `[${review}]{outline:2px solid Highlight!important;outline-offset:4px!important}` +
    `[${hover}]{outline:3px solid Highlight!important;outline-offset:4px!important;` +
    `background-color:color-mix(in srgb,Highlight 10%,transparent)!important}` +
    `[${section}]{outline:3px solid Highlight!important;outline-offset:-3px!important}`;
  document.head.appendChild(style);

  let disabled = false;
  let sectionMode = false;
  let transfer = { send: false, return: false };
  let lastEdited: HTMLElement | null = null;
  let composing = false;
  let outstanding: Outstanding | null = null;
  let serial = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let burstStart: number | null = null;
  const queuedFlushes: string[] = [];
  let typingTimer: ReturnType<typeof setTimeout> | undefined;
  let lastTyping = 0;
  // The page's blocks are contained once, when it is ready or, should the frame not have
  // been laid out then, before the first target is edited.
  let contained = readOnly;
  // When the page is ready, the blocks are contained a few a task (each taken out of
  // rendering restyles it); before an edit, at once.
  const containOnce = (stepped = false): Promise<void> | void => {
    if (contained) return;
    const blocks = containBlocks();
    if (!blocks) return;
    contained = true;
    if (stepped) return inSteps(document.body, blocks, contain);
    blocks.forEach(contain);
  };
  document.addEventListener('focusin', () => containOnce(), true);

  const send = (kind: FrameKind, fields: Record<string, unknown> = {}) =>
    window.parent.postMessage({ token, page, revision, kind, ...fields }, '*');

  const targetOf = (node: EventTarget | null): HTMLElement | null => {
    const element = node instanceof Element ? node : node instanceof Node ? node.parentElement : null;
    const target = element?.closest<HTMLElement>(`[${TARGET}]`) ?? null;
    return target && baselines.has(target) ? target : null;
  };
  const changed = (element: HTMLElement) => textOf(element) !== baselines.get(element)!.text;
  const anyChanged = () => targets.some(changed);
  const editable = () => !readOnly && !disabled && !sectionMode;

  // ---- Checkpoints ----

  const schedule = () => {
    const now = Date.now();
    burstStart ??= now;
    clearTimeout(timer);
    timer = setTimeout(takeCheckpoint, Math.max(0, Math.min(PAUSE_MS, burstStart + BURST_MS - now)));
  };

  function takeCheckpoint(): void {
    clearTimeout(timer);
    timer = undefined;
    burstStart = null;
    if (outstanding || composing || readOnly) return;
    const element = lastEdited && changed(lastEdited) ? lastEdited : targets.find(changed);
    if (!element) return;
    serial++;
    outstanding = { request: `checkpoint-${serial}`, element, text: textOf(element), nodes: cloneChildren(element) };
    send('checkpoint', { request: outstanding.request, target: element.getAttribute(TARGET), text: outstanding.text });
  }

  function checkpointed(request: unknown, accepted: unknown, nextRevision: unknown): void {
    const taken = outstanding;
    if (!taken || request !== taken.request || typeof accepted !== 'boolean') return;
    if (typeof nextRevision !== 'number' || !Number.isSafeInteger(nextRevision) || nextRevision < revision) return;
    outstanding = null;
    if (accepted) {
      revision = nextRevision;
      baselines.set(taken.element, { text: taken.text, nodes: taken.nodes });
      send('dirty', { dirty: anyChanged() });
    }
    if (queuedFlushes.length > 0) {
      const waiting = queuedFlushes.splice(0);
      for (const flushRequest of waiting) {
        if (accepted) flush(flushRequest);
        else send('flushed', { request: flushRequest });
      }
    } else if (accepted && changed(taken.element)) {
      schedule();
    }
  }

  function flush(request: string): void {
    if (outstanding) {
      queuedFlushes.push(request);
      return;
    }
    const pending = targets.filter(changed);
    const focused = document.activeElement;
    if (pending.length > 1 || (pending.length === 1 && pending[0] !== focused)) {
      queuedFlushes.push(request);
      takeCheckpoint();
      return;
    }
    if (pending.length === 1) send('edit', { target: pending[0]!.getAttribute(TARGET), text: textOf(pending[0]!) });
    send('dirty', { dirty: false });
    send('flushed', { request });
  }

  function cancelEdit(request: string): void {
    const element = lastEdited;
    if (element) element.replaceChildren(...baselines.get(element)!.nodes.map((node) => node.cloneNode(true)));
    send('cancelEdit');
    send('dirty', { dirty: false });
    send('flushed', { request });
  }

  // ---- Typing ----

  // The active edit, reported as the document editor pushes its text (at once after a
  // pause, else 250 ms after the last input and at least every 500 ms), so that it is in
  // the recovery journal as early as the editor's typing would be; applying it waits for
  // the checkpoint.
  const reportTyping = () => {
    clearTimeout(typingTimer);
    typingTimer = undefined;
    const element = lastEdited;
    if (!element || composing || !changed(element)) return;
    lastTyping = Date.now();
    send('typing', { target: element.getAttribute(TARGET), text: textOf(element) });
  };
  const scheduleTyping = () => {
    clearTimeout(typingTimer);
    if (Date.now() - lastTyping >= PUSH_INTERVAL_MS) reportTyping();
    else typingTimer = setTimeout(reportTyping, PUSH_DELAY_MS);
  };

  document.addEventListener('input', (event) => {
    const element = targetOf(event.target);
    if (!element || readOnly) return;
    lastEdited = element;
    const dirty = changed(element);
    if (!dirty) send('cancelEdit');
    send('dirty', { dirty });
    if (!composing) {
      schedule();
      scheduleTyping();
    }
  });
  document.addEventListener('compositionstart', () => {
    composing = true;
    clearTimeout(timer);
  });
  document.addEventListener('compositionend', () => {
    composing = false;
    schedule();
    scheduleTyping();
  });
  document.addEventListener(
    'beforeinput',
    (event) => {
      if (!targetOf(event.target)) return;
      const type = event.inputType;
      if (!editable() || type === 'insertParagraph' || type === 'insertLineBreak' || type === 'insertFromDrop') {
        event.preventDefault();
      }
    },
    true,
  );
  document.addEventListener(
    'drop',
    (event) => {
      if (targetOf(event.target)) event.preventDefault();
    },
    true,
  );
  document.addEventListener(
    'paste',
    (event) => {
      if (!targetOf(event.target)) return;
      event.preventDefault();
      if (!editable()) return;
      const text = (event.clipboardData?.getData('text/plain') ?? '').replace(/\r\n|\r|\n/g, ' ').slice(0, MAX_EDIT_CHARS);
      if (text !== '') document.execCommand('insertText', false, text);
    },
    true,
  );
  document.addEventListener('focusout', (event) => {
    const element = targetOf(event.target);
    if (!element || readOnly || outstanding || !changed(element)) return;
    send('edit', { target: element.getAttribute(TARGET), text: textOf(element) });
  });

  // ---- Keys ----

  const primaryHeld = (event: KeyboardEvent) =>
    config.primary === 'meta' ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey;
  const inField = (node: EventTarget | null) =>
    node instanceof Element && node.closest('input, textarea, select') !== null;
  const inEditable = (node: EventTarget | null) => node instanceof HTMLElement && node.isContentEditable;

  document.addEventListener(
    'keydown',
    (event) => {
      const target = event.target;
      const inTarget = targetOf(target);
      if ((event.key === 'Enter' || event.key === 'Escape') && inTarget) {
        event.preventDefault();
        inTarget.blur();
        return;
      }
      if (
        event.altKey &&
        !event.ctrlKey &&
        !event.metaKey &&
        !event.shiftKey &&
        (event.key === 'ArrowRight' || event.key === 'ArrowLeft')
      ) {
        if (event.repeat || readOnly || disabled || inField(target) || inEditable(target)) return;
        const right = event.key === 'ArrowRight';
        if (right ? transfer.send : transfer.return) {
          event.preventDefault();
          send(right ? 'sendSection' : 'returnSection');
        }
        return;
      }
      if (!primaryHeld(event) || event.altKey) return;
      const key = event.key.toLowerCase();
      if (key === 'z' && !event.shiftKey) {
        if (readOnly || disabled || event.repeat) return;
        if (inField(target) || (inEditable(target) && !inTarget)) return;
        if (inTarget && changed(inTarget)) return;
        event.preventDefault();
        send('undo');
      } else if (Object.hasOwn(COMMAND_KEYS, key)) {
        event.preventDefault();
        if (disabled || event.repeat) return;
        send(COMMAND_KEYS[key]!);
      }
    },
    true,
  );

  // ---- Scrolling, links and sections ----

  let scrollQueued = false;
  window.addEventListener('scroll', () => {
    if (scrollQueued) return;
    scrollQueued = true;
    setTimeout(() => {
      scrollQueued = false;
      send('scroll', { x: window.scrollX, y: window.scrollY });
    }, 50);
  });
  let hoveredSection: Element | null = null;
  let selectedSection: Element | null = null;
  const markSection = () => {
    for (const element of document.querySelectorAll(`[${section}]`)) element.removeAttribute(section);
    if (!sectionMode) return;
    hoveredSection?.setAttribute(section, '');
    selectedSection?.setAttribute(section, '');
  };
  document.addEventListener('mouseover', (event) => {
    if (!sectionMode) return;
    hoveredSection = event.target instanceof Element ? event.target.closest(`[${SECTION}]`) : null;
    markSection();
  });
  document.addEventListener(
    'click',
    (event) => {
      const element = event.target instanceof Element ? event.target : null;
      if (sectionMode) {
        const clicked = element?.closest(`[${SECTION}]`);
        if (clicked && clicked.hasAttribute(section)) {
          event.preventDefault();
          event.stopPropagation();
          send('section', { target: clicked.getAttribute(SECTION) });
        }
        return;
      }
      if (element?.closest('a')) event.preventDefault();
    },
    true,
  );

  // ---- Messages from the design view ----

  const mark = (attribute: string, id: unknown, scroll = false) => {
    for (const element of document.querySelectorAll(`[${attribute}]`)) element.removeAttribute(attribute);
    if (typeof id !== 'string') return;
    const element = targets.find((candidate) => candidate.getAttribute(TARGET) === id);
    if (!element) return;
    element.setAttribute(attribute, '');
    if (scroll) element.scrollIntoView({ block: 'center' });
  };

  window.addEventListener('message', (event) => {
    if (event.source !== window.parent) return;
    const data: unknown = event.data;
    if (!isRecord(data) || data.token !== token || data.page !== page || data.revision !== revision) return;
    const kind = data.kind as HostKind;
    if (!Object.hasOwn(HOST_MESSAGE_KEYS, kind) || Object.keys(data).length !== HOST_MESSAGE_KEYS[kind]) return;
    switch (kind) {
      case 'checkpointed':
        checkpointed(data.request, data.accepted, data.nextRevision);
        break;
      case 'setDisabled':
        if (typeof data.disabled !== 'boolean') return;
        disabled = data.disabled;
        if (!readOnly) {
          for (const element of targets) element.setAttribute('contenteditable', disabled ? 'false' : 'plaintext-only');
        }
        // The design view lets input reach this document only once it is taken here.
        send('disabled', { disabled });
        break;
      case 'selectTarget':
        mark(review, data.target, data.scroll === true);
        break;
      case 'hoverTarget':
        mark(hover, data.target);
        break;
      case 'sectionMode':
        sectionMode = data.enabled === true;
        selectedSection =
          typeof data.target === 'string'
            ? (Array.from(document.querySelectorAll(`[${SECTION}]`)).find((e) => e.getAttribute(SECTION) === data.target) ?? null)
            : null;
        markSection();
        break;
      case 'transferState':
        transfer = { send: data.send === true, return: data.return === true };
        break;
      case 'cancelEdit':
        if (typeof data.request === 'string') cancelEdit(data.request);
        break;
      case 'restore':
        if (Number.isFinite(data.x) && Number.isFinite(data.y)) window.scrollTo(data.x as number, data.y as number);
        break;
      case 'flush':
        if (typeof data.request === 'string') flush(data.request);
        break;
    }
  });

  // ---- Ready ----

  const frame = () =>
    new Promise<void>((resolve) => {
      const fallback = setTimeout(resolve, 50);
      requestAnimationFrame(() => {
        clearTimeout(fallback);
        resolve();
      });
    });
  const rendered = async () => {
    const waits: Promise<unknown>[] = [document.fonts?.ready ?? Promise.resolve()];
    for (const image of Array.from(document.images)) {
      if (image.loading === 'lazy' || image.complete) continue;
      waits.push(
        new Promise((resolve) => {
          image.addEventListener('load', resolve, { once: true });
          image.addEventListener('error', resolve, { once: true });
        }),
      );
    }
    let timedOut = false;
    await Promise.race([
      Promise.all(waits),
      new Promise<void>((resolve) =>
        setTimeout(() => {
          timedOut = true;
          resolve();
        }, READY_WAIT_MS),
      ),
    ]);
    await containOnce(true);
    await frame();
    await frame();
    send('ready', { incomplete: timedOut });
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => void rendered(), { once: true });
  else void rendered();
}

// Takes the body's content from the design view a piece a message (each parsed in a task of
// its own), then starts.
function receive(config: FrameConfig, anchor: Node | null): void {
  const { token, page, revision } = config;
  let next = 0;
  const placement = new Placement(document.body, anchor);
  const onMessage = (event: MessageEvent) => {
    if (event.source !== window.parent) return;
    const data: unknown = event.data;
    if (!isRecord(data) || data.token !== token || data.page !== page || data.revision !== revision) return;
    if (data.kind !== 'content' || Object.keys(data).length !== HOST_MESSAGE_KEYS.content) return;
    if (data.index !== next || !isPiece(data.path, data.html)) return;
    if (!placement.place({ path: data.path as number[], html: data.html as string })) return;
    next++;
    if (next < config.pieces) return;
    window.removeEventListener('message', onMessage);
    void placement.release().then(() => start(config));
  };
  window.addEventListener('message', onMessage);
  window.parent.postMessage({ token, page, revision, kind: 'waiting' }, '*');
}

const config = readConfig();
if (config && config.pieces > 0) receive(config, document.currentScript?.previousElementSibling ?? null);
else if (config) start(config);
