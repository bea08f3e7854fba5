import { TextSelection } from 'prosemirror-state';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DocumentEditor } from '../editor';
import { DocumentSession } from './DocumentSession';
import { HOLD_FACTOR, TypingPace } from '../editor/typingPace';
import { scriptedBackend, type ScriptedBackend } from '../testing/scriptedBackend';

const ID = 'welcome.md';
const DISK = '# Welcome\n\nFake vault.\n';
const text = (body: string) => `# Welcome\n\n${body}\n`;

let t: ScriptedBackend;

// The frame after a key is drawn at once, unless a test says otherwise.
let frameMs = 0;
const frame = (done: () => void) => (frameMs ? void setTimeout(done, frameMs) : done());

async function open(id = ID, pace = new TypingPace(frame)): Promise<DocumentSession> {
  const session = new DocumentSession(id, t.backend, pace);
  await session.load();
  return session;
}

beforeEach(() => {
  frameMs = 0;
  vi.useFakeTimers();
  t = scriptedBackend();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('DocumentSession', () => {
  it('loads the disk text clean, and fails to load a missing document', async () => {
    const session = await open();
    expect(session.state).toMatchObject({ buffer: DISK, dirty: false, conflict: false, saveError: null });
    expect(session.state.savedHash).toBe((await t.standalone.readDoc(ID)).hash);
    await expect(open('missing.md')).rejects.toBe('document not found: missing.md');
  });

  it('journals and saves about every 2 s while typing, then 500 ms and 1500 ms after the last push', async () => {
    const start = Date.now();
    const session = await open();
    // The editor pushes every 250 ms for a little over 10 s.
    for (let i = 1; i <= 41; i++) {
      await vi.advanceTimersByTimeAsync(250);
      session.edit(text('x'.repeat(i)));
    }
    expect(t.timesOf('journalDoc', start)).toEqual([2000, 4000, 6000, 8000, 10000]);
    expect(t.timesOf('writeDoc', start)).toEqual([2000, 4000, 6000, 8000, 10000]);
    expect(session.dirty).toBe(true);

    await vi.advanceTimersByTimeAsync(3000);
    expect(t.timesOf('journalDoc', start).slice(5)).toEqual([10750]);
    expect(t.timesOf('writeDoc', start).slice(5)).toEqual([11750]);
    expect(t.textsOf('writeDoc').at(-1)).toBe(text('x'.repeat(41)));
    expect(await t.disk(ID)).toBe(text('x'.repeat(41)));
    expect(session.state).toMatchObject({ dirty: false, saving: false, saveError: null, savedAt: start + 11750 });
  });

  // The design view's typing reaches the journal before its checkpoint puts it in the
  // buffer: at the moments an edit would be journalled.
  it('journals text typed ahead of the buffer as it journals an edit, and rewrites it when taken back', async () => {
    const moments: Record<string, number[]> = {};
    for (const way of ['edit', 'ahead'] as const) {
      t = scriptedBackend();
      const start = Date.now();
      const session = await open();
      const type = (body: string) => (way === 'edit' ? session.edit(text(body)) : session.journalAhead(text(body)));
      await vi.advanceTimersByTimeAsync(2500);
      type('A');
      await vi.advanceTimersByTimeAsync(200);
      type('AB');
      await vi.advanceTimersByTimeAsync(1000);
      moments[way] = t.timesOf('journalDoc', start);
      expect(t.textsOf('journalDoc')).toEqual([text('A'), text('AB')]);
      session.dispose();
    }
    expect(moments.ahead).toEqual(moments.edit);
    expect(moments.ahead).toEqual([2500, 3200]);

    // Taken back with nothing else unsaved: the entry holds the file's text again.
    t = scriptedBackend();
    const session = await open();
    session.journalAhead(text('Typed'));
    await vi.advanceTimersByTimeAsync(600);
    session.journalAhead(null);
    await vi.advanceTimersByTimeAsync(600);
    expect(t.textsOf('journalDoc')).toEqual([text('Typed'), DISK]);

    // A save of the buffer clears the entry; what is typed ahead of it goes back in.
    session.edit(text('Saved'));
    session.journalAhead(text('Saved, and more'));
    await vi.advanceTimersByTimeAsync(2000);
    expect(await t.disk(ID)).toBe(text('Saved'));
    expect(t.textsOf('journalDoc').at(-1)).toBe(text('Saved, and more'));
    expect(t.callsOf('writeDoc', 'journalDoc').at(-1)?.op).toBe('journalDoc');
  });

  it('ignores an edit that changes nothing', async () => {
    const session = await open();
    session.edit(DISK);
    await vi.advanceTimersByTimeAsync(5000);
    expect(session.dirty).toBe(false);
    expect(t.callsOf('writeDoc', 'journalDoc')).toEqual([]);
  });

  it('reloads an outside change silently while clean', async () => {
    const session = await open();
    await t.outside(ID, text('Theirs'));
    await vi.advanceTimersByTimeAsync(0);
    expect(session.state).toMatchObject({ buffer: text('Theirs'), dirty: false, conflict: false });
    await t.outside('other.md', 'elsewhere');
    await vi.advanceTimersByTimeAsync(0);
    expect(session.buffer).toBe(text('Theirs'));
  });

  it('turns an outside change into a conflict while dirty: no autosave, the journal goes on, Keep mine writes', async () => {
    const session = await open();
    session.edit(text('Mine'));
    await t.outside(ID, text('Theirs'));
    expect(session.conflict).toBe(true);
    await vi.advanceTimersByTimeAsync(5000);
    session.edit(text('Mine, more'));
    await vi.advanceTimersByTimeAsync(5000);
    expect(t.textsOf('writeDoc')).toEqual([]);
    expect(t.textsOf('journalDoc')).toEqual([text('Mine'), text('Mine, more')]);
    expect(await t.disk(ID)).toBe(text('Theirs'));

    await session.keepMine();
    expect(await t.disk(ID)).toBe(text('Mine, more'));
    expect(session.state).toMatchObject({ conflict: false, dirty: false });
  });

  it('never saves over an outside save it was not told about: the save becomes a conflict', async () => {
    const session = await open();
    const based = session.state.savedHash;
    session.edit(text('Mine'));
    // Another program saves; its change event has not arrived yet.
    await t.standalone.writeDoc(ID, text('Theirs'));
    await vi.advanceTimersByTimeAsync(2000);
    expect(t.argsOf('writeDoc').map((args) => args[3])).toEqual([based]);
    expect(session.state).toMatchObject({ conflict: true, dirty: true, saving: false, saveError: null });
    await vi.advanceTimersByTimeAsync(5000);
    expect(await t.disk(ID)).toBe(text('Theirs'));

    // Keep mine saves over the text on disk now, naming its hash.
    const theirs = (await t.standalone.readDoc(ID)).hash;
    await session.keepMine();
    expect(t.argsOf('writeDoc').at(-1)?.[3]).toBe(theirs);
    expect(await t.disk(ID)).toBe(text('Mine'));
    expect(session.state).toMatchObject({ conflict: false, dirty: false });
  });

  it('Reload replaces the edits with the disk text and ends the conflict', async () => {
    const session = await open();
    session.edit(text('Mine'));
    await t.outside(ID, text('Theirs'));
    await session.acceptExternal();
    expect(session.state).toMatchObject({ buffer: text('Theirs'), dirty: false, conflict: false });
    await vi.advanceTimersByTimeAsync(5000);
    expect(t.textsOf('writeDoc')).toEqual([]);
  });

  it('drops a read overtaken by typing and marks the conflict', async () => {
    const session = await open();
    // The change handler's read is under way when the editor pushes.
    await t.standalone.writeDoc(ID, text('Theirs'));
    t.standalone.emitVaultChanged(ID);
    session.edit(text('Mine'));
    await vi.advanceTimersByTimeAsync(0);
    expect(session.state).toMatchObject({ buffer: text('Mine'), dirty: true, conflict: true });
  });

  it('stays dirty when the buffer moved on during a save, and saves the rest next', async () => {
    const session = await open();
    session.edit(text('A'));
    const release = t.hold('writeDoc');
    const saving = session.saveNow();
    await vi.advanceTimersByTimeAsync(0);
    expect(session.state.saving).toBe(true);
    session.edit(text('AB'));
    release();
    await saving;
    expect(await t.disk(ID)).toBe(text('A'));
    expect(session.state).toMatchObject({ dirty: true, saving: false });
    await vi.advanceTimersByTimeAsync(1500);
    expect(await t.disk(ID)).toBe(text('AB'));
    expect(session.dirty).toBe(false);
  });

  it('keeps a failed save dirty with its message, and the next save clears it', async () => {
    const session = await open();
    t.failing.writeDoc = 'No space left on device';
    session.edit(text('A'));
    await expect(session.saveSettled()).rejects.toBe('No space left on device');
    expect(session.state).toMatchObject({ dirty: true, saving: false, saveError: 'No space left on device' });
    // Saves queued behind a failed one still run.
    t.failing.writeDoc = null;
    await session.saveSettled();
    expect(session.state).toMatchObject({ dirty: false, saveError: null });
  });

  it('keeps in the journal only what is not saved', async () => {
    const session = await open();
    await vi.advanceTimersByTimeAsync(2000);
    session.edit(text('A'));
    await vi.advanceTimersByTimeAsync(600);
    session.edit(text('AB'));
    await vi.advanceTimersByTimeAsync(1450);
    // A save is due at once, the journal only 500 ms later: it must not outlive the save.
    session.edit(text('ABC'));
    await vi.advanceTimersByTimeAsync(5000);
    expect(session.state).toMatchObject({ dirty: false, buffer: text('ABC') });
    expect(await t.disk(ID)).toBe(text('ABC'));
    expect(await t.standalone.recoverJournal()).toEqual([]);

    // A save that fails leaves the buffer in the journal.
    t.failing.writeDoc = 'No space left on device';
    session.edit(text('ABCD'));
    await expect(session.saveSettled()).rejects.toBe('No space left on device');
    await vi.advanceTimersByTimeAsync(0);
    expect(await t.standalone.recoverJournal()).toMatchObject([{ id: ID, buffer: text('ABCD') }]);
  });

  it('reports whether the journal was written, with the text the buffer was based on', async () => {
    const session = await open();
    session.edit(text('A'));
    expect(await session.journalNow()).toBe(true);
    expect(await t.standalone.recoverJournal()).toEqual([
      { id: ID, buffer: text('A'), base: (await t.standalone.readDoc(ID)).hash },
    ]);
    t.failing.journalDoc = 'Permission denied';
    expect(await session.journalNow()).toBe(false);
  });

  it('writes nothing once disposed and follows no more changes', async () => {
    const session = await open();
    session.edit(text('A'));
    session.dispose();
    await vi.advanceTimersByTimeAsync(5000);
    await session.saveNow();
    expect(await session.journalNow()).toBe(false);
    expect(t.callsOf('writeDoc', 'journalDoc')).toEqual([]);
    await t.outside(ID, text('Theirs'));
    await vi.advanceTimersByTimeAsync(0);
    expect(session.state).toMatchObject({ buffer: text('A'), conflict: false });
  });

  describe('with keys still in the editor', () => {
    // An editor on the session; `type` puts text at the end of its document the way a key
    // does. The editor was just built, so it pushes only once typing pauses.
    function editorOn(session: DocumentSession) {
      const editor = new DocumentEditor(document.body.appendChild(document.createElement('div')), {
        session,
        readAsset: () => Promise.reject(new Error('no images here')),
      });
      const type = (typed: string) => {
        const { state } = editor.view;
        editor.view.dispatch(state.tr.setSelection(TextSelection.atEnd(state.doc)).insertText(typed));
      };
      const shown = () => editor.view.dom.textContent;
      return { editor, type, shown };
    }

    afterEach(() => {
      document.body.innerHTML = '';
    });

    it('an outside save right after typing is a conflict that keeps both texts, never a reload', async () => {
      const session = await open();
      const { editor, type, shown } = editorOn(session);
      type(' Mine');
      type(', typed on');
      // Another program saves before the editor's push.
      await t.outside(ID, text('Theirs'));
      await vi.advanceTimersByTimeAsync(0);
      expect(session.state).toMatchObject({ buffer: text('Fake vault. Mine, typed on'), dirty: true, conflict: true });
      expect(shown()).toContain('Fake vault. Mine, typed on');
      await vi.advanceTimersByTimeAsync(5000);
      expect(await t.disk(ID)).toBe(text('Theirs'));
      expect(t.textsOf('journalDoc').at(-1)).toBe(text('Fake vault. Mine, typed on'));

      await session.keepMine();
      expect(await t.disk(ID)).toBe(text('Fake vault. Mine, typed on'));
      editor.destroy();
    });

    it('keys typed while an outside save is read make a conflict; Reload gives them up', async () => {
      const session = await open();
      const { editor, type, shown } = editorOn(session);
      const release = t.hold('readDoc');
      await t.standalone.writeDoc(ID, text('Theirs'));
      t.standalone.emitVaultChanged(ID);
      type(' Mine');
      release();
      await vi.advanceTimersByTimeAsync(0);
      expect(session.state).toMatchObject({ buffer: text('Fake vault. Mine'), conflict: true });
      expect(shown()).toContain('Fake vault. Mine');

      // Reload gives up the edits, the keys typed up to the choice with them.
      type(', more');
      await session.acceptExternal();
      expect(session.state).toMatchObject({ buffer: text('Theirs'), dirty: false, conflict: false });
      expect(shown()).toBe('WelcomeTheirs');
      editor.destroy();
    });

    // Writing out, journalling and saving a whole note wait for the keys that are
    // coming (here a long note on a slow machine, whose round of them costs 400 ms, with
    // keys 300 ms apart), and come back within a hold while typing goes on.
    it('does no whole-note work while keys keep coming, and journals the first key after a pause at once', async () => {
      class LongNote extends TypingPace {
        override hold(least: number): number {
          return Math.max(least, HOLD_FACTOR * 400);
        }
      }
      const start = Date.now();
      const session = await open(ID, new LongNote(frame));
      const { editor, type } = editorOn(session);
      const edit = vi.spyOn(session, 'edit');
      await vi.advanceTimersByTimeAsync(3000);
      type(' A');
      // Pushed once shown, journalled and saved in the tasks right after (a timer set by
      // a timer comes a millisecond later here).
      await vi.advanceTimersByTimeAsync(10);
      expect(t.timesOf('journalDoc', start)).toEqual([3001]);
      expect(t.textsOf('journalDoc')).toEqual([text('Fake vault. A')]);

      for (let i = 0; i < 30; i++) {
        await vi.advanceTimersByTimeAsync(i === 0 ? 540 : 300);
        type('b');
      }
      // Keys at 3550 to 12250: a round only at the hold, 4 s after the first key not
      // pushed.
      expect(edit.mock.calls.length).toBe(3);
      expect(t.timesOf('journalDoc', start)).toEqual([3001, 7551, 11751]);
      expect(t.timesOf('writeDoc', start)).toEqual([3001, 7551, 11751]);
      // Then pushed once the keys pause (one and a half times their gap after the last),
      // journalled 500 ms and saved 1500 ms after that.
      await vi.advanceTimersByTimeAsync(2500);
      expect(t.timesOf('journalDoc', start).slice(3)).toEqual([13200]);
      expect(t.timesOf('writeDoc', start).slice(3)).toEqual([14200]);
      expect(await t.disk(ID)).toBe(text(`Fake vault. A${'b'.repeat(30)}`));

      // Keys that each take the page a second to show, the next one arriving 100 ms after:
      // the first is pushed once shown, the others wait, however long each takes.
      frameMs = 1000;
      const pushes = edit.mock.calls.length;
      for (let i = 0; i < 4; i++) {
        type('c');
        await vi.advanceTimersByTimeAsync(1100);
      }
      expect(edit.mock.calls.length).toBe(pushes + 1);
      await vi.advanceTimersByTimeAsync(1000);
      expect(edit.mock.calls.length).toBe(pushes + 2);
      editor.destroy();
    });

    it('keys typed while a save is in flight keep the session dirty once it answers', async () => {
      const session = await open();
      const { editor, type } = editorOn(session);
      type(' A');
      editor.flush();
      const release = t.hold('writeDoc');
      const saving = session.saveNow();
      await vi.advanceTimersByTimeAsync(0);
      type('B');
      release();
      await saving;
      expect(session.state).toMatchObject({ buffer: text('Fake vault. AB'), dirty: true });
      await t.outside(ID, text('Theirs'));
      expect(session.conflict).toBe(true);
      editor.destroy();
    });
  });

  it('counts the words of the buffer by the document format', async () => {
    await t.standalone.writeDoc('page.html', '<p>One <b>two</b></p><script>three four</script>');
    const page = await open('page.html');
    expect(page.wordCount).toBe(2);
    const session = await open();
    // The heading mark is no word.
    expect(session.wordCount).toBe(3);
    session.edit('---\ntitle: x\n---\nJust three words\n');
    expect(session.wordCount).toBe(3);
  });
});
