import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { schema } from './schema';
import { ImageView } from './imageView';

const STORED = '.quillo/assets/generated-0f0f0f0f-0000-4000-8000-00000000000a.png';
const image = (src: string, alt: string | null = null, title: string | null = null) =>
  schema.nodes.image.create({ src, alt, title });

beforeEach(() => {
  URL.createObjectURL = vi.fn(() => 'blob:image-1');
  URL.revokeObjectURL = vi.fn();
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('image view', () => {
  it.each([
    ['https://example.com/logo.png', 'Logo', 'Logo'],
    ['.quillo/assets/generated-0F0F0F0F-0000-4000-8000-00000000000A.png', '', 'image'],
    ['.quillo/assets/other.png', null, 'image'],
  ])('shows %s as a placeholder without loading it', (src, alt, text) => {
    const readAsset = vi.fn();
    const view = new ImageView(image(src, alt), readAsset);
    const missing = view.dom.querySelector('.doc-image-missing')!;
    expect(view.dom.className).toBe('doc-image-holder');
    expect([missing.textContent, missing.getAttribute('data-src'), missing.getAttribute('title')]).toEqual([text, src, src]);
    expect(view.dom.querySelector('img')).toBeNull();
    expect(readAsset).not.toHaveBeenCalled();
  });

  it('reads a stored image through the back end and shows it from an object URL', async () => {
    const readAsset = vi.fn(() => Promise.resolve(new Uint8Array([1, 2, 3])));
    const view = new ImageView(image(STORED, 'Chart', 'T'), readAsset);
    const img = view.dom.querySelector('img')!;
    expect([img.className, img.alt, img.title, img.getAttribute('data-asset')]).toEqual(['doc-image', 'Chart', 'T', STORED]);
    await vi.waitFor(() => expect(img.getAttribute('src')).toBe('blob:image-1'));
    expect(readAsset).toHaveBeenCalledWith(STORED);
    expect(view.update(image(STORED, 'Chart', 'T'))).toBe(true);
    expect(view.update(image(STORED, 'Other', 'T'))).toBe(false);
    view.destroy();
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:image-1');
  });

  it('shows the placeholder when the image cannot be read', async () => {
    const view = new ImageView(image(STORED, 'Chart'), () => Promise.reject('no such generated image'));
    await vi.waitFor(() => expect(view.dom.querySelector('.doc-image-missing')?.textContent).toBe('Chart'));
    expect(view.dom.querySelector('img')).toBeNull();
  });
});
