// Website page records in memory, with the offline asset fixtures. A saved page's draft
// is also written into its vault document.
// To be filled in: every operation below still answers NOT_AVAILABLE_YET.
import type { Backend, WebsiteAssetFetch } from '../types';
import { NOT_AVAILABLE_YET, notYet } from './rules';
import type { OfflineVault } from './vault';

export type WebsiteOperations = Pick<
  Backend,
  'websiteFetch' | 'websiteAssetFetch' | 'websiteSave' | 'websiteList' | 'websiteRead'
>;

// An asset that the offline asset fetch answers for its address.
export type WebsiteAssetFixture = Omit<WebsiteAssetFetch, 'url'>;

export class OfflineWebsites {
  // Draft documents are read and written through the vault.
  constructor(readonly vault: OfflineVault) {}

  // Registers the asset answered for the address.
  putAsset(_url: string, _asset: WebsiteAssetFixture): void {
    throw new Error(NOT_AVAILABLE_YET);
  }

  readonly operations: WebsiteOperations = {
    websiteFetch: notYet,
    websiteAssetFetch: notYet,
    websiteSave: notYet,
    websiteList: notYet,
    websiteRead: notYet,
  };
}
