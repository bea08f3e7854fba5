// The publishing controller on the stand-alone's delivery fixture, for the tests of the
// controller and its parts.
import { vi } from 'vitest';
import type { OrvaneConnectionStatus } from '../backend/types';
import { FIXTURE_SITE } from '../backend/standalone/delivery';
import { convertArticle, EMPTY_FORM, type ArticleForm } from '../publishing/article';
import { PublishingController } from '../publishing/PublishingController';
import type { DocumentSnapshot } from '../publishing/state';
import { scriptedBackend, type Overrides } from './scriptedBackend';

export const IMAGE_1 = '.quillo/assets/generated-11111111-2222-4333-8444-555555555555.png';
export const IMAGE_2 = '.quillo/assets/generated-66666666-2222-4333-8444-555555555555.webp';
export const FORM: ArticleForm = { ...EMPTY_FORM, title: 'Launch notes', author_id: 'fixture-author', template_id: 'fixture-template' };
export const SITE = { id: FIXTURE_SITE, name: 'Fixture site', url: 'https://example.com', capabilities: {} };
export const CONNECTED: OrvaneConnectionStatus = { kind: 'connected', origin: 'https://app.orvane.com' };

// The controller on the stand-alone's delivery fixture, connected, with a fake clock that
// the fake sleep moves on.
export function publishingSetup(overrides: Overrides = {}, text = `Our launch.\n\n![A chart](${IMAGE_1})\n`) {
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

export type PublishingSetup = ReturnType<typeof publishingSetup>;
