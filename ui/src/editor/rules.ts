// Small rules the editor's reading, writing and display share: which link addresses may
// be written out, which image paths name stored images, a document's format and the card
// kinds.

export type DocFormat = 'md' | 'html';

// Characters from U+0000 to U+0020 are dropped before an address is judged, so that
// "java\tscript:" or " javascript:" are seen for what they are.
export function squeezed(address: string): string {
  return address.replace(/[\u0000-\u0020]/g, '');
}

export function isJavascriptAddress(address: string): boolean {
  return /^javascript:/i.test(squeezed(address));
}

// Whether a link address may be written as an `href`: no `javascript:`, no address that
// starts with `//`, and a scheme, when there is one, of http, https or mailto.
export function isAllowedHref(href: string): boolean {
  const address = squeezed(href);
  if (/^javascript:/i.test(address) || address.startsWith('//')) return false;
  const scheme = /^([a-z0-9+.-]+):/i.exec(address);
  return !scheme || ['http', 'https', 'mailto'].includes(scheme[1]!.toLowerCase());
}

const GENERATED_IMAGE = /^\.quillo\/assets\/generated-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.png$/;

// A path of an image stored in the vault: `.quillo/assets/generated-<uuid>.png`.
export function isGeneratedImagePath(path: string): boolean {
  return path.length >= 1 && path.length <= 128 && GENERATED_IMAGE.test(path);
}

export function formatOfId(id: string): DocFormat {
  const lower = id.toLowerCase();
  return lower.endsWith('.html') || lower.endsWith('.htm') ? 'html' : 'md';
}

export const CARD_KINDS = ['card', 'note', 'tip', 'important', 'warning', 'caution'] as const;
export type CardKind = (typeof CARD_KINDS)[number];

export function normalizeCardKind(value: string | null | undefined): CardKind {
  const lower = (value ?? '').toLowerCase();
  return (CARD_KINDS as readonly string[]).includes(lower) ? (lower as CardKind) : 'card';
}

export type CellAlign = 'left' | 'center' | 'right';

// A cell's alignment: the first of left, center, right that the style names as
// `text-align:<value>`, else its `data-align`.
export function cellAlignFrom(style: string | null, dataAlign: string | null): CellAlign | null {
  if (style) {
    for (const align of ['left', 'center', 'right'] as const) {
      if (style.includes(`text-align:${align}`)) return align;
    }
  }
  return dataAlign === 'left' || dataAlign === 'center' || dataAlign === 'right' ? dataAlign : null;
}
