import { describe, expect, it } from 'vitest';
import { bytesToBase64 } from '../../backend/base64';
import { readText } from '../../editor';
import { fakeConverter, openVault, pngHeader } from '../../testing/wordFixtures';
import { LOCAL_ADDRESS } from '../../website/capture/address';
import { ImageConversionError } from '../image';
import {
  blogMarkdown,
  CANCELLED,
  convertBlogImage,
  FOLDER_CHANGED,
  IMAGE_EMPTY_OR_LARGE,
  IMAGE_TOO_LARGE,
  IMAGES_TOO_LARGE,
  importBlog,
  INVALID_ASSET_PATH,
  INVALID_IMAGE_DATA,
  NO_VAULT,
  TIMED_OUT,
  type BlogImportDeps,
  type BlogProgress,
  type ImageConverter,
} from './importBlog';

const POST = 'https://blog.example.com/2024/hello';
const TEXT = 'A paragraph long enough to make this page a readable article for the import to take. ';
const GIF = bytesToBase64(new Uint8Array([0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 1, 0, 1, 0]));
const STORED = '.quillo/assets/generated-0b1c2d3e-4f50-4a6b-8c7d-8e9f00112233.png';

const post = (images: string) =>
  `<html><head><title>Hello</title></head><body><article><h1>Hello world</h1><p>${TEXT.repeat(3)}</p>${images}</article></body></html>`;

async function setup(html: string, { convert = fakeConverter as ImageConverter, now }: { convert?: ImageConverter; now?: () => number } = {}) {
  const { t, vault } = await openVault({ websiteFetch: async (url) => ({ url, html, fetched_at: 0 }) });
  const deps: BlogImportDeps = { backend: t.backend, vault, convertImage: convert, now };
  const abort = new AbortController();
  const progress: BlogProgress[] = [];
  const run = (address = POST) => importBlog(address, { signal: abort.signal, onProgress: (p) => progress.push(p) }, deps);
  const asset = (path: string, mime = 'image/gif', data = GIF) =>
    t.standalone.putWebsiteAsset(`https://blog.example.com${path}`, { mime_type: mime, data_base64: data });
  return { t, vault, deps, abort, progress, run, asset };
}

describe('blog import', () => {
  it('imports the article with its images and a source line', async () => {
    const s = await setup(
      post(
        '<img src="/a.gif" alt="First"><p>Between.</p><img src="/a.gif" alt="Again">' +
          '<img src="/missing.gif" alt="Gone"><img src="data:image/png;base64,' +
          bytesToBase64(pngHeader(2, 2)) +
          '"><ul><li>one</li><li>two</li></ul>',
      ),
    );
    s.asset('/a.gif');
    const result = await s.run('blog.example.com/2024/hello#comments');
    expect(s.t.argsOf('websiteFetch')).toEqual([[POST]]);
    expect(result).toMatchObject({ id: 'hello-world.md', title: 'Hello world', sourceUrl: POST, imageCount: 2 });
    expect(result.warnings).toEqual([
      'Image 3 (Gone) was not imported: No offline asset fixture: https://blog.example.com/missing.gif',
    ]);
    expect(s.t.callsOf('importWordAsset')).toHaveLength(2);
    expect(s.t.argsOf('importWordAsset').every((args) => args[1] === 'image/png' && args[2] === '/v')).toBe(true);
    const text = await s.t.disk(result.id);
    const [first, again] = [...text.matchAll(/!\[(\w+)\]\((\.quillo\/assets\/generated-[0-9a-f-]{36}\.png)\)/g)];
    expect([first![1], again![1]]).toEqual(['First', 'Again']);
    expect(again![2]).toBe(first![2]);
    expect(text).toContain('\\[Image not imported: Gone\\]');
    expect(text).toMatch(/^[-*] one\n[-*] two$/m);
    expect(text.startsWith('# Hello world\n')).toBe(true);
    expect(text.endsWith(`Source: <${POST}>\n`)).toBe(true);
    expect(s.vault.state.docs.map((doc) => doc.id)).toContain('hello-world.md');
    expect(s.progress.map((p) => p.label)).toEqual([
      'Reading the blog post…',
      'Extracting article text and images…',
      'Saving image 1 of 4…',
      'Saving image 2 of 4…',
      'Saving image 3 of 4…',
      'Saving image 4 of 4…',
      'Saving your local document…',
    ]);
  });

  it.each([
    ['a local address', 'http://nas.local/post', LOCAL_ADDRESS],
    ['an address with credentials', 'https://me:pw@blog.example.com/x', 'Enter a complete website address'],
  ])('refuses %s before fetching', async (_, address, text) => {
    const s = await setup(post(''));
    await expect(s.run(address)).rejects.toThrow(text);
    expect(s.t.callsOf('websiteFetch')).toEqual([]);
  });

  it('needs an open vault and ends with the fetch failure', async () => {
    const s = await setup(post(''));
    await s.vault.open('/v');
    s.t.failing.websiteFetch = 'This page could not be found (404). Check its address.';
    await expect(s.run()).rejects.toBe('This page could not be found (404). Check its address.');
    const closed = { ...s.deps, vault: { path: null, create: s.deps.vault.create } };
    await expect(importBlog(POST, { signal: s.abort.signal }, closed)).rejects.toThrow(NO_VAULT);
  });

  it.each([
    ['an unsupported type', () => ['image/svg+xml', GIF], 'Images in image/svg+xml are not supported.'],
    ['a type-less answer', () => ['', GIF], 'Images in this format are not supported.'],
    ['invalid base64', () => ['image/gif', '@@@'], INVALID_IMAGE_DATA],
    ['empty data', () => ['image/gif', ''], IMAGE_EMPTY_OR_LARGE],
    ['more base64 than 8 MB can need', () => ['image/gif', 'A'.repeat(11_184_816)], IMAGE_TOO_LARGE],
    ['decoded bytes just over 8 MB', () => ['image/gif', 'AAAA'.repeat(2_796_203)], IMAGE_EMPTY_OR_LARGE],
  ])('warns about %s and goes on', async (_, answer, message) => {
    const s = await setup(post('<img src="/x.gif" alt="X"><img src="/ok.gif">'));
    const [mime, data] = answer() as [string, string];
    s.asset('/x.gif', mime, data);
    s.asset('/ok.gif');
    const result = await s.run();
    expect(result.warnings).toEqual([`Image 1 (X) was not imported: ${message}`]);
    expect(result.imageCount).toBe(1);
    // An 11 MB answer is decoded here: give it room on a busy machine.
  }, 30_000);

  it('warns about conversion failures and images beyond 64 MB in total', async () => {
    const big = new Uint8Array(33 * 1024 * 1024);
    big.set(pngHeader(1, 1));
    const convert: ImageConverter = async (_bytes, mime) => {
      if (mime === 'image/jpeg') throw new ImageConversionError('dimensions');
      if (mime === 'image/webp') throw new ImageConversionError('decode-timeout');
      return big;
    };
    const s = await setup(post('<img src="/a.gif"><img src="/b.jpg" alt="B"><img src="/c.webp"><img src="/d.gif">'), { convert });
    s.asset('/a.gif');
    s.asset('/b.jpg', 'image/jpeg');
    s.asset('/c.webp', 'image/webp');
    s.asset('/d.gif');
    s.t.queue('importWordAsset', { reply: STORED });
    const result = await s.run();
    expect(result.warnings).toEqual([
      'Image 2 (B) was not imported: Image dimensions exceed the import limit.',
      'Image 3 was not imported: Image decoding timed out.',
      `Image 4 was not imported: ${IMAGES_TOO_LARGE}`,
    ]);
    expect(result.imageCount).toBe(1);
  });

  it('is cancelled while an image is fetched, and nothing is created', async () => {
    const s = await setup(post('<img src="/a.gif">'));
    const fetches = s.t.defer('websiteAssetFetch');
    const running = s.run();
    await expect.poll(() => fetches.calls.length).toBe(1);
    s.abort.abort();
    await expect(running).rejects.toThrow(CANCELLED);
    expect(s.t.callsOf('writeDoc')).toEqual([]);
  });

  it('ends when the vault changes during the images', async () => {
    const s = await setup(post('<img src="/a.gif">'));
    const fetches = s.t.defer('websiteAssetFetch');
    const running = s.run();
    await expect.poll(() => fetches.calls.length).toBe(1);
    await s.vault.open('/w');
    fetches.calls[0]!.reject('No offline asset fixture');
    await expect(running).rejects.toThrow(FOLDER_CHANGED);
    expect(s.t.callsOf('importWordAsset', 'writeDoc')).toEqual([]);
  });

  it('ends when image storage answers an invalid path', async () => {
    const s = await setup(post('<img src="/a.gif">'));
    s.asset('/a.gif');
    s.t.queue('importWordAsset', { reply: '../outside.png' });
    await expect(s.run()).rejects.toThrow(INVALID_ASSET_PATH);
    s.t.queue('importWordAsset', { fail: 'Vault changed' });
    await expect(s.run()).rejects.toBe('Vault changed');
    expect(s.t.callsOf('writeDoc')).toEqual([]);
  });

  it('times out after 120 s, and a time-out after saving keeps the document', async () => {
    let clock = 0;
    const s = await setup(post('<img src="/a.gif">'), { now: () => clock });
    const fetches = s.t.defer('websiteAssetFetch');
    const running = s.run();
    await expect.poll(() => fetches.calls.length).toBe(1);
    clock = 120_001;
    fetches.calls[0]!.pass();
    await expect(running).rejects.toThrow(TIMED_OUT);
    fetches.stop();

    clock = 0;
    s.asset('/a.gif');
    const create = s.deps.vault.create.bind(s.deps.vault);
    s.deps.vault = {
      get path() {
        return s.vault.path;
      },
      create: async (...args) => {
        const id = await create(...args);
        clock = 200_000;
        return id;
      },
    };
    await expect(s.run()).rejects.toThrow(TIMED_OUT);
    expect(s.vault.state.docs.map((doc) => doc.id)).toContain('hello-world.md');
  });
});

describe('blog image conversion', () => {
  it.each([
    ['a side over 16,384 px', pngHeader(16_385, 1), 'dimensions'],
    ['over 40,000,000 pixels', pngHeader(7000, 7000), 'dimensions'],
    ['a zero side', pngHeader(0, 10), 'dimensions'],
    ['over 8 MB', new Uint8Array(8 * 1024 * 1024 + 1), 'too-large'],
  ])('refuses %s before decoding', async (_, bytes, failure) => {
    await expect(convertBlogImage(bytes, 'image/png')).rejects.toEqual(new ImageConversionError(failure as 'dimensions'));
  });
});

describe('blog Markdown', () => {
  it('points stored images at the vault, replaces the others and links the source', () => {
    const html =
      '<h1>T</h1><p>a<img data-blog-image="blog-image-1" alt="One"></p><img data-blog-image="blog-image-2" alt="">' +
      '<img data-blog-image="blog-image-3" alt="Three"><ol data-tight="true" start="4"><li><p>x</p></li><li><p>y</p></li></ol>' +
      '<table><tr><th>A</th><th>B</th></tr><tr><td><p>1</p><p>2</p></td><td>3</td></tr></table>';
    const stored = new Map([
      ['blog-image-1', STORED],
      ['blog-image-3', '.quillo/assets/other.png'],
    ]);
    const source = 'https://blog.example.com/a_(b)*c';
    const text = blogMarkdown(html, stored, source);
    expect(text).toContain(`a![One](${STORED})`);
    expect(text).toContain('\\[Image not imported\\]');
    expect(text).toContain('\\[Image not imported: Three\\]');
    expect(text).toMatch(/^4\. x\n5\. y$/m);
    // Cells hold inline content only: their paragraphs become one line.
    expect(text).toMatch(/^\| A \| B \|\n\| --- \| --- \|\n\| 1 2 \| 3 \|$/m);
    expect(text).not.toContain('data-blog-image');
    expect(text.endsWith(`Source: <${source}>\n`)).toBe(true);
    const last = readText('a.md', text).doc.lastChild!;
    expect(last.textContent).toBe(`Source: ${source}`);
    expect(last.lastChild!.marks.map((mark) => mark.attrs.href)).toEqual([source]);
  });
});
