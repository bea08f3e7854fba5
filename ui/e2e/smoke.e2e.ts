import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { openBrowser, type Browser } from './browser.ts';

let browser: Browser;

beforeAll(async () => {
  browser = await openBrowser();
  await browser.page.goto(inject('baseUrl') + '/');
});

afterAll(async () => {
  await browser?.close();
});

describe('the page', () => {
  it('is the English UTF-8 page titled Quillo with a module script, a style sheet and #app', async () => {
    const head = await browser.page.evaluate(() => ({
      lang: document.documentElement.lang,
      charset: document.characterSet,
      viewport: document.querySelector('meta[name="viewport"]')?.getAttribute('content'),
      title: document.title,
      scripts: [...document.scripts].map((s) => ({ type: s.type, crossOrigin: s.crossOrigin })),
      styles: [...document.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]')].map(
        (l) => l.crossOrigin,
      ),
      body: [...document.body.children].map((e) => e.id),
    }));
    expect(head).toEqual({
      lang: 'en',
      charset: 'UTF-8',
      viewport: 'width=device-width, initial-scale=1.0',
      title: 'Quillo',
      scripts: [{ type: 'module', crossOrigin: 'anonymous' }],
      styles: ['anonymous'],
      body: ['app'],
    });
  });

  it('mounts the front end into #app', async () => {
    const title = browser.page.locator('#app h1');
    await title.waitFor();
    expect(await title.textContent()).toBe('Untitled');
    expect(browser.errors).toEqual([]);
  });

  it('renders in Poppins, and all six faces load from /fonts/poppins', async () => {
    const fonts = await browser.page.evaluate(async () => {
      await document.fonts.ready;
      const faces = [...document.fonts].filter((f) => f.family.replace(/["']/g, '') === 'Poppins');
      const used = faces.find((f) => f.weight === '600' && f.style === 'normal')?.status;
      await Promise.allSettled(faces.map((f) => f.load()));
      return {
        used,
        title: getComputedStyle(document.querySelector('#app h1')!).fontFamily,
        faces: faces.map((f) => `${f.weight} ${f.style} ${f.status}`).sort(),
        check: document.fonts.check('600 28px Poppins'),
      };
    });
    expect(fonts).toEqual({
      used: 'loaded',
      title: expect.stringMatching(/^"?Poppins"?,/),
      faces: [
        '400 italic loaded',
        '400 normal loaded',
        '500 normal loaded',
        '600 normal loaded',
        '700 italic loaded',
        '700 normal loaded',
      ],
      check: true,
    });
  });

  it('serves the font licence beside the fonts', async () => {
    const licence = await browser.page.evaluate(async () => {
      const r = await fetch('/fonts/poppins/OFL.txt');
      return r.ok ? r.text() : `HTTP ${r.status}`;
    });
    expect(licence).toContain('SIL OPEN FONT LICENSE Version 1.1');
    expect(licence).toContain('Poppins');
  });
});
