// The script inside a section preview's frame. It hides everything around the marked
// section, scrolls it to the top, and reports where it lies so the host can crop and scale
// it; wheel input and presses go to the host, and the host's scroll requests move within
// the section. It talks only to the window holding the frame, with messages stamped with
// the identity read from the config placed beside it.
const ATTRIBUTE = 'data-quillo-section-preview';
const LIMIT = 100_000;
const KEPT = new Set(['style', 'script', 'link']);

interface Identity {
  token: string;
  page: string;
  revision: number;
}

function readIdentity(): Identity | null {
  const holder = document.currentScript?.previousElementSibling;
  if (!holder || holder.tagName !== 'SCRIPT' || holder.getAttribute('type') !== 'application/json') return null;
  try {
    const value = JSON.parse(holder.textContent ?? '') as Record<string, unknown>;
    if (typeof value.token === 'string' && /^[A-Za-z0-9]{1,128}$/.test(value.token) && typeof value.page === 'string' && Number.isSafeInteger(value.revision)) {
      return { token: value.token, page: value.page, revision: value.revision as number };
    }
  } catch {
    // Nothing to report to without an identity.
  }
  return null;
}

const clamp = (value: number) => Math.min(LIMIT, Math.max(0, Number.isFinite(value) ? value : 0));

function start(identity: Identity): void {
  const post = (kind: string, data: Record<string, number> = {}) =>
    window.parent.postMessage({ token: identity.token, page: identity.page, revision: identity.revision, kind, ...data }, '*');
  const section = document.querySelector<HTMLElement>(`[${ATTRIBUTE}="${identity.token}"]`);
  if (!section) {
    post('section-preview-error');
    return;
  }

  // Everything beside the path from the section up to the body is hidden.
  for (let node: HTMLElement = section; node.parentElement && node !== document.body; node = node.parentElement) {
    for (const sibling of Array.from(node.parentElement.children)) {
      if (sibling === node || KEPT.has(sibling.localName) || !(sibling instanceof HTMLElement || sibling instanceof SVGElement)) continue;
      sibling.style.setProperty('opacity', '0', 'important');
      sibling.style.setProperty('pointer-events', 'none', 'important');
      sibling.setAttribute('aria-hidden', 'true');
      sibling.setAttribute('inert', '');
    }
  }
  document.documentElement.style.setProperty('scroll-behavior', 'auto', 'important');
  const spacer = document.createElement('div');
  spacer.setAttribute('aria-hidden', 'true');
  spacer.style.setProperty('height', '100vh', 'important');
  document.body.appendChild(spacer);

  let first = true;
  let top = 0;
  let height = 0;
  const hold = () => {
    const most = Math.max(top, top + height - window.innerHeight);
    const y = Math.min(most, Math.max(top, window.scrollY));
    if (y !== window.scrollY) window.scrollTo(window.scrollX, y);
  };
  const measure = () => {
    let box = section.getBoundingClientRect();
    if (box.width < 1 || box.height < 1) {
      post('section-preview-error');
      return;
    }
    if (first) {
      first = false;
      window.scrollTo(window.scrollX, box.top + window.scrollY);
      box = section.getBoundingClientRect();
    }
    top = box.top + window.scrollY;
    height = box.height;
    const x = Math.max(0, box.left);
    const y = Math.max(0, box.top);
    const width = Math.min(window.innerWidth, box.right) - x;
    const visible = Math.min(window.innerHeight, box.bottom) - y;
    if (width < 1 || visible < 1) {
      post('section-preview-error');
      return;
    }
    post('section-preview-layout', {
      x: clamp(x),
      y: clamp(y),
      width: Math.max(1, clamp(width)),
      height: Math.max(1, clamp(visible)),
      fullHeight: clamp(box.height),
    });
  };
  let scheduled = false;
  const schedule = () => {
    if (scheduled) return;
    scheduled = true;
    const run = () => {
      if (!scheduled) return;
      scheduled = false;
      measure();
    };
    requestAnimationFrame(run);
    setTimeout(run, 50);
  };

  window.addEventListener('scroll', hold, { passive: true });
  document.addEventListener('click', (event) => {
    event.preventDefault();
    event.stopPropagation();
  }, true);
  document.addEventListener('pointerdown', () => post('section-preview-activate'), true);
  window.addEventListener('wheel', (event) => {
    event.preventDefault();
    event.stopPropagation();
    const limit = (value: number) => Math.max(-LIMIT, Math.min(LIMIT, Number.isFinite(value) ? value : 0));
    post('section-preview-wheel', { deltaX: limit(event.deltaX), deltaY: limit(event.deltaY), deltaMode: event.deltaMode });
  }, { passive: false, capture: true });
  window.addEventListener('message', (event) => {
    if (event.source !== window.parent) return;
    const data = event.data as Record<string, unknown> | null;
    if (
      !data ||
      typeof data !== 'object' ||
      Object.keys(data).length !== 5 ||
      data.kind !== 'section-preview-scroll' ||
      data.token !== identity.token ||
      data.page !== identity.page ||
      data.revision !== identity.revision ||
      typeof data.deltaY !== 'number' ||
      !Number.isFinite(data.deltaY) ||
      Math.abs(data.deltaY) > LIMIT
    ) {
      return;
    }
    window.scrollBy(0, data.deltaY);
    hold();
  });
  window.addEventListener('load', schedule);
  window.addEventListener('resize', schedule);
  document.fonts?.ready.then(schedule, () => undefined);
  document.fonts?.addEventListener?.('loadingdone', schedule);
  if (typeof ResizeObserver === 'function') new ResizeObserver(schedule).observe(section);
  schedule();
}

const identity = readIdentity();
if (identity) start(identity);
