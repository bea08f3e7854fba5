// How every editor shows an image: a stored generated image is read through the back end
// and shown from an object URL; any other address is never loaded and shows a
// placeholder with the alt text.
import type { Node as PMNode } from 'prosemirror-model';
import type { NodeView } from 'prosemirror-view';
import { isGeneratedImagePath } from './rules';

export type ReadAsset = (path: string) => Promise<Uint8Array>;

interface ImageAttrs {
  src: string;
  alt: string | null;
  title: string | null;
}

function placeholder(attrs: ImageAttrs): HTMLElement {
  const missing = document.createElement('span');
  missing.className = 'doc-image-missing';
  missing.setAttribute('data-src', attrs.src);
  missing.title = attrs.src;
  missing.textContent = attrs.alt || 'image';
  return missing;
}

export class ImageView implements NodeView {
  readonly dom: HTMLElement;
  #node: PMNode;
  #url: string | null = null;
  #destroyed = false;

  constructor(node: PMNode, readAsset: ReadAsset) {
    this.#node = node;
    const attrs = node.attrs as ImageAttrs;
    this.dom = document.createElement('span');
    this.dom.className = 'doc-image-holder';
    if (!isGeneratedImagePath(attrs.src)) {
      this.dom.appendChild(placeholder(attrs));
      return;
    }
    const img = document.createElement('img');
    img.className = 'doc-image';
    img.alt = attrs.alt ?? '';
    if (attrs.title) img.title = attrs.title;
    img.setAttribute('data-asset', attrs.src);
    this.dom.appendChild(img);
    readAsset(attrs.src).then(
      (bytes) => {
        if (this.#destroyed) return;
        this.#url = URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: 'image/png' }));
        img.src = this.#url;
      },
      () => {
        if (!this.#destroyed) img.replaceWith(placeholder(attrs));
      },
    );
  }

  update(node: PMNode): boolean {
    const a = this.#node.attrs as ImageAttrs;
    const b = node.attrs as ImageAttrs;
    if (node.type !== this.#node.type || a.src !== b.src || a.alt !== b.alt || a.title !== b.title) return false;
    this.#node = node;
    return true;
  }

  ignoreMutation(): boolean {
    return true;
  }

  destroy(): void {
    this.#destroyed = true;
    if (this.#url) URL.revokeObjectURL(this.#url);
    this.#url = null;
  }
}
