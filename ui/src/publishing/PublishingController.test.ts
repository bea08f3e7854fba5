import { describe, expect, it, vi } from 'vitest';
import type { OrvaneConnectionStatus } from '../backend/types';
import { FIXTURE_EDITOR, FIXTURE_SITE } from '../backend/standalone/delivery';
import type { StandaloneBackend } from '../backend/standalone/standalone';
import { scriptedBackend, type Overrides } from '../testing/scriptedBackend';
import { until } from '../testing/until';
import { convertArticle, EMPTY_FORM, type ArticleForm } from './article';
import {
  CHECKING_ACCESS,
  PREPARE_FIRST,
  PublishingController,
  SITES_REPEATED,
  STOPPED,
  UNRESOLVED,
  type DocumentSnapshot,
} from './PublishingController';
import type { OperationRecord, PreviewRecord } from './records';

const IMAGE_1 = '.quillo/assets/generated-11111111-2222-4333-8444-555555555555.png';
const IMAGE_2 = '.quillo/assets/generated-66666666-2222-4333-8444-555555555555.webp';
const FORM: ArticleForm = { ...EMPTY_FORM, title: 'Launch notes', author_id: 'fixture-author', template_id: 'fixture-template' };
const SITE = { id: FIXTURE_SITE, name: 'Fixture site', url: 'https://example.com', capabilities: {} };
const CONNECTED: OrvaneConnectionStatus = { kind: 'connected', origin: 'https://app.orvane.com' };

// The controller on the stand-alone's delivery fixture, connected, with a fake clock that
// the fake sleep moves on.
function setup(overrides: Overrides = {}, text = `Our launch.\n\n![A chart](${IMAGE_1})\n`) {
  const t = scriptedBackend({
    orvaneStatus: async () => CONNECTED,
    orvaneSites: async () => ({ sites: [SITE], next_cursor: null }),
    ...overrides,
  });
  t.standalone.publishingFixture.connect();
  const clock = { now: Date.now(), sleeps: [] as number[] };
  const doc = { text, hash: 'hash-1', dirty: false };
  const snapshot = async (form: ArticleForm): Promise<DocumentSnapshot> => {
    const converted = convertArticle(doc.text, 'notes.md', form);
    if (converted.losses.length > 0) throw new Error(converted.losses.join('\n'));
    return {
      document_id: 'notes.md',
      document_hash: doc.hash,
      article_content: converted.content,
      referenced_asset_paths: converted.referencedAssetPaths,
      conversions: converted.conversions,
    };
  };
  const flush = vi.fn();
  const options = {
    backend: t.backend,
    documentId: 'notes.md',
    vaultPath: '~/Quillo',
    snapshot,
    savedHash: () => doc.hash,
    dirty: () => doc.dirty,
    flush,
    sleep: async (ms: number) => {
      clock.sleeps.push(ms);
      clock.now += ms;
    },
    now: () => clock.now,
  };
  const controller = new PublishingController(options);
  return { t, controller, clock, doc, flush, options };
}

type Setup = ReturnType<typeof setup>;

async function prepared(setupResult: Setup = setup()) {
  const { controller } = setupResult;
  await controller.load();
  await controller.selectSite(FIXTURE_SITE);
  await controller.prepare(FORM);
  expect(controller.state.error).toBeNull();
  return setupResult;
}

// Prepared, sent to the editor and approved by them.
async function approved(setupResult: Setup) {
  const { controller, t } = await prepared(setupResult);
  await controller.submit(FIXTURE_EDITOR);
  t.standalone.publishingFixture.actor(FIXTURE_EDITOR);
  await controller.load();
  await controller.decide('approve', '');
  expect(controller.canPublish).toBe(true);
}

const asBuilding = (preview: unknown, building: boolean) =>
  building ? { ...(preview as PreviewRecord), status: 'building' } : preview;

describe('publishing controller', () => {
  it('prepares, reviews, publishes and reads the follow-up on the fixture', async () => {
    const { t, controller, flush } = setup();
    await controller.load();
    expect(controller.state).toMatchObject({ initialized: true, sites: [SITE], busy: null, error: null });

    await controller.selectSite(FIXTURE_SITE);
    expect(controller.state.target?.publish_target_id).toBe('fixture-target');
    expect(controller.state.context).toMatchObject({ expected_vault: '~/Quillo', document_id: 'notes.md', document_hash: 'hash-1' });

    await controller.prepare(FORM);
    const { draft, preview, package: pkg, lastUploadedHash } = controller.state;
    expect(controller.state.error).toBeNull();
    expect(draft?.content.body_html).toMatch(/^<p>Our launch.<\/p>\n<p><img src="orvane-asset:asset-\d+" alt="A chart"><\/p>$/);
    expect(draft?.content.asset_ids).toHaveLength(1);
    expect(t.argsOf('publishingUploadAsset')[0]![0].request).toMatchObject({ local_path: IMAGE_1 });
    expect(preview?.status).toBe('ready');
    expect(pkg?.fingerprint).toBe(preview?.fingerprint);
    expect(lastUploadedHash).toBe('hash-1');
    expect(controller.diverged).toBe(false);

    await controller.submit(FIXTURE_EDITOR);
    expect(controller.state.review).toMatchObject({ decision: 'pending', reviewer_id: FIXTURE_EDITOR });
    expect(controller.canDecide).toBe(false);

    // The editor decides: the capabilities now name them.
    t.standalone.publishingFixture.actor(FIXTURE_EDITOR);
    await controller.load();
    expect(controller.canDecide).toBe(true);
    await controller.decide('approve', 'Looks right');
    expect(controller.state.review?.decision).toBe('approve');
    expect(controller.canPublish).toBe(true);

    await controller.publish();
    expect(flush).toHaveBeenCalled();
    expect(controller.state.operation).toMatchObject({ state: 'verified', cms_committed: true });
    expect(controller.state.uncertainOperation).toBe(false);
    expect(t.argsOf('publishingStart')[0]![0].request).toEqual({
      draft_id: draft!.draft_id,
      revision_id: draft!.revision_id,
      preview_id: preview!.preview_id,
      approval_id: controller.state.review!.review_id,
      fingerprint: preview!.fingerprint,
    });

    await controller.refresh();
    expect(controller.state.followUp).toMatchObject({ enabled: false });
    await controller.setFollowUp(true);
    expect(controller.state.followUp?.enabled).toBe(true);
  });

  it('counts edits after the upload as divergence, which refuses review', async () => {
    const { controller, doc } = await prepared();
    doc.hash = 'hash-2';
    expect(controller.diverged).toBe(true);
    await controller.submit(FIXTURE_EDITOR);
    expect(controller.state.error).toBe(PREPARE_FIRST);
    expect(controller.state.review).toBeNull();
  });

  it('stops after the running upload, leaving the uploaded images in the draft', async () => {
    const { t, controller } = setup({}, `Text\n\n![a](${IMAGE_1}) ![b](${IMAGE_2})`);
    await controller.load();
    await controller.selectSite(FIXTURE_SITE);
    const uploads = t.defer('publishingUploadAsset');
    const preparing = controller.prepare(FORM);
    await until(() => uploads.calls.length === 1);
    expect(controller.state.busy).toBe('Uploading image 1 of 2…');
    uploads.calls[0]!.pass();
    await until(() => uploads.calls.length === 2);
    controller.stopPreparing();
    expect(controller.state.stopRequested).toBe(true);
    uploads.calls[1]!.pass();
    await preparing;

    expect(controller.state).toMatchObject({ error: STOPPED, busy: null, preparing: false, stopRequested: false });
    expect(t.callsOf('publishingRevise')).toHaveLength(0);
    const binding = await t.standalone.publishingBinding({ context: controller.state.context! });
    expect(Object.keys(binding!.assets as object)).toHaveLength(2);
  });

  it('pauses the preview polling after 60 s of building, and resumes it on refresh', async () => {
    let stillBuilding = true;
    const result = setup(
      {
        publishingPreparePreview: async function (this: StandaloneBackend, args) {
          return asBuilding(await this.publishingPreparePreview(args), stillBuilding);
        },
        publishingReadPreview: async function (this: StandaloneBackend, args) {
          return asBuilding(await this.publishingReadPreview(args), stillBuilding);
        },
      },
      'Text only',
    );
    const { controller, clock } = result;
    await prepared(result);
    expect(controller.state).toMatchObject({ pollingPaused: true, package: null, busy: null });
    expect(controller.state.preview?.status).toBe('building');
    expect(clock.sleeps).toEqual(Array(60).fill(1000));

    stillBuilding = false;
    await controller.refresh();
    expect(controller.state.pollingPaused).toBe(false);
    expect(controller.state.preview?.status).toBe('ready');
    expect(controller.state.package).not.toBeNull();
  });

  it('polls an unfinished operation at 1, 2, 4, then every 5 s, pausing after 60 s', async () => {
    let started: OperationRecord | null = null;
    const result = setup({
      publishingStart: async function (this: StandaloneBackend, args) {
        started = (await this.publishingStart(args)) as OperationRecord;
        return started;
      },
      publishingOperation: async () => ({ ...started!, state: 'publishing' }),
    });
    const { controller, clock, t } = result;
    await approved(result);
    clock.sleeps.length = 0;
    await controller.publish();
    expect(clock.sleeps).toEqual([1000, 2000, 4000, ...Array(11).fill(5000)]);
    expect(t.callsOf('publishingOperation')).toHaveLength(14);
    expect(controller.state).toMatchObject({ pollingPaused: true, busy: null, error: null });
    expect(controller.state.operation?.state).toBe('publishing');
  });

  it('marks an unknown outcome, refuses to prepare, and resumes it on refresh', async () => {
    const result = setup();
    const { controller, t } = result;
    await approved(result);
    t.standalone.publishingFixture.fault('unknown-outcome');
    await controller.publish();
    expect(controller.state).toMatchObject({ uncertainOperation: true, operation: null, error: 'Check publication status.' });
    expect(controller.canPublish).toBe(false);

    await controller.prepare(FORM);
    expect(controller.state.error).toBe(UNRESOLVED);

    t.standalone.publishingFixture.fault(null);
    await controller.refresh();
    expect(t.callsOf('publishingResumePending')).toHaveLength(1);
    expect(controller.state).toMatchObject({ uncertainOperation: false, error: null });
    expect(controller.state.operation?.state).toBe('verified');
  });

  it('reads the draft, review and preview back when a new controller selects the website', async () => {
    const first = await prepared();
    await first.controller.submit(FIXTURE_EDITOR);
    const again = new PublishingController({ ...first.options, backend: first.t.backend });
    await again.load();
    await again.selectSite(FIXTURE_SITE);
    expect(again.state.draft?.revision_id).toBe(first.controller.state.draft?.revision_id);
    expect(again.state.review?.decision).toBe('pending');
    expect(again.state.package?.preview_id).toBe(first.controller.state.preview?.preview_id);
    expect(again.state.lastUploadedHash).toBe('hash-1');
  });

  describe('steps', () => {
    it('ignores a step called while another runs', async () => {
      const { t, controller } = setup();
      const capabilities = t.defer('publishingCapabilities');
      const loading = controller.load();
      await until(() => capabilities.calls.length === 1);
      await controller.load();
      await controller.selectSite(FIXTURE_SITE);
      expect(controller.state.busy).toBe(CHECKING_ACCESS);
      expect(t.callsOf('publishingCapabilities', 'publishingTarget')).toHaveLength(1);
      capabilities.calls[0]!.pass();
      await loading;
      expect(controller.state).toMatchObject({ initialized: true, busy: null });
    });

    it('drops the replies of a step running when disposed', async () => {
      const { t, controller } = setup();
      await controller.load();
      const targets = t.defer('publishingTarget');
      const selecting = controller.selectSite(FIXTURE_SITE);
      await until(() => targets.calls.length === 1);
      controller.dispose();
      targets.calls[0]!.reject({ code: 'X', message: 'late failure' });
      await selecting;
      expect(controller.state.error).toBeNull();
      await controller.load();
      expect(t.callsOf('publishingCapabilities')).toHaveLength(1);
    });

    it('stops waiting for the connection when it is cancelled', async () => {
      const authorizing: OrvaneConnectionStatus = { kind: 'authorizing', origin: 'o', stage: 'browser' };
      const { t, controller } = setup({ publishingEnableDelivery: async () => authorizing });
      t.queue('orvaneStatus', { reply: { kind: 'disconnected', origin: 'o' } });
      const statuses = t.defer('orvaneStatus');
      const continuing = controller.continueWithOrvane();
      await until(() => statuses.calls.length === 1);
      expect(controller.state.busy).toBe('Waiting for Orvane permission…');
      await controller.cancelConnection();
      expect(t.callsOf('orvaneCancel')).toHaveLength(1);
      statuses.calls[0]!.resolve(CONNECTED);
      await continuing;
      expect(controller.state).toMatchObject({ busy: null, error: null, connectionStatus: { kind: 'disconnected' } });
      expect(t.callsOf('publishingCapabilities')).toHaveLength(0);
    });

    it('fails a connection that ends other than connected with its error', async () => {
      const { controller } = setup({
        orvaneStatus: async () => ({ kind: 'failed', origin: 'o', error: 'Orvane refused the sign-in.' }),
      });
      await controller.continueWithOrvane();
      expect(controller.state.error).toBe('Orvane refused the sign-in.');
    });

    it('fails a website list whose cursor repeats', async () => {
      const { controller } = setup({ orvaneSites: async () => ({ sites: [SITE], next_cursor: 'again' }) });
      await controller.load();
      expect(controller.state).toMatchObject({ error: SITES_REPEATED, initialized: false });
    });

    it('shows the keyring text for an unavailable keychain', async () => {
      const { t, controller } = setup();
      t.failing.publishingCapabilities = { code: 'KEYCHAIN', message: 'Orvane Keychain unavailable (-25308)' };
      await controller.load();
      expect(controller.state.error).toBe(
        'The keyring could not open your saved Orvane connection. Try again and allow Quillo to access it if the keyring asks. Your local article is unchanged.',
      );
    });

    it('leaves the draft untouched when the document cannot be converted', async () => {
      const { t, controller } = setup({}, 'Text ~~struck~~');
      await controller.load();
      await controller.selectSite(FIXTURE_SITE);
      await controller.prepare(FORM);
      expect(controller.state.error).toBe('The article contains unsupported <s> content.');
      expect(controller.state.draft).toBeNull();
      expect(t.callsOf('publishingCreateDraft', 'publishingUploadAsset')).toHaveLength(0);
    });
  });
});
