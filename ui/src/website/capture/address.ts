// The address rule of a page imported from the web, and the inputs of the other import
// sources (an HTML file, a new blank page).
import type { WebsiteFetch } from '../../backend/areas/website';
import { randomUuid } from '../../lib/crypto';

// Keys only: these origins are never fetched (`.invalid` is reserved and never resolves).
export const LOCAL_IMPORT_ORIGIN = 'https://local-import.quillo.invalid/';
export const INTERNAL_ASSET_ORIGIN = 'https://asset.quillo.invalid/';
export const EXAMPLE_ADDRESS = 'https://example.com/blog/post';

export const INCOMPLETE_ADDRESS = `Enter a complete website address, for example ${EXAMPLE_ADDRESS}`;
export const LOCAL_ADDRESS = 'Choose a public website address. Local addresses are not supported.';
export const HTML_FILE_TOO_BIG = 'Choose an HTML file smaller than 10 MiB.';

export const MAX_URL_CHARS = 8192;
export const MAX_HTML_FILE_BYTES = 10 * 1024 * 1024;

// White space and control characters (C0, DEL, C1).
const SPACE_OR_CONTROL = /[\s\u0000-\u001f\u007f-\u009f]/u;
const LABEL = /^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$/i;

function isIpHost(host: string): boolean {
  return host.startsWith('[') || /^\d+(\.\d+){3}$/.test(host);
}

// The address of a page to import, as a URL without its fragment; throws the message to
// show when it is refused.
export function normalizeUrl(text: string): URL {
  const trimmed = text.trim();
  if (!trimmed || trimmed.length > MAX_URL_CHARS || SPACE_OR_CONTROL.test(trimmed)) throw new Error(INCOMPLETE_ADDRESS);
  const withScheme = /^[a-z][a-z0-9+.-]*:\/\//i.test(trimmed) ? trimmed : `https://${trimmed}`;
  let url: URL;
  try {
    url = new URL(withScheme);
  } catch {
    throw new Error(INCOMPLETE_ADDRESS);
  }
  if ((url.protocol !== 'http:' && url.protocol !== 'https:') || url.username || url.password) {
    throw new Error(INCOMPLETE_ADDRESS);
  }
  const host = url.hostname.toLowerCase().replace(/\.$/, '');
  if (host === 'localhost' || host.endsWith('.localhost') || host.endsWith('.local')) throw new Error(LOCAL_ADDRESS);
  if (!isIpHost(host)) {
    const labels = host.split('.');
    if (host.length > 253 || labels.length < 2 || !labels.every((label) => LABEL.test(label))) {
      throw new Error(INCOMPLETE_ADDRESS);
    }
  }
  url.hash = '';
  return url;
}

// The input of a page imported from an HTML file; throws when the file is too big.
export async function htmlFileInput(file: Pick<File, 'name' | 'size' | 'text'>, now = Date.now()): Promise<WebsiteFetch> {
  if (file.size > MAX_HTML_FILE_BYTES) throw new Error(HTML_FILE_TOO_BIG);
  return { url: LOCAL_IMPORT_ORIGIN + encodeURIComponent(file.name), html: await file.text(), fetched_at: now };
}

export const NEW_PAGE_HTML = `<!doctype html>
<html>
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Untitled page</title>
<style>
body { margin: 0; background: #faf8f3; color: #25231f; font-family: system-ui, -apple-system, "Segoe UI", sans-serif; }
main { max-width: 880px; margin: 0 auto; padding: 80px 40px; }
h1 { font-size: 48px; line-height: 1.15; }
p { font-size: 20px; line-height: 1.6; }
</style>
</head>
<body>
<main>
<section>
<h1>Untitled page</h1>
<p>Start writing here, or select this section and send it to the canvas.</p>
</section>
</main>
</body>
</html>
`;

export function newPageInput(now = Date.now()): WebsiteFetch {
  return { url: `${LOCAL_IMPORT_ORIGIN}new-page-${randomUuid()}.html`, html: NEW_PAGE_HTML, fetched_at: now };
}
