// The screen that comes later: the website workspace, where the frame runs without its
// host.
export function WebsiteWorkspace() {
  return <section class="website-workspace" aria-label="Website workspace" />;
}
