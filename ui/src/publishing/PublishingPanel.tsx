// The publishing panel ("Publish article"): the state of the document's publishing
// controller and its steps, from connecting Orvane to the publication's follow-up.
// Every name and text from the service is a text node; the service's page is shown only
// in the sandboxed site preview.
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';
import { useStore } from '../lib/useStore';
import type { FrameApi } from '../frame/api';
import { Icon } from '../lib/icons';
import { cycleTab, useLayer } from '../lib/layers';
import { Progress } from '../lib/Progress';
import type { ArticleForm } from './article';
import type { PublishingPart } from './part';
import type { PublishingController } from './PublishingController';
import { isTerminal } from './records';
import { SitePreview } from './SitePreviewView';
import { PUBLICATION_RUNNING } from './texts';
import {
  errorCodeText,
  evidenceText,
  localDate,
  namesNoService,
  operationAction,
  operationChecks,
  publishLabel,
  reviewerChoices,
  statusHeading,
} from './view';
import './publishing.css';

const TOGGLE = '[data-toggle="publishing"]';
const SLUG_PATTERN = '[a-z0-9]+(-[a-z0-9]+)*';

export interface PublishingPanelProps {
  controller: PublishingController;
  title: string;
  onClose: () => void;
  openExternal: (url: string) => void;
}

export function PublishingPanelView({ controller, title, onClose, openExternal }: PublishingPanelProps) {
  const state = useStore(controller);
  const panel = useRef<HTMLElement>(null);
  const closer = useRef<HTMLButtonElement>(null);
  const reviewSection = useRef<HTMLElement>(null);
  const toggle = () => panel.current?.ownerDocument.querySelector<HTMLElement>(TOGGLE) ?? null;
  useLayer(panel, { onDismiss: onClose, includes: () => [toggle()] });
  useLayoutEffect(() => closer.current?.focus(), []);
  useEffect(() => controller.syncForm(title), [controller, title, state.target, state.draft]);

  const {
    busy,
    error,
    errorAction,
    capabilities,
    sites,
    target,
    draft,
    preview,
    package: pkg,
    review,
    operation,
    followUp,
    form,
    connectionStatus,
    uncertainOperation,
    conversions,
    pollingPaused,
    initialized,
  } = state;
  const running = busy !== null;
  // With no service named, no attempt can succeed: nothing is offered to try again.
  const noService = namesNoService(connectionStatus?.origin);
  const readOn = capabilities?.features.read.enabled === true;
  const supported = target !== null && target.preview_supported && target.guarded_write_supported;
  const diverged = controller.diverged;
  const canPublish = controller.canPublish;
  const readyForReview = preview?.status === 'ready' && !diverged;
  const awaitingReview =
    readyForReview && review?.decision !== 'request_changes' && review?.decision !== 'approve' && operation === null;
  const action = draft?.intent?.action ?? 'publish';
  const checks = operation ? operationChecks(operation, running, pollingPaused) : 'none';
  const set = (change: Partial<ArticleForm>) => controller.setForm(change);
  const toggleId = (list: string[], id: string, on: boolean) => (on ? [...list, id] : list.filter((x) => x !== id));
  const prepareDisabled =
    !capabilities?.features.draft.enabled || form.title.trim() === '' || !form.author_id || !form.template_id || uncertainOperation;
  const prepare = () =>
    void controller.prepare({
      ...form,
      category_ids: form.category_ids.filter((id) => id !== ''),
      tag_ids: form.tag_ids.filter((id) => id !== ''),
    });

  return (
    <>
      <button type="button" class="publishing-backdrop" aria-label="Close publishing panel" tabIndex={-1} onClick={onClose} />
      <aside
        ref={panel}
        class="side-panel publishing-panel"
        role="dialog"
        aria-labelledby="publishing-title"
        tabIndex={-1}
        onKeyDown={(event) => cycleTab(event, panel.current!)}
      >
        {/* Only the body scrolls: the footer sits below it, so it never covers a control. */}
        <div class="publishing-body">
          <div class="dialog-head">
            <div>
              <h2 id="publishing-title">Publish article</h2>
              <p class="panel-text">{title}</p>
            </div>
            <button ref={closer} type="button" class="icon-button" aria-label="Close publishing" onClick={onClose}>
              <Icon name="close" />
            </button>
          </div>

          {connectionStatus?.kind === 'authorizing' && (
            <section class="publishing-section">
              <h3>Finish connecting in your browser</h3>
              <p class="publishing-note">Choose your workspace and review the requested publishing permissions.</p>
              {connectionStatus.authorization_url && (
                <details>
                  <summary>Browser did not open?</summary>
                  <label class="publishing-field">
                    <span>Copy this sign-in address into your browser.</span>
                    <input type="text" readOnly aria-label="Orvane sign-in URL" value={connectionStatus.authorization_url} />
                  </label>
                </details>
              )}
              <button type="button" class="text-button" onClick={() => void controller.access.cancelConnection()}>
                Cancel connection
              </button>
            </section>
          )}

          {error !== null && (
            <div class="publishing-error" role="alert">
              <p>{error}</p>
              {!noService && (
                <button
                  type="button"
                  class="text-button"
                  disabled={running}
                  onClick={() => void (target ? controller.refresh() : controller.access.continueWithOrvane())}
                >
                  Try again
                </button>
              )}
              {errorAction === 'connect' || errorAction === 'reconnect' ? (
                <button type="button" class="text-button" disabled={running} onClick={() => void controller.access.signIn()}>
                  {errorAction === 'connect' ? 'Connect Orvane' : 'Reconnect Orvane'}
                </button>
              ) : errorAction === 'enable-delivery' ? (
                <button type="button" class="text-button" disabled={running} onClick={() => void controller.access.connect()}>
                  Enable delivery access
                </button>
              ) : (
                connectionStatus?.kind === 'failed' && (
                  <button type="button" class="text-button" disabled={running} onClick={() => void controller.access.connect()}>
                    Sign in again
                  </button>
                )
              )}
            </div>
          )}

          {!readOn ? (
            <section class="publishing-section">
              <h3>Bring your article to your website</h3>
              <p class="publishing-note">
                Connect Orvane to prepare a shared draft, review it in your website’s design, and publish when you’re ready.
              </p>
              {!initialized && (
                <p class="publishing-note">Continue to use your saved Orvane connection, or sign in if you haven’t connected yet.</p>
              )}
              <p class="publishing-note">
                Your document and research stay local. Only the article and its included images are sent when you choose Prepare
                preview.
              </p>
              {capabilities && capabilities.features.read.reason_code && capabilities.features.read.reason_code !== 'SCOPE_REQUIRED' && (
                <p class="publishing-note">
                  Publishing is not enabled for this workspace yet. Your Orvane administrator can check the website’s access.
                </p>
              )}
              {capabilities?.features.read.reason_code === 'SCOPE_REQUIRED' ? (
                <button type="button" class="primary-button" disabled={running} onClick={() => void controller.access.connect()}>
                  Enable publishing
                </button>
              ) : (
                <button type="button" class="primary-button" disabled={running} onClick={() => void controller.access.continueWithOrvane()}>
                  {initialized ? 'Refresh access' : 'Continue with Orvane'}
                </button>
              )}
            </section>
          ) : (
            <section class="publishing-section">
              <h3>Website</h3>
              <ul class="publishing-sites" aria-label="Choose a connected website">
                {sites.map((site) => (
                  <li key={site.id}>
                    <button
                      type="button"
                      class="publishing-site"
                      aria-pressed={target?.site_id === site.id}
                      disabled={running}
                      onClick={() => void controller.selectSite(site.id)}
                    >
                      {site.name}
                    </button>
                  </li>
                ))}
              </ul>
              <button type="button" class="text-button" disabled={running} onClick={() => void controller.access.load()}>
                Refresh websites
              </button>
              {initialized && sites.length === 0 && (
                <p class="publishing-note">No websites are available. Connect a WordPress website in Orvane, then choose Refresh websites.</p>
              )}
            </section>
          )}

          {readOn && target && !supported && (
            <p class="publishing-note">
              This website needs the Orvane WordPress bridge and a supported theme before articles can be previewed and published.
            </p>
          )}

          {readOn && target && supported && (
            <>
              <details class="publishing-section" open={draft === null}>
                <summary>Article details</summary>
                <fieldset class="publishing-form" disabled={running}>
                  <label class="publishing-field">
                    <span>Title</span>
                    <input type="text" maxLength={300} value={form.title} onInput={(e) => set({ title: e.currentTarget.value })} />
                  </label>
                  <label class="publishing-field">
                    <span>Author</span>
                    <select value={form.author_id} onChange={(e) => set({ author_id: e.currentTarget.value })}>
                      {target.authors.map((a) => (
                        <option key={a.id} value={a.id}>
                          {a.label}
                        </option>
                      ))}
                    </select>
                  </label>
                  <label class="publishing-field">
                    <span>Template</span>
                    <select value={form.template_id} onChange={(e) => set({ template_id: e.currentTarget.value })}>
                      {target.templates.map((t) => (
                        <option key={t.id} value={t.id}>
                          {t.label}
                        </option>
                      ))}
                    </select>
                  </label>
                  <label class="publishing-field">
                    <span>URL name</span>
                    <input
                      type="text"
                      placeholder="Generated from the title"
                      pattern={SLUG_PATTERN}
                      value={form.slug}
                      onInput={(e) => set({ slug: e.currentTarget.value })}
                    />
                  </label>
                  <label class="publishing-field">
                    <span>Excerpt</span>
                    <textarea rows={3} maxLength={5000} value={form.excerpt} onInput={(e) => set({ excerpt: e.currentTarget.value })} />
                  </label>
                  <Choices
                    legend="Categories"
                    empty="No categories available"
                    items={target.categories}
                    chosen={form.category_ids}
                    onChange={(id, on) => set({ category_ids: toggleId(form.category_ids, id, on) })}
                  />
                  <Choices
                    legend="Tags"
                    empty="No tags available"
                    items={target.tags}
                    chosen={form.tag_ids}
                    onChange={(id, on) => set({ tag_ids: toggleId(form.tag_ids, id, on) })}
                  />
                </fieldset>
              </details>

              {diverged && <p class="publishing-note">Your local article has newer edits. Prepare a new preview to include them.</p>}

              {conversions.length > 0 && (
                <details class="publishing-section">
                  <summary>How the article fits this template</summary>
                  <ul>
                    {conversions.map((text) => (
                      <li key={text}>{text}</li>
                    ))}
                  </ul>
                </details>
              )}

              {pkg ? (
                <SitePreview pkg={pkg} />
              ) : preview?.status === 'building' ? (
                <section class="publishing-section">
                  <Progress label="The website preview is being prepared…" />
                  {pollingPaused && (
                    <>
                      <p class="publishing-note">You can keep writing while Orvane finishes.</p>
                      <button type="button" class="text-button" disabled={running} onClick={() => void controller.refresh()}>
                        Check preview
                      </button>
                    </>
                  )}
                </section>
              ) : (
                <section class="publishing-section">
                  <h3>See it in your website’s design</h3>
                  <p class="publishing-note">
                    Prepare a private preview of this article and its images. Your live website changes only after review and
                    publication.
                  </p>
                </section>
              )}

              {readyForReview && (
                <section ref={reviewSection} class="publishing-section" aria-label="Article review">
                  <h3>Review this revision</h3>
                  <ReviewControls controller={controller} />
                </section>
              )}

              {uncertainOperation && (
                <section class="publishing-section">
                  <h3>Check the pending publication</h3>
                  <p class="publishing-note">
                    The last request’s outcome is unknown. Recover it before preparing or publishing another revision.
                  </p>
                  <button type="button" class="text-button" disabled={running} onClick={() => void controller.refresh()}>
                    Recover publication
                  </button>
                </section>
              )}

              {operation && (
                <section class="publishing-section" aria-live="polite" aria-label="Publication status">
                  <h3>{statusHeading(operation, operationAction(operation, state.record, draft))}</h3>
                  {checks === 'checking' && (
                    <p class="publishing-note">{operation.cms_committed ? 'Verifying the live page…' : 'Checking the publication…'}</p>
                  )}
                  {operation.state === 'verification_failed' && (
                    <p class="publishing-note">
                      The change may be live. Verification could not confirm the expected page. Check its status before trying another
                      publication.
                    </p>
                  )}
                  {operation.state === 'conflict' && (
                    <p class="publishing-note">
                      Your local article is safe. Review the website’s newer revision before preparing another change.
                    </p>
                  )}
                  {operation.media_effects !== 'none' && (
                    <p class="publishing-note">
                      Images have been sent to WordPress and may be publicly accessible, even if the post has not been published.
                    </p>
                  )}
                  {operation.inventory_status === 'repair_needed' && (
                    <p class="publishing-note">The website change is recorded. Orvane’s article list still needs to be refreshed.</p>
                  )}
                  {checks === 'paused' && (
                    <p class="publishing-note">Orvane is continuing in the cloud. You can close Quillo and check back later.</p>
                  )}
                  {operation.error_code && <p class="publishing-note">{errorCodeText(operation.error_code)}</p>}
                  <div class="publishing-actions">
                    <button type="button" class="text-button" disabled={running} onClick={() => void controller.refresh()}>
                      Check status
                    </button>
                    {operation.permalink && (
                      <button type="button" class="text-button" onClick={() => openExternal(operation.permalink!)}>
                        Open page
                      </button>
                    )}
                    {!isTerminal(operation) && (
                      <button type="button" class="text-button" onClick={() => void controller.cancel()}>
                        Cancel publication
                      </button>
                    )}
                  </div>
                  {operation.cms_committed && action !== 'unpublish' && capabilities?.features.follow_up.enabled && (
                    <div class="publishing-follow-up">
                      <label class="publishing-option">
                        <input
                          type="checkbox"
                          checked={followUp?.enabled === true}
                          disabled={running}
                          onChange={(e) => {
                            const on = e.currentTarget.checked;
                            e.currentTarget.checked = followUp?.enabled === true;
                            void controller.setFollowUp(on);
                          }}
                        />
                        <span>Check this article again in seven days</span>
                      </label>
                      <p class="publishing-note">
                        Orvane checks the page and available measurements even when Quillo is closed. It will not change or republish
                        the article.
                      </p>
                      {followUp?.due_at && <p class="publishing-note">Next check: {localDate(followUp.due_at)}</p>}
                      {(followUp?.evidence ?? []).map((entry, i) => (
                        <p key={i} class="publishing-note">
                          {evidenceText(entry)}
                        </p>
                      ))}
                      <button type="button" class="text-button" disabled={running} onClick={() => void controller.setFollowUp()}>
                        Refresh follow-up
                      </button>
                    </div>
                  )}
                  {operation.cms_committed && operation.remote_revision && capabilities?.features.restore.enabled && (
                    <details>
                      <summary>Recovery options</summary>
                      <p class="publishing-note">Each action prepares a separate revision for fresh review and approval.</p>
                      <button type="button" class="text-button" disabled={running} onClick={() => void controller.recover('restore_previous')}>
                        Prepare previous version
                      </button>
                      <button type="button" class="text-button" disabled={running} onClick={() => void controller.recover('unpublish')}>
                        Prepare unpublish
                      </button>
                    </details>
                  )}
                </section>
              )}
            </>
          )}
        </div>

        <footer class="publishing-footer">
          {running ? (
            <>
              <Progress label={busy} />
              {state.preparing && (
                <button type="button" class="text-button" disabled={state.stopRequested} onClick={() => controller.stopPreparing()}>
                  {state.stopRequested ? 'Stopping…' : 'Stop preparing'}
                </button>
              )}
            </>
          ) : readOn && supported ? (
            canPublish ? (
              <>
                <p class="publishing-note">This sends the approved revision to your live website. Uploaded images may be public.</p>
                <button type="button" class="primary-button" onClick={() => void controller.publish()}>
                  {publishLabel(draft)}
                </button>
              </>
            ) : uncertainOperation ? (
              <>
                <p class="publishing-note">Recover the last request before starting another publication.</p>
                <button type="button" class="primary-button" onClick={() => void controller.refresh()}>
                  Recover publication
                </button>
              </>
            ) : awaitingReview ? (
              <>
                <p class="publishing-note">Review this preview before publishing.</p>
                <button
                  type="button"
                  class="primary-button"
                  onClick={() => reviewSection.current?.scrollIntoView({ block: 'start', behavior: 'smooth' })}
                >
                  Go to review
                </button>
              </>
            ) : controller.publicationRunning ? (
              <p class="publishing-note">{PUBLICATION_RUNNING}</p>
            ) : (
              <>
                <p class="publishing-note">Prepare sends only this article and its images to your Orvane workspace.</p>
                <button type="button" class="primary-button" disabled={prepareDisabled} onClick={prepare}>
                  {draft ? 'Prepare updated preview' : 'Prepare preview'}
                </button>
              </>
            )
          ) : (
            <p class="publishing-note">Local writing and export are always available.</p>
          )}
        </footer>
      </aside>
    </>
  );
}

function Choices({
  legend,
  empty,
  items,
  chosen,
  onChange,
}: {
  legend: string;
  empty: string;
  items: { id: string; label: string }[];
  chosen: string[];
  onChange: (id: string, on: boolean) => void;
}) {
  return (
    <fieldset class="publishing-choices">
      <legend>{legend}</legend>
      {items.length === 0 ? (
        <p class="publishing-note">{empty}</p>
      ) : (
        items.map((item) => (
          <label key={item.id} class="publishing-option">
            <input type="checkbox" checked={chosen.includes(item.id)} onChange={(e) => onChange(item.id, e.currentTarget.checked)} />
            <span>{item.label}</span>
          </label>
        ))
      )}
    </fieldset>
  );
}

// The writer's own decision on a revision sent to them, brought into view as it shows
// and again once the step that brought it ends (the footer below then grows): it comes
// right after "Send for review", lower in the panel than the writer was.
function Decision({ controller, comment, running }: { controller: PublishingController; comment: string; running: boolean }) {
  const actions = useRef<HTMLDivElement>(null);
  useEffect(() => actions.current?.scrollIntoView({ block: 'nearest' }), [running]);
  return (
    <>
      <p class="publishing-note">Check the preview, destination and included images before approving this revision.</p>
      <label class="publishing-field">
        <span>Review note</span>
        <textarea rows={2} value={comment} onInput={(e) => controller.setReviewComment(e.currentTarget.value)} />
      </label>
      <div ref={actions} class="publishing-actions">
        <button type="button" class="primary-button" disabled={running} onClick={() => void controller.decide('approve', comment)}>
          Approve revision
        </button>
        <button type="button" class="text-button" disabled={running} onClick={() => void controller.decide('request_changes', comment)}>
          Request changes
        </button>
      </div>
    </>
  );
}

function ReviewControls({ controller }: { controller: PublishingController }) {
  const { review, target, capabilities, reviewer, reviewComment, busy } = useStore(controller);
  const running = busy !== null;
  if (!target) return null;
  if (controller.canDecide) return <Decision controller={controller} comment={reviewComment} running={running} />;
  if (review?.decision === 'pending') {
    return (
      <>
        <p class="publishing-note">Waiting for your reviewer. You can close this panel and continue writing.</p>
        <button type="button" class="text-button" disabled={running} onClick={() => void controller.refresh()}>
          Check review
        </button>
      </>
    );
  }
  if (review?.decision === 'approve') return <p class="publishing-note">This revision is approved for {target.label}.</p>;
  return (
    <>
      {review?.decision === 'request_changes' && (
        <p class="publishing-note">Changes requested: {review.comment || 'Update the article and prepare another preview.'}</p>
      )}
      <label class="publishing-field">
        <span>Reviewer</span>
        <select aria-label="Choose a reviewer" value={reviewer} onChange={(e) => controller.setReviewer(e.currentTarget.value)}>
          <option value="">Choose a reviewer</option>
          {reviewerChoices(target, capabilities?.actor_id).map((r) => (
            <option key={r.id} value={r.id}>
              {r.label}
            </option>
          ))}
        </select>
      </label>
      <button type="button" class="primary-button" disabled={running || reviewer === ''} onClick={() => void controller.submit(reviewer)}>
        Send for review
      </button>
    </>
  );
}

// The panel as the frame opens it: on the active document's publishing controller.
export function PublishingPanel({ frame, publishing }: { frame: FrameApi; publishing: PublishingPart }) {
  const controller = publishing.controller();
  const close = () => frame.panels.close('publishing');
  if (!controller) return null;
  return (
    <PublishingPanelView
      controller={controller}
      title={frame.title}
      onClose={close}
      openExternal={(url) => void frame.openExternal(url)}
    />
  );
}
