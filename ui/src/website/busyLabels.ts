// What the website workspace shows while its busy guard runs an action.
export const LABEL_DEFAULT = 'Updating page…';
export const LABEL_OPENING_PAGES = 'Opening pages…';
export const LABEL_OPENING_PAGE = 'Opening page…';
export const LABEL_IMPORTING = 'Importing page…';
export const LABEL_CREATING = 'Creating page…';
export const LABEL_OPENING_HTML = 'Opening HTML…';
export const LABEL_UNDOING = 'Undoing change…';
export const LABEL_REVIEWING = 'Reviewing page…';
