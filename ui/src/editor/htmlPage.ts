// `.html` documents: the page's body is the document and its title is kept beside it;
// the rest of the head is not. Raw HTML blocks are written back as their own text.
import { DOMParser as PMDOMParser, DOMSerializer, type Node as PMNode } from 'prosemirror-model';
import { inertBody, inertDocument } from './inertHtml';
import { schema } from './schema';

const reader = PMDOMParser.fromSchema(schema);

// The document read from an HTML page's body, with the page's title.
export function readHtmlPage(text: string): { doc: PMNode; title: string | null } {
  const { title, body } = inertBody(text);
  return { doc: reader.parse(body), title };
}

// The document of an HTML string's body (Word and blog import).
export function docFromHtml(html: string): PMNode {
  return readHtmlPage(html).doc;
}

// The document of a body already rebuilt in the detached document (see inertBody).
export function docFromBody(body: HTMLElement): PMNode {
  return reader.parse(body);
}

const RAW_PLACEHOLDER = /<pm-raw-html data-raw-index="(\d+)">\s*<\/pm-raw-html>/g;

function escapeTitle(title: string): string {
  return title.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

// The body's HTML: the schema's HTML form, with each raw HTML block as its raw text.
export function htmlBodyOf(doc: PMNode): string {
  const raw: string[] = [];
  const base = DOMSerializer.fromSchema(schema);
  const serializer = new DOMSerializer(
    {
      ...base.nodes,
      html_block: (node) => {
        raw.push(node.attrs.html as string);
        return ['pm-raw-html', { 'data-raw-index': String(raw.length - 1) }];
      },
    },
    base.marks,
  );
  const target = inertDocument();
  const holder = target.createElement('div');
  holder.appendChild(serializer.serializeFragment(doc.content, { document: target }));
  return holder.innerHTML.replace(RAW_PLACEHOLDER, (_match, index: string) => raw[Number(index)] ?? '');
}

export function writeHtmlPage(doc: PMNode, title: string | null): string {
  const lines = ['<!doctype html>', '<html>', '<head>', '<meta charset="utf-8">'];
  if (title !== null) lines.push(`<title>${escapeTitle(title)}</title>`);
  lines.push('</head>', '<body>', htmlBodyOf(doc), '</body>', '</html>');
  return lines.join('\n') + '\n';
}
