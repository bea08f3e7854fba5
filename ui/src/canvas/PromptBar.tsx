// The prompt bar under the canvas: a request typed here becomes a new frame. Enter sends
// (Shift+Enter is a new line); the text stays when the send fails.
import type { ComponentChildren, Ref } from 'preact';
import { useState } from 'preact/hooks';
import { Progress } from '../lib/Progress';
import { Icon } from '../lib/icons';

export interface PromptBarProps {
  busy: boolean;
  // True when the request was sent.
  onSend(text: string): Promise<boolean>;
  // The model picker.
  picker?: ComponentChildren;
}

export function PromptBar({ busy, onSend, picker }: PromptBarProps) {
  const [text, setText] = useState('');
  const [sending, setSending] = useState(false);

  const send = async () => {
    const asked = text.trim();
    if (asked === '' || busy || sending) return;
    setSending(true);
    let sent = false;
    try {
      sent = await onSend(asked);
    } catch {
      sent = false;
    } finally {
      setSending(false);
    }
    // Cleared only when it still holds what was sent.
    if (sent) setText((now) => (now === text ? '' : now));
  };

  return (
    <form
      class="prompt-bar"
      onSubmit={(event) => {
        event.preventDefault();
        void send();
      }}
    >
      <PromptField
        label="Prompt the agent"
        placeholder="Ask the agent to write, rewrite, or research…"
        value={text}
        onInput={setText}
        onSend={() => void send()}
      />
      <div class="prompt-picker">{picker}</div>
      {(busy || sending) && <Progress label={busy ? 'Working…' : 'Preparing your request…'} compact />}
      <button
        type="submit"
        class="primary-button prompt-send"
        aria-label="Send to the agent"
        title={busy ? 'The agent is working' : 'Send to the agent'}
        disabled={busy || sending || text.trim() === ''}
      >
        <Icon name="arrowUp" />
      </button>
    </form>
  );
}

export interface PromptFieldProps {
  label: string;
  placeholder: string;
  value: string;
  disabled?: boolean;
  field?: Ref<HTMLTextAreaElement>;
  onInput(text: string): void;
  onSend(): void;
}

// A request field: Enter sends, Shift+Enter is a new line.
export function PromptField({ label, placeholder, value, disabled, field, onInput, onSend }: PromptFieldProps) {
  return (
    <textarea
      ref={field}
      class="prompt-field"
      rows={1}
      aria-label={label}
      placeholder={placeholder}
      value={value}
      disabled={disabled}
      onInput={(event) => onInput(event.currentTarget.value)}
      onKeyDown={(event) => {
        if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
          event.preventDefault();
          onSend();
        }
      }}
    />
  );
}
