// The screens' small line icons, drawn here so that no icon depends on a font the
// system may lack.
export const ICON_PATHS = {
  plus: 'M8 3v10M3 8h10',
  minus: 'M3 8h10',
  folder: 'M2 4.5h4l1.5 1.5H14v6.5H2z',
  gear: 'M8 5.5a2.5 2.5 0 1 0 0 5a2.5 2.5 0 1 0 0-5M8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4',
  layers: 'M8 2l6 3-6 3-6-3zM2 8l6 3 6-3M2 11l6 3 6-3',
  close: 'M4 4l8 8M12 4l-8 8',
  attach: 'M10.5 5.5l-4.2 4.2a1.2 1.2 0 0 0 1.7 1.7l4.6-4.6a2.6 2.6 0 0 0-3.7-3.7L4.2 7.8a4 4 0 0 0 5.7 5.7l3.6-3.6',
  fit: 'M2.5 6V2.5H6M10 2.5h3.5V6M13.5 10v3.5H10M6 13.5H2.5V10',
  refresh: 'M12.8 6A5 5 0 1 0 13 8.5M13 2.5V6H9.5',
  list: 'M3 4h10M3 8h10M3 12h10',
  swap: 'M2.5 5.5h10M10 3l2.5 2.5L10 8M13.5 10.5h-10M6 8l-2.5 2.5L6 13',
  arrowUp: 'M8 13V3M4 7l4-4 4 4',
  arrowLeft: 'M13 8H3M7 4L3 8l4 4',
  arrowRight: 'M3 8h10M9 4l4 4-4 4',
  stop: 'M4.5 4.5h7v7h-7z',
  image: 'M2.5 3h11v10h-11zM2.5 11l3.5-3.5 3 3 2-2 2.5 2.5',
  document: 'M4 2h5l3 3v9H4zM9 2v3h3M6 8.5h4M6 11h4',
  chevronDown: 'M4 6l4 4 4-4',
  chevronRight: 'M6 4l4 4-4 4',
  chevronLeft: 'M10 4L6 8l4 4',
  // Two arrows pointing out to the corners, and two pointing in from them.
  expand: 'M9.5 6.5l4-4M10 2.5h3.5V6M6.5 9.5l-4 4M2.5 10v3.5H6',
  collapse: 'M13.5 2.5l-4 4M9.5 3.5v3h3M2.5 13.5l4-4M6.5 12.5v-3h-3',
  // Dots as short closed circles, which the round stroke fills.
  more: 'M3 8a1 1 0 1 0 2 0a1 1 0 1 0-2 0M7 8a1 1 0 1 0 2 0a1 1 0 1 0-2 0M11 8a1 1 0 1 0 2 0a1 1 0 1 0-2 0',
  grip: 'M5.2 3.5a0.8 0.8 0 1 0 1.6 0a0.8 0.8 0 1 0-1.6 0M5.2 8a0.8 0.8 0 1 0 1.6 0a0.8 0.8 0 1 0-1.6 0M5.2 12.5a0.8 0.8 0 1 0 1.6 0a0.8 0.8 0 1 0-1.6 0M9.2 3.5a0.8 0.8 0 1 0 1.6 0a0.8 0.8 0 1 0-1.6 0M9.2 8a0.8 0.8 0 1 0 1.6 0a0.8 0.8 0 1 0-1.6 0M9.2 12.5a0.8 0.8 0 1 0 1.6 0a0.8 0.8 0 1 0-1.6 0',
  pilcrow: 'M12 3H7a2.75 2.75 0 0 0 0 5.5h2M9 3v10M12 3v10',
  check: 'M3 8.5l3.2 3L13 4.5',
  trash: 'M3 4.5h10M6.5 4.5V3h3v1.5M4.5 4.5l.6 8.5h5.8l.6-8.5M7 7v4M9 7v4',
} as const;

export type IconName = keyof typeof ICON_PATHS;

export function Icon({ name }: { name: IconName }) {
  return (
    <svg class="icon" width="16" height="16" viewBox="0 0 16 16" aria-hidden="true" focusable="false">
      <path d={ICON_PATHS[name]} fill="none" stroke="currentColor" stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round" />
    </svg>
  );
}

// The same icon as a DOM node, for widgets built outside the component tree.
export function iconElement(name: IconName): SVGSVGElement {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  for (const [key, value] of Object.entries({ class: 'icon', width: '16', height: '16', viewBox: '0 0 16 16', 'aria-hidden': 'true', focusable: 'false' })) {
    svg.setAttribute(key, value);
  }
  const path = document.createElementNS(ns, 'path');
  for (const [key, value] of Object.entries({ d: ICON_PATHS[name], fill: 'none', stroke: 'currentColor', 'stroke-width': '1.4', 'stroke-linecap': 'round', 'stroke-linejoin': 'round' })) {
    path.setAttribute(key, value);
  }
  svg.append(path);
  return svg;
}
