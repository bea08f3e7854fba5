// The stand-alone back end: the whole front end runs in an ordinary browser against an
// in-memory imitation of the native commands, with a one-document sample vault. It has
// the same operations and result shapes, and where it can the same error texts, except
// the native dialog and menu ones; control operations drive it from outside the screens.
import type { Backend, KeyCheck, ModelInfoDto, ProposalDto } from '../types';
import { OfflineAgent, type AgentScript } from './agent';
import { OfflineCompanyContext } from './company';
import { DeliveryFixture, type DeliveryFixtureControl } from './delivery';
import { createEvents } from './events';
import { OfflineFiles } from './files';
import { OfflineOrvane } from './orvane';
import { OfflineProviders, type ScriptedEvent } from './providers';
import { OfflineReferences } from './references';
import { fail } from './rules';
import { OfflineVault, type ProposalRequest } from './vault';
import { OfflineWebsites, type WebsiteAssetFixture } from './website';

export interface StandaloneControl {
  publishingFixture: DeliveryFixtureControl;
  // An asset the offline asset fetch answers for the address.
  putWebsiteAsset(url: string, asset: WebsiteAssetFixture): void;
  // A generated image at its `.quillo/assets/generated-<uuid>.png` path.
  putAsset(path: string, bytes: ArrayLike<number>): void;
  // The extracted text kept for a reference, or null.
  refText(path: string): string | null;
  emitVaultChanged(id: string): void;
  // Another program's write: the document changes, its journal entry stays, and the
  // watcher's event follows.
  writeOutside(id: string, raw: string): void;
  emitVaultRemoved(id: string): void;
  // What every later agent request plays.
  scriptAgent(script: AgentScript): void;
  // An edit proposed as the agent would, by the same rules; the kept proposal, or null.
  propose(request: ProposalRequest): ProposalDto | null;
  // The events every later sign-in plays (an `auth_done` marks the account connected).
  scriptAuth(events: ScriptedEvent[]): void;
  // A provider's model list, or the text listing it fails with; null restores the built-in one.
  scriptModels(provider: string, models: ModelInfoDto[] | string | null): void;
  // What the provider answers to a key; null restores "connected with 12 models".
  scriptKeyCheck(provider: string, check: KeyCheck | null): void;
  // A copy of every state value by key.
  dumpState(): Record<string, string>;
  agentCancels(): number;
  openedUrls(): string[];
  emitBeforeClose(): void;
  closeAcks(): number;
}

export type StandaloneBackend = Omit<Backend, 'chooseDocument' | 'onWordAction' | 'onDocumentAction'> &
  StandaloneControl;

const ADDONS_DIR = '~/.quillo/addons';

export function createStandalone(): StandaloneBackend {
  const events = createEvents();
  const vault = new OfflineVault(events);
  const references = new OfflineReferences();
  const files = new OfflineFiles();
  const providers = new OfflineProviders(events);
  const agent = new OfflineAgent(vault, events);
  const orvane = new OfflineOrvane();
  const company = new OfflineCompanyContext(vault);
  const websites = new OfflineWebsites(vault);
  const delivery = new DeliveryFixture();
  const opened: string[] = [];
  let acks = 0;

  return {
    ...vault.operations,
    ...references.operations,
    ...files.operations,
    ...providers.operations,
    ...agent.operations,
    ...orvane.operations,
    ...company.operations,
    ...websites.operations,
    ...delivery.operations,

    openExternal: async (url) => {
      let parsed: URL;
      try {
        parsed = new URL(url);
      } catch {
        fail('not a URL: cannot open');
      }
      if (parsed.protocol !== 'https:') fail('only https links can be opened');
      opened.push(url);
      return null;
    },
    listAddons: async () => ({
      skills: [],
      extensions: [],
      errors: [],
      skills_dir: `${ADDONS_DIR}/skills`,
      extensions_dir: `${ADDONS_DIR}/extensions`,
    }),
    openAddonsFolder: async (kind) => {
      if (kind !== 'skills' && kind !== 'extensions') fail('Unknown add-on folder');
      return null;
    },

    onBeforeClose: async (handler) => events.beforeClose.add(() => handler()),
    confirmClose: async () => {
      acks++;
      return null;
    },
    onVaultChanged: async (handler) => events.vaultChanged.add(handler),
    onVaultRemoved: async (handler) => events.vaultRemoved.add(handler),
    onAgentStream: async (handler) => events.agentStream.add(handler),

    publishingFixture: delivery.control,
    putWebsiteAsset: (url, asset) => websites.putAsset(url, asset),
    putAsset: (path, bytes) => files.putImage(path, bytes),
    refText: (path) => references.text(path),
    emitVaultChanged: (id) => events.vaultChanged.emit(id),
    writeOutside: (id, raw) => {
      vault.writeRaw(id, raw);
      events.vaultChanged.emit(id);
    },
    emitVaultRemoved: (id) => events.vaultRemoved.emit(id),
    scriptAgent: (script) => agent.scriptAgent(script),
    propose: (request) => vault.propose(request),
    scriptAuth: (steps) => providers.scriptAuth(steps),
    scriptModels: (provider, models) => providers.scriptModels(provider, models),
    scriptKeyCheck: (provider, check) => providers.scriptKeyCheck(provider, check),
    dumpState: () => vault.dumpState(),
    agentCancels: () => agent.cancels,
    openedUrls: () => [...opened],
    emitBeforeClose: () => events.beforeClose.emit(),
    closeAcks: () => acks,
  };
}
