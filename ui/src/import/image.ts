// Images brought in from outside files (Word documents, blog pages): reading the type and
// size of PNG, GIF and JPEG bytes, and turning an image of any type the page can decode
// into PNG bytes. The limits are the caller's. Limits are checked before any pixel is
// decoded: first the byte size, then the dimensions from the file's header (or, for types
// read here from no header, from an unattached image element's natural size), and only
// then is the image drawn on a canvas and encoded again.

export type SniffedType = 'png' | 'jpg' | 'gif';

export interface SniffedImage {
  type: SniffedType;
  width: number;
  height: number;
}

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

function be16(bytes: Uint8Array, at: number): number {
  return (bytes[at]! << 8) | bytes[at + 1]!;
}

function be32(bytes: Uint8Array, at: number): number {
  return ((bytes[at]! << 24) >>> 0) + (bytes[at + 1]! << 16) + (bytes[at + 2]! << 8) + bytes[at + 3]!;
}

function isStartOfFrame(marker: number): boolean {
  return (
    (marker >= 0xc0 && marker <= 0xc3) ||
    (marker >= 0xc5 && marker <= 0xc7) ||
    (marker >= 0xc9 && marker <= 0xcb) ||
    (marker >= 0xcd && marker <= 0xcf)
  );
}

// The first start-of-frame segment's size, walking the segments before it.
function jpegSize(bytes: Uint8Array): { width: number; height: number } | null {
  let at = 2;
  while (at + 4 <= bytes.length) {
    if (bytes[at] !== 0xff) return null;
    const marker = bytes[at + 1]!;
    if (marker === 0xff) {
      at += 1; // fill byte
      continue;
    }
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {
      at += 2; // segments without a length
      continue;
    }
    if (marker === 0xd9 || marker === 0xda) return null; // the image data began without a frame
    const length = be16(bytes, at + 2);
    if (length < 2) return null;
    if (isStartOfFrame(marker) && length >= 7) {
      if (at + 2 + 7 > bytes.length) return null;
      return { height: be16(bytes, at + 2 + 3), width: be16(bytes, at + 2 + 5) };
    }
    at += 2 + length;
  }
  return null;
}

// The type and size of PNG, GIF and JPEG bytes; null for anything else or a header that
// cannot be read. Sizes are as the header gives them, zero included.
export function sniffImage(bytes: Uint8Array): SniffedImage | null {
  if (bytes.length >= 24 && PNG_SIGNATURE.every((b, i) => bytes[i] === b)) {
    return { type: 'png', width: be32(bytes, 16), height: be32(bytes, 20) };
  }
  if (bytes.length >= 10 && bytes[0] === 0x47 && bytes[1] === 0x49 && bytes[2] === 0x46) {
    return { type: 'gif', width: bytes[6]! | (bytes[7]! << 8), height: bytes[8]! | (bytes[9]! << 8) };
  }
  if (bytes.length >= 4 && bytes[0] === 0xff && bytes[1] === 0xd8) {
    const size = jpegSize(bytes);
    return size && { type: 'jpg', ...size };
  }
  return null;
}

export interface ImageLimits {
  // The largest image file, and the largest PNG made unless `maxOutputBytes` is given.
  maxBytes: number;
  maxOutputBytes?: number;
  // The most pixels an image may have (width × height), and the longest side.
  maxPixels: number;
  maxSide?: number;
  // How long the page may take to decode the image.
  decodeTimeoutMs?: number;
  // Draw PNG files again too, rather than keeping their bytes.
  redrawPng?: boolean;
}

export type ImageFailure =
  | 'too-large' // the file is over the byte limit
  | 'undecodable' // the page cannot read it
  | 'decode-timeout' // the page took too long to read it
  | 'dimensions' // zero width or height, or too many pixels
  | 'no-surface' // nothing to draw on
  | 'encode-failed' // drawing or encoding failed
  | 'result-too-large'; // the PNG made is over the byte limit

export class ImageConversionError extends Error {
  constructor(readonly failure: ImageFailure) {
    super(failure);
  }
}

const MIME_OF: Record<SniffedType, string> = { png: 'image/png', jpg: 'image/jpeg', gif: 'image/gif' };

function checkDimensions(width: number, height: number, limits: ImageLimits): void {
  const side = limits.maxSide ?? Infinity;
  if (width <= 0 || height <= 0 || width > side || height > side || width * height > limits.maxPixels) {
    throw new ImageConversionError('dimensions');
  }
}

// The decoding, failing with 'decode-timeout' once the limit passes.
function within<T>(decoding: Promise<T>, limits: ImageLimits): Promise<T> {
  const ms = limits.decodeTimeoutMs;
  if (ms === undefined) return decoding;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new ImageConversionError('decode-timeout')), ms);
  });
  return Promise.race([decoding, late]).finally(() => clearTimeout(timer));
}

// An image element's natural size, read without drawing it; null when the page cannot
// read the image.
async function naturalSize(blob: Blob): Promise<{ width: number; height: number; image: HTMLImageElement } | null> {
  if (typeof Image === 'undefined' || typeof URL.createObjectURL !== 'function') return null;
  const url = URL.createObjectURL(blob);
  const image = new Image();
  try {
    await new Promise<void>((resolve, reject) => {
      image.onload = () => resolve();
      image.onerror = () => reject(new Error('undecodable'));
      image.src = url;
    });
  } catch {
    URL.revokeObjectURL(url);
    return null;
  }
  URL.revokeObjectURL(url);
  return { width: image.naturalWidth, height: image.naturalHeight, image };
}

async function decode(blob: Blob, image: HTMLImageElement | undefined): Promise<CanvasImageSource | null> {
  if (image) return image;
  if (typeof createImageBitmap === 'function') {
    try {
      return await createImageBitmap(blob);
    } catch {
      return null;
    }
  }
  return (await naturalSize(blob))?.image ?? null;
}

async function drawPng(source: CanvasImageSource, width: number, height: number): Promise<Blob> {
  if (typeof OffscreenCanvas === 'function') {
    const canvas = new OffscreenCanvas(width, height);
    const context = canvas.getContext('2d');
    if (context) {
      context.drawImage(source, 0, 0, width, height);
      return canvas.convertToBlob({ type: 'image/png' });
    }
  }
  const canvas = typeof document === 'undefined' ? null : document.createElement('canvas');
  let context: CanvasRenderingContext2D | null = null;
  try {
    context = canvas?.getContext('2d') ?? null;
  } catch {
    context = null;
  }
  if (!canvas || !context) throw new ImageConversionError('no-surface');
  canvas.width = width;
  canvas.height = height;
  context.drawImage(source, 0, 0, width, height);
  return new Promise((resolve, reject) =>
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new ImageConversionError('encode-failed'))), 'image/png'),
  );
}

// The image as PNG bytes: PNG bytes are kept as they are once their header passes the
// limits (unless `redrawPng`); anything else the page can decode is drawn and encoded as PNG. Fails with an
// ImageConversionError.
export async function imageToPng(bytes: Uint8Array, mime: string, limits: ImageLimits): Promise<Uint8Array> {
  if (bytes.length > limits.maxBytes) throw new ImageConversionError('too-large');
  const sniffed = sniffImage(bytes);
  const headerType = (['image/png', 'image/jpeg', 'image/gif'] as const).includes(mime as 'image/png');
  if (headerType && (!sniffed || MIME_OF[sniffed.type] !== mime)) throw new ImageConversionError('undecodable');
  if (sniffed) checkDimensions(sniffed.width, sniffed.height, limits);
  if (sniffed?.type === 'png' && !limits.redrawPng) return bytes;

  const blob = new Blob([bytes as Uint8Array<ArrayBuffer>], { type: mime });
  let width = sniffed?.width ?? 0;
  let height = sniffed?.height ?? 0;
  let element: HTMLImageElement | undefined;
  if (!sniffed) {
    const natural = await within(naturalSize(blob), limits);
    if (!natural) throw new ImageConversionError('undecodable');
    checkDimensions(natural.width, natural.height, limits);
    ({ width, height, image: element } = natural);
  }
  const source = await within(decode(blob, element), limits);
  if (!source) throw new ImageConversionError('undecodable');
  let png: Blob;
  try {
    png = await drawPng(source, width, height);
  } catch (error) {
    throw error instanceof ImageConversionError ? error : new ImageConversionError('encode-failed');
  } finally {
    if (typeof ImageBitmap !== 'undefined' && source instanceof ImageBitmap) source.close();
  }
  if (png.size > (limits.maxOutputBytes ?? limits.maxBytes)) throw new ImageConversionError('result-too-large');
  return new Uint8Array(await png.arrayBuffer());
}
