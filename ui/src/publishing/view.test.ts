import { describe, expect, it } from 'vitest';
import type { ArticleTarget } from '../backend/types';
import { scriptedBackend } from '../testing/scriptedBackend';
import { EMPTY_FORM, type ArticleContent } from './article';
import { metadataDiffers } from './form';
import { PublishingController } from './PublishingController';
import type { DraftAction, DraftRecord, DraftRevision, OperationRecord } from './records';
import {
  evidenceText,
  frameGeometry,
  namesNoService,
  operationAction,
  operationChecks,
  publishLabel,
  reviewerChoices,
  statusHeading,
} from './view';

const target = (id = 'target-a', separate = false): ArticleTarget => ({
  site_id: 's',
  organization_id: 'o',
  publish_target_id: id,
  label: 'Site',
  authors: [{ id: 'author-1', label: 'Ann' }],
  templates: [{ id: 'template-1', label: 'Article' }],
  categories: [],
  tags: [],
  reviewers: [
    { id: 'me', label: 'Me' },
    { id: 'editor', label: 'Editor' },
  ],
  preview_supported: true,
  guarded_write_supported: true,
  separate_reviewer_required: separate,
});

const content = (change: Partial<ArticleContent> = {}): ArticleContent => ({
  schema_version: 1,
  ...EMPTY_FORM,
  title: 'Saved title',
  author_id: 'author-1',
  template_id: 'template-1',
  category_ids: ['c1', 'c2'],
  tag_ids: ['t1'],
  body_html: '<p>x</p>',
  featured_asset_id: null,
  asset_ids: [],
  ...change,
});

const revision = (id: string, action: DraftAction = 'publish', change: Partial<ArticleContent> = {}): DraftRevision => ({
  draft_id: 'd',
  revision_id: id,
  intent: { action },
  content: content(change),
});

// A controller whose target and draft the test sets, as the back end would.
class Seeded extends PublishingController {
  seed(targetValue: ArticleTarget | null, draft: DraftRevision | null) {
    this.patch({ target: targetValue, draft });
  }
}

function seeded() {
  const none = () => null;
  return new Seeded({
    backend: scriptedBackend().backend,
    documentId: 'notes.md',
    vaultPath: 'v',
    snapshot: () => Promise.reject(new Error('unused')),
    savedHash: none,
    dirty: () => false,
    flush: () => undefined,
  });
}

describe('an origin that names no service', () => {
  it.each([
    ['the built-in placeholder', 'https://orvane.invalid', true],
    ['a host below it, with a port', 'https://app.orvane.invalid:8443/', true],
    ['a local service', 'http://127.0.0.1:4040', false],
    ['a host that only begins with the word', 'https://invalid.example.com', false],
    ['no origin', '', false],
    ['no address', 'not an address', false],
  ])('%s', (_name, origin, none) => {
    expect(namesNoService(origin)).toBe(none);
  });
});

describe('the article form', () => {
  it('fills from the draft, else the document title and the first author and template', () => {
    const controller = seeded();
    controller.seed(target(), null);
    controller.syncForm('Document title');
    expect(controller.state.form).toMatchObject({ title: 'Document title', author_id: 'author-1', template_id: 'template-1' });
    expect(controller.state.formIdentity).toBe('target-a:');

    controller.seed(target(), revision('r1'));
    controller.syncForm('Document title');
    expect(controller.state.form).toMatchObject({ title: 'Saved title', category_ids: ['c1', 'c2'] });
    expect(controller.state.metadataDirty).toBe(false);
  });

  it('keeps unsent edits for the same target, and replaces them for another', () => {
    const controller = seeded();
    controller.seed(target(), revision('r1'));
    controller.syncForm('Doc');
    controller.setForm({ title: 'Edited' });
    controller.setReviewer('editor');
    expect(controller.state.metadataDirty).toBe(true);

    controller.seed(target(), revision('r2'));
    controller.syncForm('Doc');
    expect(controller.state).toMatchObject({ formIdentity: 'target-a:r2', reviewer: 'editor' });
    expect(controller.state.form.title).toBe('Edited');

    controller.seed(target('target-b'), revision('r3'));
    controller.syncForm('Doc');
    expect(controller.state).toMatchObject({ formIdentity: 'target-b:r3', reviewer: '', metadataDirty: false });
    expect(controller.state.form.title).toBe('Saved title');
  });

  it('compares categories and tags as sets', () => {
    const form = { ...EMPTY_FORM, title: 'Saved title', author_id: 'author-1', template_id: 'template-1' };
    expect(metadataDiffers({ ...form, category_ids: ['c2', 'c1', 'c1'], tag_ids: ['t1'] }, content())).toBe(false);
    expect(metadataDiffers({ ...form, category_ids: ['c1'], tag_ids: ['t1'] }, content())).toBe(true);
    expect(metadataDiffers({ ...form, category_ids: ['c1', 'c2'], tag_ids: [] }, content())).toBe(true);
    expect(metadataDiffers({ ...form, category_ids: ['c1', 'c2'], tag_ids: ['t1'], slug: 'x' }, content())).toBe(true);
    expect(metadataDiffers(form, null)).toBe(false);
  });
});

describe('panel texts', () => {
  it('leaves the user out of the reviewers when a separate reviewer is required', () => {
    expect(reviewerChoices(target('t', true), 'me').map((r) => r.id)).toEqual(['editor']);
    expect(reviewerChoices(target('t', false), 'me').map((r) => r.id)).toEqual(['me', 'editor']);
  });

  it.each([
    ['publish', 'Publish article'],
    ['unpublish', 'Confirm unpublish'],
    ['restore_previous', 'Restore approved version'],
  ] as const)('labels the main button for a %s draft', (action, label) => {
    expect(publishLabel(revision('r', action))).toBe(label);
  });

  const operation = (state: string, cms_committed = false): OperationRecord => ({
    operation_id: 'op',
    revision_id: 'r1',
    state,
    cms_committed,
    media_effects: 'none',
    inventory_status: 'registered',
    error_code: null,
    permalink: null,
    remote_revision: null,
  });

  it.each([
    ['verified', true, 'publish', 'Published and verified'],
    ['verified', true, 'unpublish', 'Unpublished and verified'],
    ['verified', true, 'restore_previous', 'Restored and verified'],
    ['verification_failed', true, 'publish', 'WordPress accepted this change'],
    ['running', true, 'publish', 'WordPress accepted this change'],
    ['conflict', false, 'publish', 'The website changed since your preview'],
    ['cancelled', false, 'publish', 'Publication cancelled'],
    ['failed', false, 'publish', 'Publication needs attention'],
    ['queued', false, 'publish', 'Publication in progress'],
  ] as const)('heads a %s operation (committed %s, %s) with its text', (state, committed, action, heading) => {
    expect(statusHeading(operation(state, committed), action)).toBe(heading);
  });

  it.each([
    ['queued', true, false, 'checking'],
    ['queued', true, true, 'paused'],
    // A failed check ended the step, or nothing checks yet: never "Checking…".
    ['queued', false, false, 'paused'],
    ['verified', false, false, 'none'],
    ['verified', true, false, 'none'],
  ] as const)('says of a %s operation (step running %s, polling paused %s) that it is %s', (state, running, paused, checks) => {
    expect(operationChecks(operation(state), running, paused)).toBe(checks);
  });

  it('takes the action from the history entry of the operation’s revision', () => {
    const record = { history: [revision('r1', 'unpublish'), revision('r2', 'publish')] } as unknown as DraftRecord;
    expect(operationAction(operation('verified'), record, revision('r2', 'publish'))).toBe('unpublish');
    expect(operationAction(operation('verified'), null, revision('r2', 'restore_previous'))).toBe('restore_previous');
    expect(operationAction(operation('verified'), null, null)).toBe('publish');
  });

  it('reads evidence and sizes the preview frame', () => {
    expect(evidenceText({ metric: 'page_views', value: 12 })).toBe('page views: 12');
    expect(evidenceText({ metric: 'clicks', value: null })).toBe('clicks: Not available');
    expect(frameGeometry(true, 630, 420)).toEqual({ width: 390, scale: 1, height: 420 });
    expect(frameGeometry(false, 630, 300)).toEqual({ width: 1440, scale: 630 / 1440, height: 420 / (630 / 1440) });
    expect(frameGeometry(false, 0, 420).scale).toBe(1 / 1440);
  });
});
