// The page information form: the page's search and sharing metadata with estimated
// search and sharing previews. Its state lives in the workspace's form store, so edits
// survive closing the popover while the page stays open.
import { useEffect } from 'preact/hooks';
import { useStore } from '../lib/useStore';
import { Icon } from '../lib/icons';
import { asksNoIndex, MAX_VALUE_CHARS, type MetadataKey } from './pageInfo';
import {
  IMAGE_LOADING,
  IMAGE_UNAVAILABLE,
  NO_IMAGE,
  previewsOf,
  type PageInfoForm,
} from './pageInfoForm';
import type { WorkspaceController } from './workspace';

export const EXAMPLE_IMAGE_ADDRESS = 'https://example.com/images/share.jpg';
export const NOINDEX_NOTE = 'This page asks search engines not to index it.';
const OPEN_GRAPH_HINT = 'Used when someone shares this page. Empty titles and descriptions use the SEO text in this preview.';

interface FieldProps {
  form: PageInfoForm;
  name: MetadataKey;
  label: string;
  placeholder: string;
  lines?: number;
  count?: boolean;
  address?: boolean;
}

function Field({ form, name, label, placeholder, lines, count, address }: FieldProps) {
  const value = form.state.values[name];
  const onInput = (event: Event) => form.set(name, (event.target as HTMLInputElement | HTMLTextAreaElement).value);
  return (
    <label class="website-field">
      <span>{label}</span>
      {lines ? (
        <textarea aria-label={label} rows={lines} maxLength={MAX_VALUE_CHARS} placeholder={placeholder} value={value} onInput={onInput} />
      ) : (
        <input
          type={address ? 'url' : 'text'}
          inputMode={address ? 'url' : undefined}
          aria-label={label}
          maxLength={MAX_VALUE_CHARS}
          placeholder={placeholder}
          value={value}
          onInput={onInput}
        />
      )}
      {count && <small>{`${Array.from(value).length} characters`}</small>}
    </label>
  );
}

export function PageInformation({ controller }: { controller: WorkspaceController }) {
  const form = controller.pageInfo.form;
  const s = useStore(controller.store);
  if (!form || !s.page) return null;
  return <PageInformationForm controller={controller} form={form} />;
}

function PageInformationForm({ controller, form }: { controller: WorkspaceController; form: PageInfoForm }) {
  const state = useStore(form);
  const s = useStore(controller.store);
  const page = s.page!;
  useEffect(() => {
    form.setShown(true);
    return () => form.setShown(false);
  }, [form]);
  const { values } = state;
  const previews = previewsOf(values, page.url);
  const locked = s.busy;
  const field = (name: MetadataKey, label: string, placeholder: string, more: Partial<FieldProps> = {}) => (
    <Field form={form} name={name} label={label} placeholder={placeholder} {...more} />
  );
  const image = state.image;
  return (
    <section class="website-page-info" aria-label="Page information">
      <header>
        <div>
          <h2>Page information</h2>
          <p class="website-page-info-url">{page.url}</p>
        </div>
        <button type="button" aria-label="Close page information" onClick={() => controller.closePopover()}>
          <Icon name="close" />
        </button>
      </header>
      <div class="website-page-info-body">
        <h3>SEO metadata</h3>
        {field('title', 'SEO title', 'Add a page title', { count: true })}
        {field('description', 'Meta description', 'Describe what this page offers', { lines: 3, count: true })}
        {field('canonical', 'Canonical URL', page.url, { address: true })}
        {field('robots', 'Robots directives', 'e.g. index, follow')}
        {asksNoIndex(values.robots) && <p class="website-page-info-note">{NOINDEX_NOTE}</p>}
        <details open>
          <summary>Open Graph</summary>
          <p class="website-page-info-hint">{OPEN_GRAPH_HINT}</p>
          {field('ogTitle', 'Open Graph title', values.title || 'Add a sharing title')}
          {field('ogDescription', 'Open Graph description', values.description || 'Add a sharing description', { lines: 3 })}
          {field('ogImage', 'Open Graph image URL', EXAMPLE_IMAGE_ADDRESS, { address: true })}
          {field('ogImageAlt', 'Image description', 'Describe the image')}
          {field('ogSiteName', 'Site name', 'Your site name')}
          {field('ogUrl', 'Open Graph URL', previews.search.address, { address: true })}
          {field('ogType', 'Content type', 'e.g. website or article')}
          {field('ogLocale', 'Locale', 'e.g. en_US')}
        </details>
        <details>
          <summary>Additional metadata</summary>
          {field('author', 'Author', '')}
          {field('keywords', 'Keywords', '')}
        </details>
        <h3>SEO previews</h3>
        <figure class="website-search-preview" aria-label="Google search preview">
          <figcaption>Google search preview</figcaption>
          <p class="website-preview-host">{previews.search.host}</p>
          <p class="website-preview-address">{previews.search.address}</p>
          <p class="website-preview-title">{previews.search.title}</p>
          <p class="website-preview-description">{previews.search.description}</p>
          <small>Estimated appearance. Google may choose a different title or snippet for each search.</small>
        </figure>
        <figure class="website-sharing-preview" aria-label="Open Graph preview">
          <figcaption>Open Graph preview</figcaption>
          <div class="website-preview-image">
            {image.state === 'shown' ? (
              <img src={image.dataUrl} alt={values.ogImageAlt || 'Open Graph preview image'} />
            ) : (
              <span>{image.state === 'loading' ? IMAGE_LOADING : image.state === 'unavailable' ? IMAGE_UNAVAILABLE : NO_IMAGE}</span>
            )}
          </div>
          <p class="website-preview-host">{previews.sharing.host}</p>
          <p class="website-preview-title">{previews.sharing.title}</p>
          {previews.sharing.description && <p class="website-preview-description">{previews.sharing.description}</p>}
          <p class="website-preview-address">{previews.sharing.urlHost}</p>
          <small>Sharing services may crop images or shorten text.</small>
        </figure>
      </div>
      <footer>
        <p role="status" class={state.error ? 'is-error' : undefined}>
          {form.footer}
        </p>
        <button type="button" disabled={locked || state.saving || !form.dirty} onClick={() => form.reset()}>
          Reset
        </button>
        {state.saved && !form.dirty ? (
          <span class="website-page-info-saved">Saved locally</span>
        ) : null}
        <button
          type="button"
          class="is-primary"
          disabled={locked || state.saving || !form.dirty}
          onClick={() => void form.save().catch(() => undefined)}
        >
          {state.saving ? 'Saving…' : 'Save page details'}
        </button>
      </footer>
    </section>
  );
}
