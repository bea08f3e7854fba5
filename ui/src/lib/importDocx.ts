// Word reading (mammoth), a chunk of its own: loaded with import() by the Word import
// and the reference text extraction when first needed.
export { convertToHtml, extractRawText, images } from 'mammoth';
