// What the rest of the front end uses of the editor.
export { Editor, type EditorProps } from './Editor';
export {
  DocumentEditor,
  EXTERNAL,
  PUSH_DELAY_MS,
  PUSH_INTERVAL_MS,
  type EditorSession,
  type FormatMenuRequest,
  type PendingEdits,
} from './DocumentEditor';
export { readText, writeDocument, writeText, type DocumentMeta, type ParsedDocument, type WrittenDocument } from './document';
export { docFromBody, docFromHtml, htmlBodyOf } from './htmlPage';
export { markdownOf, markdownParser, markdownSerializer, splitFrontMatter } from './markdown';
export { schema, type MarkName, type NodeName } from './schema';
export { sanitizeRawHtml, sanitizedFragment } from './sanitize';
export { inertBody, isElement, parsePage, textOf, type ParsedPage } from './inertHtml';
export { ImageView, type ReadAsset } from './imageView';
export { formatBlocks, type FormatChoice } from './plugins';
export { scrollerOf } from './blockHandles';
export { showBlockAt } from './farBlocks';
export {
  CARD_KINDS,
  formatOfId,
  isAllowedHref,
  isGeneratedImagePath,
  isJavascriptAddress,
  type CardKind,
  type DocFormat,
} from './rules';
export { locateMarkdown, markdownMap, type LocatedRange, type MapRun, type MarkdownMap } from './markdownMap';
