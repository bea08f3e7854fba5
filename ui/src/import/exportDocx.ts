// Word writing (docx), a chunk of its own: loaded with import() by the Word export
// when first needed.
export * from 'docx';
