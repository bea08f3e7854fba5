import { describe, expect, it } from 'vitest';
import { FIXTURE_EDITOR, FIXTURE_SITE } from '../backend/standalone/delivery';
import type { StandaloneBackend } from '../backend/standalone/standalone';
import { FORM, IMAGE_1, IMAGE_2, publishingSetup, SITE, type PublishingSetup } from '../testing/publishing';
import { until } from '../testing/until';
import { PublishingController } from './PublishingController';
import { CHECKING_ACCESS, PREPARE_FIRST, PUBLICATION_RUNNING, STOPPED, UNRESOLVED } from './texts';
import { operationAction, statusHeading } from './view';
import type { OperationRecord, PreviewRecord } from './records';

async function prepared(setupResult: PublishingSetup = publishingSetup()) {
  const { controller } = setupResult;
  await controller.access.load();
  await controller.selectSite(FIXTURE_SITE);
  await controller.prepare(FORM);
  expect(controller.state.error).toBeNull();
  return setupResult;
}

// Prepared, sent to the editor and approved by them.
async function approved(setupResult: PublishingSetup) {
  const { controller, t } = await prepared(setupResult);
  await controller.submit(FIXTURE_EDITOR);
  t.standalone.publishingFixture.actor(FIXTURE_EDITOR);
  await controller.access.load();
  await controller.decide('approve', '');
  expect(controller.canPublish).toBe(true);
}

const asBuilding = (preview: unknown, building: boolean) =>
  building ? { ...(preview as PreviewRecord), status: 'building' } : preview;

describe('publishing controller', () => {
  it('prepares, reviews, publishes and reads the follow-up on the fixture', async () => {
    const { t, controller, flush } = publishingSetup();
    await controller.access.load();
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
    await controller.access.load();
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
    const { t, controller } = publishingSetup({}, `Text\n\n![a](${IMAGE_1}) ![b](${IMAGE_2})`);
    await controller.access.load();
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
    const result = publishingSetup(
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
    const result = publishingSetup({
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

  describe('a publication whose first status checks fail', () => {
    const UNAVAILABLE = { code: 'SERVICE_UNAVAILABLE', message: 'The Orvane service is unavailable at the moment.', retryable: true };
    // The status checks fail while `failing` says so, then reach the fixture.
    function faultySetup(failing: (call: number) => unknown) {
      let call = 0;
      return publishingSetup({
        publishingOperation: async function (this: StandaloneBackend, args) {
          const fault = failing(++call);
          if (fault) throw fault;
          return this.publishingOperation(args);
        },
      });
    }
    const published = (controller: PublishingController) =>
      statusHeading(controller.state.operation!, operationAction(controller.state.operation!, controller.state.record, controller.state.draft));

    it('checks again through passing faults and reaches "Published and verified"', async () => {
      const result = faultySetup((call) => call <= 3 && UNAVAILABLE);
      const { controller, clock } = result;
      await approved(result);
      clock.sleeps.length = 0;
      await controller.publish();
      expect(clock.sleeps).toEqual([1000, 2000, 4000, 5000]);
      expect(controller.state).toMatchObject({ error: null, busy: null, pollingPaused: false });
      expect(published(controller)).toBe('Published and verified');
    });

    it('pauses when the checks fail for the whole window or for good, and "Check status" keeps the revision and its approval', async () => {
      let down = true;
      const result = faultySetup((call) => (down ? UNAVAILABLE : call === 1 && { code: 'DELIVERY_FAILED', message: 'x', retryable: false }));
      const { controller, clock, t } = result;
      await approved(result);
      const { draft, review } = controller.state;
      clock.sleeps.length = 0;
      await controller.publish();
      expect(clock.sleeps).toEqual([1000, 2000, 4000, ...Array(11).fill(5000)]);
      expect(controller.state).toMatchObject({ pollingPaused: true, busy: null, error: UNAVAILABLE.message });
      expect(controller.state.operation?.state).toBe('queued');

      // Nothing changed in the document: there is nothing new to prepare.
      expect(controller.publicationRunning).toBe(true);
      await controller.prepare(FORM);
      expect(controller.state.error).toBe(PUBLICATION_RUNNING);

      down = false;
      await controller.refresh();
      expect(controller.state).toMatchObject({ error: null, busy: null, pollingPaused: false });
      expect(published(controller)).toBe('Published and verified');
      expect(controller.state.draft?.revision_id).toBe(draft!.revision_id);
      expect(controller.state.review).toMatchObject({ review_id: review!.review_id, decision: 'approve' });
      expect(t.callsOf('publishingRevise')).toHaveLength(1);
      expect(t.callsOf('publishingPreparePreview')).toHaveLength(1);
    });

    it('stops at once on a failure that is not passing, saying the polling paused', async () => {
      const result = faultySetup(() => ({ code: 'DELIVERY_FAILED', message: 'Orvane could not complete this delivery step.', retryable: false }));
      const { controller, t } = result;
      await approved(result);
      await controller.publish();
      expect(t.callsOf('publishingOperation')).toHaveLength(1);
      expect(controller.state).toMatchObject({ pollingPaused: true, busy: null, error: 'Orvane could not complete this delivery step.' });
    });
  });

  it('marks an unknown outcome, refuses to prepare, and resumes it on refresh', async () => {
    const result = publishingSetup();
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
    await again.access.load();
    await again.selectSite(FIXTURE_SITE);
    expect(again.state.draft?.revision_id).toBe(first.controller.state.draft?.revision_id);
    expect(again.state.review?.decision).toBe('pending');
    expect(again.state.package?.preview_id).toBe(first.controller.state.preview?.preview_id);
    expect(again.state.lastUploadedHash).toBe('hash-1');
  });

  describe('steps', () => {
    it('ignores a step called while another runs', async () => {
      const { t, controller } = publishingSetup();
      const capabilities = t.defer('publishingCapabilities');
      const loading = controller.access.load();
      await until(() => capabilities.calls.length === 1);
      await controller.access.load();
      await controller.selectSite(FIXTURE_SITE);
      expect(controller.state.busy).toBe(CHECKING_ACCESS);
      expect(t.callsOf('publishingCapabilities', 'publishingTarget')).toHaveLength(1);
      capabilities.calls[0]!.pass();
      await loading;
      expect(controller.state).toMatchObject({ initialized: true, busy: null });
    });

    it('drops the replies of a step running when disposed', async () => {
      const { t, controller } = publishingSetup();
      await controller.access.load();
      const targets = t.defer('publishingTarget');
      const selecting = controller.selectSite(FIXTURE_SITE);
      await until(() => targets.calls.length === 1);
      controller.dispose();
      targets.calls[0]!.reject({ code: 'X', message: 'late failure' });
      await selecting;
      expect(controller.state.error).toBeNull();
      await controller.access.load();
      expect(t.callsOf('publishingCapabilities')).toHaveLength(1);
    });

    it('leaves the draft untouched when the document cannot be converted', async () => {
      const { t, controller } = publishingSetup({}, 'Text ~~struck~~');
      await controller.access.load();
      await controller.selectSite(FIXTURE_SITE);
      await controller.prepare(FORM);
      expect(controller.state.error).toBe('The article contains unsupported <s> content.');
      expect(controller.state.draft).toBeNull();
      expect(t.callsOf('publishingCreateDraft', 'publishingUploadAsset')).toHaveLength(0);
    });
  });
});
