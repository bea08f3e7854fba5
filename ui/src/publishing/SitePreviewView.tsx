// The site preview: the sanitised package in a frame with no permissions at all, in the
// desktop or mobile width, scaled to the space the panel gives it.
import { useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { PreviewPackage } from './records';
import { sitePreviewDocument } from './sitePreview';
import { frameGeometry } from './view';

export function SitePreview({ pkg, now = Date.now }: { pkg: PreviewPackage; now?: () => number }) {
  const [mobile, setMobile] = useState(false);
  const [size, setSize] = useState({ width: 630, height: 420 });
  const container = useRef<HTMLDivElement>(null);
  const frame = useRef<HTMLIFrameElement>(null);
  const result = useMemo(() => sitePreviewDocument(pkg, now()), [pkg]);
  const html = 'html' in result ? result.html : null;

  useLayoutEffect(() => {
    const element = container.current;
    if (!element || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(([entry]) => {
      if (entry) setSize({ width: entry.contentRect.width, height: entry.contentRect.height });
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [html !== null]);

  // Set as a property: the document never passes through an attribute in markup.
  useLayoutEffect(() => {
    if (frame.current && html !== null) frame.current.srcdoc = html;
  }, [html]);

  const { width, scale, height } = frameGeometry(mobile, size.width, size.height);
  return (
    <section class="publishing-preview" aria-label="Website preview">
      <div class="publishing-widths" role="group" aria-label="Preview width">
        <button type="button" class="text-button" aria-pressed={!mobile} onClick={() => setMobile(false)}>
          Desktop
        </button>
        <button type="button" class="text-button" aria-pressed={mobile} onClick={() => setMobile(true)}>
          Mobile
        </button>
      </div>
      {html === null ? (
        <p class="publishing-error" role="alert">
          {'failure' in result ? result.failure : ''}
        </p>
      ) : (
        <div ref={container} class="publishing-frame-box">
          <iframe
            ref={frame}
            title="Article in the website theme"
            sandbox=""
            referrerpolicy="no-referrer"
            data-scale={String(scale)}
            style={{ width: `${width}px`, height: `${height}px`, transform: `scale(${scale})`, transformOrigin: '0 0' }}
          />
        </div>
      )}
    </section>
  );
}
