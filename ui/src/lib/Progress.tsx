// The progress indicator: a spinner and a label. The compact form hides the text but
// keeps it as the accessible label.
export function Progress({ label = 'Working…', compact = false, class: extra }: { label?: string; compact?: boolean; class?: string }) {
  const classes = ['progress', compact ? 'is-compact' : '', extra ?? ''].filter(Boolean).join(' ');
  return (
    <div class={classes} role="status" aria-label={label}>
      <span class="spinner" aria-hidden="true" />
      {!compact && <span class="progress-label">{label}</span>}
    </div>
  );
}
