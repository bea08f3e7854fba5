// The items of a request's live progress list, built from its transcript: text as it
// streams in, context notes, and the tools the agent uses. Every item is plain text.
import type { StreamEvent } from '../backend/types';

export interface ActivityItem {
  // A text still streaming, a finished text, a context note, a tool in use or done.
  kind: 'draft' | 'text' | 'status' | 'tool';
  text: string;
  // Tools only: the tool finished.
  done?: boolean;
}

export function activityItems(transcript: readonly StreamEvent[]): ActivityItem[] {
  const items: ActivityItem[] = [];
  const lastIndex = (test: (item: ActivityItem) => boolean) => {
    for (let i = items.length - 1; i >= 0; i--) if (test(items[i]!)) return i;
    return -1;
  };
  for (const { kind, data } of transcript) {
    switch (kind) {
      case 'text_delta': {
        const last = items.at(-1);
        if (last?.kind === 'draft') items[items.length - 1] = { ...last, text: last.text + data };
        else items.push({ kind: 'draft', text: data });
        break;
      }
      case 'text': {
        const draft = lastIndex((item) => item.kind === 'draft');
        if (draft >= 0) items[draft] = { kind: 'text', text: data };
        else items.push({ kind: 'text', text: data });
        break;
      }
      case 'context_status':
        items.push({ kind: 'status', text: data });
        break;
      case 'tool_start':
        items.push({ kind: 'tool', text: data, done: false });
        break;
      case 'tool_use': {
        const started = lastIndex((item) => item.kind === 'tool' && item.done === false && item.text === data);
        if (started >= 0) items[started] = { kind: 'tool', text: data, done: true };
        else items.push({ kind: 'tool', text: data, done: true });
        break;
      }
    }
  }
  return items;
}

// What an item reads: tools as "Using" and their name in words.
export const activityLabel = (item: ActivityItem): string =>
  item.kind === 'tool' ? `Using ${item.text.replaceAll('_', ' ')}` : item.text;
