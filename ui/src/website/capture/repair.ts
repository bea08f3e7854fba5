// What a captured page's preview can show from its design package: resolving an asset
// reference for display, whether the package lacks something the page needs, and
// embedding the images generated in Quillo that a page names by their vault path.
import type { WebsiteDesignPackage, WebsitePage } from '../../backend/areas/website';
import { isGeneratedImagePath } from '../../editor/rules';
import { INTERNAL_ASSET_ORIGIN } from './address';
import { base64Size, bytesMatchType, convertDataUrl, dataUrlOf } from './assets';
import {
  baseOf,
  emptyPackage,
  INLINE_STYLE_PREFIX,
  inertPage,
  isFragmentReference,
  isStylesheetLink,
  MAX_PACKAGE_BYTES,
  MAX_RESOURCES,
  safeUrl,
  srcsetUrls,
} from './capture';
import { repairScriptImages } from './scriptImages';

const ignore = () => undefined;

// The data URL or fragment reference a reference shows as in the preview; "" when the
// package cannot give it.
export function resolveAssetReference(
  reference: string,
  base: string,
  assets: WebsiteDesignPackage['assets'],
): string {
  const trimmed = reference.trim();
  try {
    if (isFragmentReference(trimmed)) return trimmed;
    if (/^data:/i.test(trimmed)) return convertDataUrl(trimmed, ignore);
    const key = isGeneratedImagePath(trimmed) ? INTERNAL_ASSET_ORIGIN + trimmed : safeUrl(trimmed, base);
    const asset = key === null ? undefined : assets.find((a) => a.url === key);
    return asset ? convertDataUrl(asset.data_url, ignore) : '';
  } catch {
    return '';
  }
}

const REPAIR_WORDS = [
  'did not finish',
  'timed out',
  'deadline',
  'No offline asset',
  'could not',
  "couldn't",
  'error',
  'failed',
  'budget exceeded',
  'limit reached',
].map((word) => word.toLowerCase());
const NOT_REPAIRABLE = ['Unsupported embedded', 'unsupported CSS syntax'].map((word) => word.toLowerCase());

function warnsOfMissing(warning: string): boolean {
  const text = warning.toLowerCase();
  return REPAIR_WORDS.some((word) => text.includes(word)) && !NOT_REPAIRABLE.some((word) => text.includes(word));
}

const currentSource = (page: WebsitePage) => page.draft_source_html ?? page.original_html;

function sourcesOf(page: ParentNode): string[] {
  const sources: string[] = [];
  for (const element of Array.from(page.querySelectorAll('img, source'))) {
    const src = element.getAttribute('src');
    if (src !== null) sources.push(src);
    const srcset = element.getAttribute('srcset');
    if (srcset !== null) sources.push(...srcsetUrls(srcset));
  }
  return sources;
}

// Whether the page's preview lacks something a new capture could bring.
export function needsRepair(page: WebsitePage): boolean {
  const design = page.design;
  if (!design) return true;
  if (design.warnings.some(warnsOfMissing)) return true;
  const source = inertPage(currentSource(page));
  repairScriptImages(source);
  const base = baseOf(source, page.url);
  for (const src of sourcesOf(source)) {
    const trimmed = src.trim();
    const wanted = isGeneratedImagePath(trimmed) || /^https?:\/\//i.test(safeUrl(trimmed, base) ?? '');
    if (wanted && resolveAssetReference(trimmed, base, design.assets) === '') return true;
  }
  const hasCss = (url: string) => design.stylesheets.some((sheet) => sheet.url === url && sheet.css !== '');
  let inline = 0;
  for (const element of Array.from(source.querySelectorAll('style, link'))) {
    if (element.localName === 'style') {
      const key = `${INLINE_STYLE_PREFIX}${inline++}`;
      if ((element.textContent ?? '').trim() !== '' && !hasCss(key)) return true;
    } else if (isStylesheetLink(element)) {
      const url = safeUrl(element.getAttribute('href') ?? '', base);
      if (url !== null && !hasCss(url)) return true;
    }
  }
  return false;
}

export const TOO_MANY_IMAGES = 'This page has too many saved images. Remove an image before returning the section.';
export const IMAGE_UNAVAILABLE =
  'A generated image in this section is unavailable. Generate it again before returning the section.';
export const IMAGE_INVALID = 'A generated image is invalid or exceeds the 8 MB preview limit.';
export const PREVIEW_TOO_BIG = 'The page and its images exceed the 48 MB saved preview limit. Use a smaller image.';

// The bytes a package holds: its style sheets' text and its assets decoded.
export function packageBytes(design: WebsiteDesignPackage): number {
  let total = 0;
  for (const sheet of design.stylesheets) total += new TextEncoder().encode(sheet.css).length;
  for (const asset of design.assets) total += base64Size(asset.data_url.slice(asset.data_url.indexOf(',') + 1));
  return total;
}

// The page with the generated images that `html` names and its package lacks embedded.
export async function embedGeneratedImages(
  page: WebsitePage,
  html: string,
  readAsset: (path: string) => Promise<Uint8Array>,
  now = Date.now(),
): Promise<WebsitePage> {
  const design = page.design ?? emptyPackage(now);
  const missing = new Set<string>();
  for (const image of Array.from(inertPage(html).querySelectorAll('img[src]'))) {
    const src = image.getAttribute('src')!.trim();
    if (isGeneratedImagePath(src) && resolveAssetReference(src, page.url, design.assets) === '') missing.add(src);
  }
  if (missing.size === 0) return page;
  if (design.assets.length + missing.size > MAX_RESOURCES) throw new Error(TOO_MANY_IMAGES);
  const assets = [...design.assets];
  let total = packageBytes(design);
  for (const path of missing) {
    let bytes: Uint8Array;
    try {
      bytes = await readAsset(path);
    } catch {
      throw new Error(IMAGE_UNAVAILABLE);
    }
    // Non-empty, at most 8 MiB, and a PNG.
    if (!bytesMatchType('image/png', bytes)) throw new Error(IMAGE_INVALID);
    total += bytes.length;
    if (total > MAX_PACKAGE_BYTES) throw new Error(PREVIEW_TOO_BIG);
    // Replaces an unusable entry of the same address.
    const url = INTERNAL_ASSET_ORIGIN + path;
    const at = assets.findIndex((asset) => asset.url === url);
    const asset = { url, mime_type: 'image/png', data_url: dataUrlOf('image/png', bytes) };
    if (at >= 0) assets[at] = asset;
    else assets.push(asset);
  }
  return { ...page, design: { ...design, assets } };
}
