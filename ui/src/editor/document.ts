// A vault document's text as an editor document and back. The meta kept beside each open
// document says how to write it again.
import type { Node as PMNode } from 'prosemirror-model';
import { splitFrontMatter } from './markdown';
import { readMarkdown, writeMarkdown, type MarkdownSource } from './markdownSource';
import { readHtmlPage, writeHtmlPage } from './htmlPage';
import { formatOfId, type DocFormat } from './rules';

export interface DocumentMeta {
  format: DocFormat;
  // Markdown only: the exact text before the body (front matter), or null.
  frontMatter: string | null;
  // HTML only: the page's title, or null when it has none.
  title: string | null;
  // Markdown only: the text the document was read from (or last written as), block by
  // block, so that writing keeps what did not change. Without it the body is written
  // plainly.
  source?: MarkdownSource | null;
}

export interface ParsedDocument {
  doc: PMNode;
  meta: DocumentMeta;
}

export function readText(id: string, text: string): ParsedDocument {
  if (formatOfId(id) === 'html') {
    const { doc, title } = readHtmlPage(text);
    return { doc, meta: { format: 'html', frontMatter: null, title } };
  }
  const { frontMatter, body } = splitFrontMatter(text);
  const { doc, source } = readMarkdown(body);
  return { doc, meta: { format: 'md', frontMatter, title: null, source } };
}

export interface WrittenDocument {
  text: string;
  // The meta to write the next version of the document with.
  meta: DocumentMeta;
}

export function writeText(id: string, doc: PMNode, meta: DocumentMeta): string {
  return writeDocument(id, doc, meta).text;
}

export function writeDocument(id: string, doc: PMNode, meta: DocumentMeta): WrittenDocument {
  const idFormat = formatOfId(id);
  if (meta.format !== idFormat) {
    throw new Error(`writeText: meta.format "${meta.format}" does not match ${id}, which is "${idFormat}"`);
  }
  if (meta.format === 'html') return { text: writeHtmlPage(doc, meta.title), meta };
  const frontMatter = meta.frontMatter ?? '';
  const { text: body, source } = writeMarkdown(doc, meta.source ?? null);
  // Front matter that closes at the very end of the text has no line feed after its
  // closing line; a body written after it starts on a line of its own. Without front
  // matter, a body that opens with a rule and has another later would read as front
  // matter: a blank line ahead of it keeps it the body.
  const block = frontMatter.replace(/^\uFEFF/, '');
  let separator = '';
  if (block) {
    if (body && !block.endsWith('\n')) separator = '\n';
  } else if (splitFrontMatter(body).frontMatter !== null) {
    separator = '\n';
  }
  return { text: frontMatter + separator + body, meta: { ...meta, source } };
}
