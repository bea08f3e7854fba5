// What the tests hold every written Markdown body to: reading it gives the document that
// was written, block by block. Blocks written as nothing (empty paragraphs) are left out,
// and a block that no Markdown gives back as itself (a paragraph ending in a space) is
// expected as its plain writing reads.
import type { Node as PMNode } from 'prosemirror-model';
import { markdownSerializer, parseMarkdownBody } from '../editor/markdown';
import { schema } from '../editor/schema';

function isEmptyParagraph(node: PMNode): boolean {
  return node.type === schema.nodes.paragraph && node.content.size === 0;
}

function blocksOf(doc: PMNode): PMNode[] {
  const blocks: PMNode[] = [];
  doc.forEach((block) => {
    if (!isEmptyParagraph(block)) blocks.push(block);
  });
  return blocks;
}

// The blocks a block reads back as when written on its own.
function readBackAlone(block: PMNode): PMNode[] {
  const alone = schema.nodes.doc.create(null, block);
  return blocksOf(parseMarkdownBody(markdownSerializer.serialize(alone)));
}

// Null when the text reads back as the document; otherwise what differs.
export function readBackFault(doc: PMNode, text: string): string | null {
  const read = blocksOf(parseMarkdownBody(text));
  const shown = blocksOf(doc);
  let at = 0;
  const matches = (blocks: readonly PMNode[]) =>
    blocks.length > 0 && blocks.every((block, i) => read[at + i]?.eq(block));
  for (const block of shown) {
    const alone = matches([block]) ? [block] : readBackAlone(block);
    if (!matches(alone)) return fault(text, read, shown);
    at += alone.length;
  }
  return at === read.length ? null : fault(text, read, shown);
}

function fault(text: string, read: readonly PMNode[], shown: readonly PMNode[]): string {
  const list = (blocks: readonly PMNode[]) => blocks.map((block) => block.toString()).join('\n  ');
  return `the written Markdown does not read back as the document:\n${JSON.stringify(text)}\nreads as\n  ${list(read)}\ninstead of\n  ${list(shown)}`;
}
