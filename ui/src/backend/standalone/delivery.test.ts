import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DeliveryContext } from '../types';
import { FIXTURE_PERMALINK } from './delivery';
import { createStandalone, type StandaloneBackend } from './standalone';

const CONTEXT: DeliveryContext = {
  expected_vault: '/home/u/Quillo',
  document_id: 'welcome.md',
  document_hash: '32ee950b',
  site_id: 'fixture-site',
  publish_target_id: 'fixture-target',
};
const EMPTY_ARTICLE = {
  schema_version: 1,
  title: 'Hello',
  excerpt: '',
  slug: 'hello',
  author_id: 'fixture-author',
  template_id: 'fixture-template',
  category_ids: [],
  tag_ids: [],
  body_html: '',
  featured_asset_id: null,
  asset_ids: [] as string[],
};
const IMAGE = '.quillo/assets/generated-0f0f0f0f-0000-4000-8000-00000000000a.png';
const HEX64 = /^[0-9a-f]{64}$/;

const refusal = (code: string, message = code) => ({ code, message, retryable: false, request_id: null, operation_id: null });

// Typed views of the replies the tests read.
interface Revision {
  draft_id: string;
  revision_id: string;
  intent: { action: string; source_publication_id: string | null; expected_remote_revision: string | null };
  content: Record<string, unknown>;
}
interface Preview {
  preview_id: string;
  revision_id: string;
  fingerprint: string;
  status: string;
  expires_at: string;
}
interface Review {
  review_id: string;
  fingerprint: string;
  decision: string;
  reviewer_id: string;
}
interface Operation {
  operation_id: string;
  revision_id: string;
  state: string;
  cms_committed: boolean | null;
  media_effects: string;
  permalink: string | null;
  remote_revision: string | null;
}

function connected(): StandaloneBackend {
  const b = createStandalone();
  b.publishingFixture.connect();
  return b;
}

const bindingOf = async (b: StandaloneBackend) => (await b.publishingBinding({ context: CONTEXT }))!;

const call = (request: unknown, context: DeliveryContext = CONTEXT) => ({ context, request });

// A draft whose current revision has a ready preview, submitted to the reviewer.
async function submitted(b: StandaloneBackend, reviewer = 'fixture-author') {
  const draft = (await b.publishingCreateDraft(call({ content: EMPTY_ARTICLE }))) as Revision;
  const revision = (await b.publishingRevise(
    call({ draft_id: draft.draft_id, expected_revision_id: draft.revision_id, content: { ...EMPTY_ARTICLE, body_html: '<p>Hi</p>' } }),
  )) as Revision;
  const preview = (await b.publishingPreparePreview(
    call({ draft_id: revision.draft_id, revision_id: revision.revision_id }),
  )) as Preview;
  const review = (await b.publishingSubmit(
    call({ draft_id: revision.draft_id, revision_id: revision.revision_id, preview_id: preview.preview_id, reviewer_id: reviewer }),
  )) as Review;
  return { revision, preview, review };
}

async function approved(b: StandaloneBackend) {
  const { revision, preview, review } = await submitted(b);
  const decided = (await b.publishingDecide(
    call({
      draft_id: revision.draft_id,
      revision_id: revision.revision_id,
      preview_id: preview.preview_id,
      fingerprint: preview.fingerprint,
      decision: 'approve',
      comment: '',
    }),
  )) as Review;
  const publication = {
    draft_id: revision.draft_id,
    revision_id: revision.revision_id,
    preview_id: preview.preview_id,
    approval_id: decided.review_id,
    fingerprint: preview.fingerprint,
  };
  return { revision, preview, review: decided, publication };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('the delivery fixture', () => {
  it('refuses everything while disconnected, and enabling delivery needs the native app', async () => {
    const b = createStandalone();
    const notConnected = refusal(
      'NOT_CONNECTED',
      'Connect Orvane to prepare articles for your website. Local writing remains available.',
    );
    await expect(b.publishingCapabilities()).rejects.toEqual(notConnected);
    await expect(b.publishingTarget({ site_id: 'fixture-site' })).rejects.toEqual(notConnected);
    await expect(b.publishingBinding({ context: CONTEXT })).rejects.toEqual(notConnected);
    await expect(b.publishingCreateDraft(call({ content: EMPTY_ARTICLE }))).rejects.toEqual(notConnected);
    await expect(b.publishingResumePending({ context: CONTEXT })).rejects.toEqual(notConnected);
    await expect(b.publishingEnableDelivery()).rejects.toBe(
      'Connect Orvane using the native app. This browser uses offline fixtures.',
    );
    b.publishingFixture.connect();
    await b.publishingCapabilities();
    b.publishingFixture.disconnect();
    await expect(b.publishingCapabilities()).rejects.toEqual(notConnected);
    expect(b.publishingFixture.counts()).toEqual({
      publishingCapabilities: 3,
      publishingTarget: 1,
      publishingBinding: 1,
      publishingCreateDraft: 1,
      publishingResumePending: 1,
      publishingEnableDelivery: 1,
    });
  });

  it('grants every feature with its limits on the one site and target', async () => {
    const b = connected();
    const capabilities = await b.publishingCapabilities();
    expect(capabilities).toMatchObject({
      organization_id: 'fixture-organization',
      actor_id: 'fixture-author',
      limits: {
        article_bytes: 1_048_576,
        image_count: 30,
        image_bytes: 10_485_760,
        total_image_bytes: 104_857_600,
        image_pixels: 40_000_000,
      },
    });
    expect(Object.values(capabilities.features).every((f) => f.enabled && f.reason_code === null)).toBe(true);
    expect(Object.keys(capabilities.features)).toEqual(['draft', 'follow_up', 'publish', 'read', 'restore', 'review']);
    expect(await b.publishingTarget({ site_id: 'fixture-site' })).toMatchObject({
      site_id: 'fixture-site',
      organization_id: 'fixture-organization',
      publish_target_id: 'fixture-target',
      label: 'Local WordPress fixture',
      reviewers: [
        { id: 'fixture-author', label: 'You' },
        { id: 'fixture-editor', label: 'Editor' },
      ],
      preview_supported: true,
      guarded_write_supported: true,
      separate_reviewer_required: false,
    });
    await expect(b.publishingTarget({ site_id: 'other-site' })).rejects.toEqual(refusal('SITE_UNSUPPORTED'));
    await expect(b.publishingBinding({ context: { ...CONTEXT, site_id: 'other-site' } })).rejects.toEqual(
      refusal('SITE_UNSUPPORTED'),
    );
    await expect(
      b.publishingCreateDraft(call({ content: EMPTY_ARTICLE }, { ...CONTEXT, publish_target_id: 'other' })),
    ).rejects.toEqual(refusal('SITE_UNSUPPORTED'));
  });

  it('goes the whole way: draft, image, revision, preview, review, decision, start, verified, follow-up', async () => {
    vi.useFakeTimers({ now: Date.parse('2030-01-01T00:00:00.000Z'), toFake: ['Date'] });
    const b = connected();
    const fresh = await bindingOf(b);
    expect(fresh).toMatchObject({
      schema_version: 1,
      document_id: 'welcome.md',
      organization_id: 'fixture-organization',
      site_id: 'fixture-site',
      publish_target_id: 'fixture-target',
      draft_id: null,
      operation_key: null,
      operation_id: null,
      last_uploaded_hash: null,
    });
    expect(await bindingOf(b)).toEqual({ ...fresh, last_local_hash: '32ee950b' });

    const draft = (await b.publishingCreateDraft(call({ content: EMPTY_ARTICLE }))) as Revision;
    expect(draft).toMatchObject({
      organization_id: 'fixture-organization',
      site_id: 'fixture-site',
      intent: { action: 'publish', source_publication_id: null, expected_remote_revision: null },
      content: EMPTY_ARTICLE,
    });
    const upload = await b.publishingUploadAsset(call({ draft_id: draft.draft_id, local_path: IMAGE }));
    expect(upload).toMatchObject({ draft_id: draft.draft_id, status: 'ready', mime: 'image/png' });
    const assetId = (upload as { asset_id: string }).asset_id;
    expect(await b.publishingUploadAsset(call({ draft_id: draft.draft_id, local_path: IMAGE }))).toEqual(upload);

    const body = `<p>Hi</p><img src="orvane-asset:${assetId}" alt="">`;
    const revision = (await b.publishingRevise(
      call(
        {
          draft_id: draft.draft_id,
          expected_revision_id: draft.revision_id,
          content: { ...EMPTY_ARTICLE, body_html: body, asset_ids: [assetId] },
        },
        { ...CONTEXT, document_hash: 'saved-hash' },
      ),
    )) as Revision;
    expect(revision.draft_id).toBe(draft.draft_id);
    expect(revision.revision_id).not.toBe(draft.revision_id);
    expect(await bindingOf(b)).toMatchObject({
      draft_id: draft.draft_id,
      revision_id: revision.revision_id,
      last_uploaded_hash: 'saved-hash',
    });

    const preview = (await b.publishingPreparePreview(
      call({ draft_id: draft.draft_id, revision_id: revision.revision_id }),
    )) as Preview;
    expect(preview).toMatchObject({ revision_id: revision.revision_id, status: 'ready', expires_at: '2030-01-01T00:10:00.000Z' });
    expect(preview.fingerprint).toMatch(HEX64);
    const ask = { draft_id: draft.draft_id, preview_id: preview.preview_id };
    expect(await b.publishingReadPreview(call(ask))).toEqual(preview);
    const pkg = (await b.publishingPreviewPackage(call(ask))) as Record<string, unknown>;
    expect(pkg).toMatchObject({
      preview_id: preview.preview_id,
      revision_id: revision.revision_id,
      fingerprint: preview.fingerprint,
      expires_at: preview.expires_at,
      assets: [],
    });
    expect(pkg.html).toContain(`<h1>Hello</h1>${body}`);

    const review = (await b.publishingSubmit(
      call({ ...ask, revision_id: revision.revision_id, reviewer_id: 'fixture-author' }),
    )) as Review;
    expect(review).toMatchObject({ decision: 'pending', reviewer_id: 'fixture-author', fingerprint: preview.fingerprint });
    const decided = await b.publishingDecide(
      call({ ...ask, revision_id: revision.revision_id, fingerprint: preview.fingerprint, decision: 'approve', comment: 'Fine' }),
    );
    expect(decided).toMatchObject({ review_id: review.review_id, decision: 'approve', comment: 'Fine', decided_at: '2030-01-01T00:00:00.000Z' });
    const read = (await b.publishingReadDraft(call({ draft_id: draft.draft_id }))) as Record<string, unknown>;
    expect(read).toMatchObject({
      organization_id: 'fixture-organization',
      site_id: 'fixture-site',
      draft_id: draft.draft_id,
      current_revision: revision,
      history: [draft, revision],
      reviews: [decided],
      last_operation: null,
    });

    const started = (await b.publishingStart(
      call({ ...ask, revision_id: revision.revision_id, approval_id: review.review_id, fingerprint: preview.fingerprint }),
    )) as Operation;
    expect(started).toMatchObject({ revision_id: revision.revision_id, state: 'queued', cms_committed: false, permalink: null });
    const binding = await bindingOf(b);
    expect(binding.operation_id).toBe(started.operation_id);
    expect(binding.operation_key).toMatch(/^[0-9a-f-]{36}$/);

    const verified = (await b.publishingOperation(call({ operation_id: started.operation_id }))) as Operation;
    expect(verified).toMatchObject({
      operation_id: started.operation_id,
      state: 'verified',
      cms_committed: true,
      media_effects: 'uploaded',
      permalink: FIXTURE_PERMALINK,
      inventory_status: 'registered',
    });
    expect(verified.remote_revision).toBeTruthy();
    expect(await bindingOf(b)).toMatchObject({
      last_operation: verified,
      last_verified_remote_revision: verified.remote_revision,
    });
    expect(((await b.publishingReadDraft(call({ draft_id: draft.draft_id }))) as Record<string, unknown>).last_operation).toEqual(verified);

    const off = { draft_id: draft.draft_id, enabled: false, due_at: null, publication_id: verified.operation_id, evidence: [] };
    expect(await b.publishingFollowUp(call({ draft_id: draft.draft_id }))).toMatchObject(off);
    expect(await b.publishingFollowUp(call({ draft_id: draft.draft_id, enabled: true }))).toMatchObject({
      enabled: true,
      due_at: '2030-01-08T00:00:00.000Z',
    });
    expect(await b.publishingFollowUp(call({ draft_id: draft.draft_id, enabled: false }))).toMatchObject(off);
  });

  it('prepares a recovery revision of a verified publication that goes through review again and is restored', async () => {
    const b = connected();
    const { revision, publication } = await approved(b);
    const started = (await b.publishingStart(call(publication))) as Operation;
    const verified = (await b.publishingOperation(call({ operation_id: started.operation_id }))) as Operation;
    const recover = {
      draft_id: revision.draft_id,
      publication_id: verified.operation_id,
      expected_remote_revision: verified.remote_revision,
      action: 'unpublish',
    };
    await expect(b.publishingRecoveryRevision(call({ ...recover, expected_remote_revision: 'old' }))).rejects.toEqual(
      refusal('SOURCE_CONFLICT'),
    );
    await expect(b.publishingRecoveryRevision(call({ ...recover, action: 'publish' }))).rejects.toEqual(
      refusal('INVALID_ARTICLE'),
    );
    const recovery = (await b.publishingRecoveryRevision(call(recover))) as Revision;
    expect(recovery).toMatchObject({
      draft_id: revision.draft_id,
      intent: { action: 'unpublish', source_publication_id: verified.operation_id, expected_remote_revision: verified.remote_revision },
      content: revision.content,
    });
    // The old approval belongs to the previous revision.
    await expect(b.publishingRestore(call({ ...publication, revision_id: recovery.revision_id }))).rejects.toEqual(
      refusal('PREVIEW_NOT_FOUND'),
    );
    const preview = (await b.publishingPreparePreview(
      call({ draft_id: recovery.draft_id, revision_id: recovery.revision_id }),
    )) as Preview & { kind: string };
    expect(preview.kind).toBe('recovery_summary');
    const ask = { draft_id: recovery.draft_id, revision_id: recovery.revision_id, preview_id: preview.preview_id };
    await b.publishingSubmit(call({ ...ask, reviewer_id: 'fixture-author' }));
    const approval = (await b.publishingDecide(
      call({ ...ask, fingerprint: preview.fingerprint, decision: 'approve', comment: '' }),
    )) as Review;
    const restore = { ...ask, approval_id: approval.review_id, fingerprint: preview.fingerprint };
    const restoring = (await b.publishingRestore(call(restore))) as Operation;
    expect(restoring).toMatchObject({ revision_id: recovery.revision_id, state: 'queued' });
    expect(await b.publishingReconcile(call({ operation_id: restoring.operation_id }))).toMatchObject({ state: 'verified' });
  });

  it('lets only the asked reviewer decide, as whichever actor it plays', async () => {
    const b = connected();
    const { revision, preview } = await submitted(b, 'fixture-editor');
    const decide = call({
      draft_id: revision.draft_id,
      revision_id: revision.revision_id,
      preview_id: preview.preview_id,
      fingerprint: preview.fingerprint,
      decision: 'request_changes',
      comment: 'Shorter, please.',
    });
    await expect(b.publishingDecide(decide)).rejects.toEqual(refusal('REVIEW_STALE'));
    b.publishingFixture.actor('fixture-editor');
    expect((await b.publishingCapabilities()).actor_id).toBe('fixture-editor');
    expect(await b.publishingDecide(decide)).toMatchObject({
      decision: 'request_changes',
      comment: 'Shorter, please.',
      reviewer_id: 'fixture-editor',
      submitter_id: 'fixture-author',
    });
    // A decided review is not decided again.
    await expect(b.publishingDecide(decide)).rejects.toEqual(refusal('REVIEW_STALE'));
  });

  it('loses the answer of a start under the unknown-outcome fault until the pending publication is resumed', async () => {
    const b = connected();
    const { publication } = await approved(b);
    await expect(b.publishingResumePending({ context: CONTEXT })).rejects.toEqual(refusal('NO_PENDING_PUBLICATION'));
    b.publishingFixture.fault('unknown-outcome');
    const unknown = refusal('CMS_OUTCOME_UNKNOWN', 'Check publication status.');
    await expect(b.publishingStart(call(publication))).rejects.toEqual(unknown);
    const binding = await bindingOf(b);
    expect(binding.operation_key).not.toBeNull();
    expect(binding.operation_id).toBeNull();
    await expect(b.publishingStart(call(publication))).rejects.toEqual(refusal('OPERATION_IN_PROGRESS'));
    await expect(b.publishingResumePending({ context: CONTEXT })).rejects.toEqual(unknown);

    b.publishingFixture.fault(null);
    const resumed = (await b.publishingResumePending({ context: CONTEXT })) as Operation;
    expect(resumed).toMatchObject({ revision_id: publication.revision_id, state: 'queued' });
    expect(await bindingOf(b)).toMatchObject({
      operation_key: binding.operation_key,
      operation_id: resumed.operation_id,
    });
    // Resuming again polls the known operation, which is then done.
    expect(await b.publishingResumePending({ context: CONTEXT })).toMatchObject({
      operation_id: resumed.operation_id,
      state: 'verified',
    });
    expect(b.publishingFixture.counts()).toMatchObject({ publishingStart: 2, publishingResumePending: 4 });
    expect(() => b.publishingFixture.fault('flaky' as 'unknown-outcome')).toThrow('unknown delivery fault: flaky');
  });

  it('refuses a second start while one runs, and cancels a running one', async () => {
    const b = connected();
    const { publication } = await approved(b);
    const started = (await b.publishingStart(call(publication))) as Operation;
    await expect(b.publishingStart(call(publication))).rejects.toEqual(refusal('OPERATION_IN_PROGRESS'));
    const cancelled = await b.publishingCancel(call({ operation_id: started.operation_id }));
    expect(cancelled).toMatchObject({ state: 'cancelled', cms_committed: false });
    // A finished operation stays as it ended.
    expect(await b.publishingOperation(call({ operation_id: started.operation_id }))).toEqual(cancelled);
    await expect(b.publishingOperation(call({ operation_id: 'operation-999' }))).rejects.toEqual(
      refusal('OPERATION_NOT_FOUND'),
    );
  });

  it('refuses a start once the preview has expired', async () => {
    vi.useFakeTimers({ now: 0, toFake: ['Date'] });
    const b = connected();
    const { publication } = await approved(b);
    vi.setSystemTime(10 * 60 * 1000);
    const ask = call({ draft_id: publication.draft_id, preview_id: publication.preview_id });
    expect(await b.publishingReadPreview(ask)).toMatchObject({ status: 'expired' });
    await expect(b.publishingStart(call(publication))).rejects.toEqual(refusal('REVIEW_STALE'));
  });

  it.each([
    ['a draft with a body', { content: { ...EMPTY_ARTICLE, body_html: '<p>x</p>' } }, 'INVALID_ARTICLE'],
    ['a draft with images', { content: { ...EMPTY_ARTICLE, asset_ids: ['asset-1'] } }, 'INVALID_ARTICLE'],
    ['a draft without a title', { content: { ...EMPTY_ARTICLE, title: ' ' } }, 'INVALID_ARTICLE'],
    ['a draft without content', {}, 'INVALID_ARTICLE'],
    ['an article over 1 MiB', { content: { ...EMPTY_ARTICLE, excerpt: 'x'.repeat(1_048_576) } }, 'INVALID_ARTICLE'],
  ])('refuses %s', async (_case, request, code) => {
    const b = connected();
    await expect(b.publishingCreateDraft(call(request))).rejects.toEqual(refusal(code));
    expect((await bindingOf(b)).draft_id).toBeNull();
  });

  it.each([
    ['a revision of another draft', (b, d) => b.publishingRevise(call({ draft_id: 'draft-0', expected_revision_id: d.revision_id, content: EMPTY_ARTICLE })), 'DRAFT_NOT_FOUND'],
    ['a revision over a stale one', (b, d) => b.publishingRevise(call({ draft_id: d.draft_id, expected_revision_id: 'revision-0', content: EMPTY_ARTICLE })), 'SOURCE_CONFLICT'],
    ['a revision naming an image never uploaded', (b, d) => b.publishingRevise(call({ draft_id: d.draft_id, expected_revision_id: d.revision_id, content: { ...EMPTY_ARTICLE, asset_ids: ['asset-7'] } })), 'INVALID_ARTICLE'],
    ['an upload from outside the vault images', (b, d) => b.publishingUploadAsset(call({ draft_id: d.draft_id, local_path: '/etc/passwd' })), 'INVALID_ARTICLE'],
    ['a preview of a revision that is not current', (b, d) => b.publishingPreparePreview(call({ draft_id: d.draft_id, revision_id: 'revision-0' })), 'SOURCE_CONFLICT'],
    ['an unknown preview', (b, d) => b.publishingPreviewPackage(call({ draft_id: d.draft_id, preview_id: 'preview-0' })), 'PREVIEW_NOT_FOUND'],
    ['a follow-up of another draft', (b, d) => b.publishingFollowUp(call({ draft_id: 'draft-0' })), 'DRAFT_NOT_FOUND'],
    ['a recovery of an unknown publication', (b, d) => b.publishingRecoveryRevision(call({ draft_id: d.draft_id, publication_id: 'operation-0', expected_remote_revision: null, action: 'unpublish' })), 'OPERATION_NOT_FOUND'],
  ] as [string, (b: StandaloneBackend, d: Revision) => Promise<unknown>, string][])('refuses %s', async (_case, run, code) => {
    const b = connected();
    const draft = (await b.publishingCreateDraft(call({ content: EMPTY_ARTICLE }))) as Revision;
    await expect(run(b, draft)).rejects.toEqual(refusal(code));
  });

  it('refuses a recovery of a publication that never reached the site', async () => {
    const b = connected();
    const { revision, publication } = await approved(b);
    const started = (await b.publishingStart(call(publication))) as Operation;
    await b.publishingCancel(call({ operation_id: started.operation_id }));
    await expect(
      b.publishingRecoveryRevision(
        call({ draft_id: revision.draft_id, publication_id: started.operation_id, expected_remote_revision: null, action: 'unpublish' }),
      ),
    ).rejects.toEqual(refusal('NO_PENDING_PUBLICATION'));
  });

  it('keeps drafts per document, and a new draft replaces the old one', async () => {
    const b = connected();
    const first = (await b.publishingCreateDraft(call({ content: EMPTY_ARTICLE }))) as Revision;
    const other = { ...CONTEXT, document_id: 'other.md' };
    await expect(b.publishingReadDraft(call({ draft_id: first.draft_id }, other))).rejects.toEqual(refusal('DRAFT_NOT_FOUND'));
    const second = (await b.publishingCreateDraft(call({ content: EMPTY_ARTICLE }))) as Revision;
    await expect(b.publishingReadDraft(call({ draft_id: first.draft_id }))).rejects.toEqual(refusal('DRAFT_NOT_FOUND'));
    expect(await b.publishingReadDraft(call({ draft_id: second.draft_id }))).toMatchObject({ history: [second] });
  });
});

