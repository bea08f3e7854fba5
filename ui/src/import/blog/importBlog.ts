// Importing a blog post as a new Markdown document of the open vault: the back end
// fetches the page, the article is found here (extract.ts), its images are fetched
// through the back end's public asset fetch, converted to PNG and stored as vault images,
// and the document ends with a "Source:" line linking back to the post.
//
// Between all steps a guard ends the import when it was cancelled, when the vault or the
// back end changed, or when it ran too long.
import type { ReferenceBackend } from '../../backend/areas/references';
import type { WebsiteBackend } from '../../backend/areas/website';
import { docFromBody, inertBody, isGeneratedImagePath, markdownOf } from '../../editor';
import { errorMessage } from '../../lib/errors';
import { cutText } from '../../lib/text';
import { decodeBase64 } from '../../website/capture/assets';
import { normalizeUrl } from '../../website/capture/address';
import { ImageConversionError, imageToPng, type ImageFailure } from '../image';
import { flattenCells, tightened } from '../wordImport';
import { extractArticle } from './extract';

const MiB = 1024 * 1024;
export const MAX_IMAGE_BYTES = 8 * MiB;
export const MAX_PNG_BYTES = 12 * MiB;
export const MAX_TOTAL_PNG_BYTES = 64 * MiB;
export const IMPORT_TIMEOUT_MS = 120_000;
export const DECODE_TIMEOUT_MS = 10_000;
const MAX_BASE64_CHARS = Math.ceil(MAX_IMAGE_BYTES / 3) * 4;

export const NO_VAULT = 'Open a document folder before importing a blog.';
export const CANCELLED = 'Blog import cancelled.';
export const FOLDER_CHANGED = 'The document folder changed during blog import. Please try again.';
export const TIMED_OUT = 'Blog import timed out. Please try again with a smaller article.';
export const INVALID_ASSET_PATH = 'Image storage returned an invalid document asset path.';
export const IMAGES_TOO_LARGE = 'Article images exceed the 64 MB import limit.';
export const IMAGE_TOO_LARGE = 'Image exceeds 8 MB.';
export const INVALID_IMAGE_DATA = 'Image data is invalid.';
export const IMAGE_EMPTY_OR_LARGE = 'Image exceeds 8 MB or is empty.';

const IMAGE_TYPES = new Set(['image/png', 'image/jpeg', 'image/gif', 'image/webp', 'image/avif']);

const IMAGE_MESSAGES: Record<ImageFailure, string> = {
  'too-large': IMAGE_TOO_LARGE,
  undecodable: 'Image could not be decoded.',
  'decode-timeout': 'Image decoding timed out.',
  dimensions: 'Image dimensions exceed the import limit.',
  'no-surface': 'Image conversion is unavailable.',
  'encode-failed': 'Image conversion failed.',
  'result-too-large': 'Converted image exceeds 12 MB.',
};

// Turns an image into PNG bytes; fails with an ImageConversionError or an Error whose
// message is shown.
export type ImageConverter = (bytes: Uint8Array, mime: string) => Promise<Uint8Array>;

// The page's own decoder, within the blog limits; even a PNG is drawn again.
export const convertBlogImage: ImageConverter = (bytes, mime) =>
  imageToPng(bytes, mime, {
    maxBytes: MAX_IMAGE_BYTES,
    maxOutputBytes: MAX_PNG_BYTES,
    maxPixels: 40_000_000,
    maxSide: 16_384,
    decodeTimeoutMs: DECODE_TIMEOUT_MS,
    redrawPng: true,
  });

export type BlogStage = 'fetching' | 'extracting' | 'images' | 'saving';

export interface BlogProgress {
  stage: BlogStage;
  label: string;
  completed: number;
  total: number;
}

export interface BlogImportResult {
  id: string;
  title: string;
  sourceUrl: string;
  warnings: string[];
  // The number of distinct image addresses stored.
  imageCount: number;
}

export interface BlogImportDeps {
  // Read at every guard: a different back end ends the import.
  readonly backend: Pick<WebsiteBackend, 'websiteFetch' | 'websiteAssetFetch'> & Pick<ReferenceBackend, 'importWordAsset'>;
  // The open vault: its path, and the creation of a document in it.
  vault: {
    readonly path: string | null;
    create(title: string, format: 'md', text: string, expectedVault: string): Promise<string>;
  };
  convertImage?: ImageConverter;
  now?: () => number;
}

export interface BlogImportOptions {
  signal: AbortSignal;
  onProgress?: (progress: BlogProgress) => void;
}

// The Markdown of the rebuilt article: stored images point at their vault path, the rest
// become "[Image not imported]" paragraphs, and a "Source:" paragraph links the post.
export function blogMarkdown(html: string, storedPaths: ReadonlyMap<string, string>, sourceUrl: string): string {
  const { body } = inertBody(html);
  const page = body.ownerDocument;
  for (const image of Array.from(body.querySelectorAll('img[data-blog-image]'))) {
    const path = storedPaths.get(image.getAttribute('data-blog-image')!);
    if (path !== undefined && isGeneratedImagePath(path)) {
      image.setAttribute('src', path);
      image.removeAttribute('data-blog-image');
    } else {
      const alt = image.getAttribute('alt') ?? '';
      const paragraph = page.createElement('p');
      paragraph.textContent = alt ? `[Image not imported: ${alt}]` : '[Image not imported]';
      image.replaceWith(paragraph);
    }
  }
  const source = page.createElement('p');
  const link = page.createElement('a');
  link.setAttribute('href', sourceUrl);
  link.textContent = sourceUrl;
  source.append('Source: ', link);
  body.append(source);
  flattenCells(body);
  return markdownOf(tightened(docFromBody(body)));
}

// The bytes of base64 image data, within the image limit.
function imageBytes(base64: string): Uint8Array {
  if (base64.length > MAX_BASE64_CHARS) throw new Error(IMAGE_TOO_LARGE);
  let bytes: Uint8Array;
  try {
    bytes = decodeBase64(base64);
  } catch {
    throw new Error(INVALID_IMAGE_DATA);
  }
  if (bytes.length === 0 || bytes.length > MAX_IMAGE_BYTES) throw new Error(IMAGE_EMPTY_OR_LARGE);
  return bytes;
}

// The type and base64 text of a `data:` address.
function dataAddress(url: string): { mime: string; base64: string } {
  const semicolon = url.indexOf(';');
  const comma = url.indexOf(',');
  const mime = url.slice('data:'.length, semicolon < 0 ? (comma < 0 ? url.length : comma) : semicolon).toLowerCase();
  return { mime, base64: comma < 0 ? '' : url.slice(comma + 1) };
}

const imageMessage = (error: unknown) =>
  error instanceof ImageConversionError ? IMAGE_MESSAGES[error.failure] : errorMessage(error);

// Imports the post at the address; fails with the text to show.
export async function importBlog(address: string, options: BlogImportOptions, deps: BlogImportDeps): Promise<BlogImportResult> {
  const { signal, onProgress } = options;
  const now = deps.now ?? (() => Date.now());
  const pageAddress = normalizeUrl(address).href;
  const vaultPath = deps.vault.path;
  if (vaultPath === null) throw new Error(NO_VAULT);
  const backend = deps.backend;
  const started = now();
  const guard = () => {
    if (signal.aborted) throw new Error(CANCELLED);
    if (deps.vault.path !== vaultPath || deps.backend !== backend) throw new Error(FOLDER_CHANGED);
    if (now() - started > IMPORT_TIMEOUT_MS) throw new Error(TIMED_OUT);
  };
  // A cancellation ends a step at once, whatever it waits for.
  const step = async <T>(work: Promise<T>): Promise<T> => {
    let stop: () => void = () => undefined;
    const cancelled = new Promise<never>((_, reject) => {
      stop = () => reject(new Error(CANCELLED));
      signal.addEventListener('abort', stop, { once: true });
    });
    try {
      return await Promise.race([work, cancelled]);
    } finally {
      signal.removeEventListener('abort', stop);
    }
  };
  const report = (stage: BlogStage, label: string, completed = 0, total = 1) => {
    guard();
    onProgress?.({ stage, label, completed, total });
  };

  report('fetching', 'Reading the blog post…');
  const page = await step(backend.websiteFetch(pageAddress));
  report('extracting', 'Extracting article text and images…');
  await step(new Promise((resolve) => setTimeout(resolve, 0)));
  guard();
  const article = extractArticle(page.html, page.url);
  const warnings = [...article.warnings];

  const convert = deps.convertImage ?? convertBlogImage;
  const storedByUrl = new Map<string, string>();
  const pathsByKey = new Map<string, string>();
  let total = 0;
  const count = article.images.length;
  for (const [index, image] of article.images.entries()) {
    const n = index + 1;
    report('images', `Saving image ${n} of ${count}…`, index, count);
    const known = storedByUrl.get(image.url);
    if (known !== undefined) {
      pathsByKey.set(image.key, known);
      continue;
    }
    let png: Uint8Array;
    try {
      let { mime, base64 } = image.url.startsWith('data:') ? dataAddress(image.url) : { mime: '', base64: '' };
      if (!image.url.startsWith('data:')) {
        const asset = await step(backend.websiteAssetFetch(image.url));
        guard();
        ({ mime_type: mime, data_base64: base64 } = asset);
      }
      const bytes = imageBytes(base64);
      if (!IMAGE_TYPES.has(mime)) throw new Error(`Images in ${mime || 'this format'} are not supported.`);
      png = await step(convert(bytes, mime));
      if (total + png.length > MAX_TOTAL_PNG_BYTES) throw new Error(IMAGES_TOO_LARGE);
      total += png.length;
    } catch (error) {
      guard();
      const alt = image.alt ? ` (${cutText(image.alt, 80)})` : '';
      const warning = `Image ${n}${alt} was not imported: ${imageMessage(error)}`;
      if (!warnings.includes(warning)) warnings.push(warning);
      continue;
    }
    guard();
    const path = await step(backend.importWordAsset(png, 'image/png', vaultPath));
    if (!isGeneratedImagePath(path)) throw new Error(INVALID_ASSET_PATH);
    storedByUrl.set(image.url, path);
    pathsByKey.set(image.key, path);
  }

  report('saving', 'Saving your local document…');
  const markdown = blogMarkdown(article.html, pathsByKey, article.sourceUrl);
  const id = await step(deps.vault.create(article.title, 'md', markdown, vaultPath));
  guard();
  return {
    id,
    title: article.title,
    sourceUrl: article.sourceUrl,
    warnings: [...new Set(warnings)],
    imageCount: storedByUrl.size,
  };
}
