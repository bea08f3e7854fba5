// The state behind the page information form: the values it shows, the basis they were
// loaded from (fields still equal to their basis follow the page), one shared save at a
// time, the estimated search and sharing previews, and the Open Graph image preview.
import type { WebsiteAssetFetch, WebsitePage } from '../backend/types';
import { errorMessage } from '../lib/errors';
import { Store } from '../lib/store';
import { decodeBase64, LOCAL_IMPORT_ORIGIN, resolveAssetReference, resourceDataUrl } from './capture';
import { METADATA_FIELDS, readMetadata, resolveAddress, type Metadata, type MetadataKey } from './pageInfo';

export const FOOTER_UNSAVED = 'Unsaved metadata changes.';
export const FOOTER_SAVED = 'Page details saved locally.';
export const FOOTER_DRAFT = 'Details from your current draft.';
export const FOOTER_SUFFIX = ' Edits stay in your local draft.';
export const ERROR_SUFFIX = ' Your edits are still in this form.';
export const NO_SEO_TITLE = 'No SEO title set';
export const NO_DESCRIPTION = 'Add a meta description. Google may also use text from the page.';
export const NO_TITLE = 'No title set';
export const LOCAL_PAGE = 'Local page';
export const IMAGE_LOADING = 'Loading image…';
export const IMAGE_UNAVAILABLE = 'Image preview unavailable';
export const NO_IMAGE = 'No Open Graph image set';

// The Open Graph image is fetched this long after the last change of its address.
export const IMAGE_FETCH_DELAY_MS = 400;

export type ImagePreview =
  | { state: 'none' }
  | { state: 'loading' }
  | { state: 'unavailable' }
  | { state: 'shown'; dataUrl: string };

export interface PageInfoState {
  values: Metadata;
  basis: Metadata;
  saving: boolean;
  // Saved, with nothing changed since.
  saved: boolean;
  error: string | null;
  image: ImagePreview;
}

export interface PageInfoOptions {
  // The open page, or null.
  page(): WebsitePage | null;
  // Saves the changed fields against the basis they were loaded from; `written` hears of
  // the saved record as soon as it is written.
  save(changes: Partial<Metadata>, basis: Metadata, written: (record: WebsitePage) => void): Promise<void>;
  assetFetch(url: string): Promise<WebsiteAssetFetch>;
}

const same = (a: Metadata, b: Metadata) => METADATA_FIELDS.every(({ key }) => a[key] === b[key]);

// The host a preview shows for an address.
export function hostOf(address: string): string {
  if (address.startsWith(LOCAL_IMPORT_ORIGIN)) return LOCAL_PAGE;
  try {
    return new URL(address).host || LOCAL_PAGE;
  } catch {
    return LOCAL_PAGE;
  }
}

export interface Previews {
  search: { host: string; address: string; title: string; description: string; hasTitle: boolean; hasDescription: boolean };
  sharing: { host: string; title: string; description: string; urlHost: string };
}

export function previewsOf(values: Metadata, pageUrl: string): Previews {
  const canonical = resolveAddress(values.canonical, pageUrl)?.href ?? pageUrl;
  const ogUrl = resolveAddress(values.ogUrl, pageUrl)?.href ?? canonical;
  return {
    search: {
      host: values.ogSiteName || hostOf(canonical),
      address: canonical,
      title: values.title || NO_SEO_TITLE,
      description: values.description || NO_DESCRIPTION,
      hasTitle: values.title !== '',
      hasDescription: values.description !== '',
    },
    sharing: {
      host: values.ogSiteName || hostOf(ogUrl),
      title: values.ogTitle || values.title || NO_TITLE,
      description: values.ogDescription || values.description,
      urlHost: hostOf(ogUrl),
    },
  };
}

// The fetched bytes as a data URL, when they are an image of the type they claim.
function imageDataUrl(asset: WebsiteAssetFetch): string | null {
  const mime = asset.mime_type.split(';')[0]!.trim().toLowerCase();
  if (!mime.startsWith('image/')) return null;
  try {
    return resourceDataUrl(mime, decodeBase64(asset.data_base64), () => undefined);
  } catch {
    return null;
  }
}

export class PageInfoForm extends Store<PageInfoState> {
  readonly #options: PageInfoOptions;
  #saving: Promise<void> | null = null;
  // Address → its image as a data URL, or null when it is not one.
  readonly #fetched = new Map<string, string | null>();
  #timer: ReturnType<typeof setTimeout> | undefined;
  #shown = false;
  // Raised with every image request, so a late answer for an older address is dropped.
  #imageGeneration = 0;

  constructor(options: PageInfoOptions) {
    const page = options.page();
    const values = page ? readMetadata(page) : readMetadata({ original_html: '' } as WebsitePage);
    super({ values, basis: values, saving: false, saved: false, error: null, image: { state: 'none' } });
    this.#options = options;
  }

  get changes(): Partial<Metadata> {
    const { values, basis } = this.state;
    const changes: Partial<Metadata> = {};
    for (const { key } of METADATA_FIELDS) if (values[key] !== basis[key]) changes[key] = values[key];
    return changes;
  }

  get dirty(): boolean {
    return !same(this.state.values, this.state.basis);
  }

  get footer(): string {
    const { error, saved } = this.state;
    if (error) return error + ERROR_SUFFIX;
    return (this.dirty ? FOOTER_UNSAVED : saved ? FOOTER_SAVED : FOOTER_DRAFT) + FOOTER_SUFFIX;
  }

  set(key: MetadataKey, value: string): void {
    this.patch({ values: { ...this.state.values, [key]: value }, saved: false });
    if (key === 'ogImage') this.#refreshImage();
  }

  // Loads values and basis from the page again.
  reset(): void {
    const page = this.#options.page();
    if (!page) return;
    const values = readMetadata(page);
    this.patch({ values, basis: values, error: null });
    this.#refreshImage();
  }

  // The page changed: fields still equal to their basis take the new values (and the new
  // basis); fields the user edited keep their value and their old basis.
  follow(): void {
    const page = this.#options.page();
    if (!page) return;
    const fresh = readMetadata(page);
    const { values, basis } = this.state;
    if (same(fresh, basis)) return;
    const nextValues = { ...values };
    const nextBasis = { ...basis };
    for (const { key } of METADATA_FIELDS) {
      if (values[key] !== basis[key]) continue;
      nextValues[key] = fresh[key];
      nextBasis[key] = fresh[key];
    }
    this.patch({ values: nextValues, basis: nextBasis });
    this.#refreshImage();
  }

  // Saves the changed fields; a save running already is shared.
  save(): Promise<void> {
    if (this.#saving) return this.#saving;
    const run = this.#save().finally(() => {
      this.#saving = null;
      this.patch({ saving: false });
    });
    this.#saving = run;
    return run;
  }

  async #save(): Promise<void> {
    const changes = this.changes;
    this.patch({ saving: true, error: null });
    try {
      // The form counts as saved once the record holds its text: the record's values
      // become the basis, so what was typed meanwhile still counts as unsaved.
      await this.#options.save(changes, { ...this.state.basis }, (record) =>
        this.patch({ basis: readMetadata(record), saved: true }),
      );
    } catch (error) {
      this.patch({ error: errorMessage(error) });
      throw error;
    }
    const page = this.#options.page();
    const values = page ? readMetadata(page) : this.state.values;
    this.patch({ values, basis: values, saved: true });
    this.#refreshImage();
  }

  // ---- The Open Graph image ----

  // The image is looked for only while the form is shown.
  setShown(shown: boolean): void {
    this.#shown = shown;
    this.#refreshImage();
  }

  #refreshImage(): void {
    clearTimeout(this.#timer);
    const generation = ++this.#imageGeneration;
    const page = this.#options.page();
    const value = this.state.values.ogImage.trim();
    if (!this.#shown || !page || value === '') {
      this.#setImage({ state: 'none' });
      return;
    }
    const fromPackage = page.design ? resolveAssetReference(value, page.url, page.design.assets) : '';
    if (fromPackage.startsWith('data:')) {
      this.#setImage({ state: 'shown', dataUrl: fromPackage });
      return;
    }
    const address = resolveAddress(value, page.url)?.href ?? null;
    if (address === null || address.startsWith(LOCAL_IMPORT_ORIGIN)) {
      this.#setImage({ state: 'unavailable' });
      return;
    }
    if (this.#fetched.has(address)) {
      this.#setImage(this.#shownOrUnavailable(this.#fetched.get(address)!));
      return;
    }
    this.#setImage({ state: 'loading' });
    this.#timer = setTimeout(() => {
      void this.#options.assetFetch(address).then(
        (asset) => imageDataUrl(asset),
        () => null,
      ).then((dataUrl) => {
        this.#fetched.set(address, dataUrl);
        if (generation === this.#imageGeneration) this.#setImage(this.#shownOrUnavailable(dataUrl));
      });
    }, IMAGE_FETCH_DELAY_MS);
  }

  #shownOrUnavailable(dataUrl: string | null): ImagePreview {
    return dataUrl === null ? { state: 'unavailable' } : { state: 'shown', dataUrl };
  }

  #setImage(image: ImagePreview): void {
    const now = this.state.image;
    if (now.state === image.state && (now.state !== 'shown' || now.dataUrl === (image as { dataUrl: string }).dataUrl)) return;
    this.patch({ image });
  }

  dispose(): void {
    clearTimeout(this.#timer);
    this.#imageGeneration++;
    this.#shown = false;
  }
}
