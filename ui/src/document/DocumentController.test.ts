import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { STORAGE_KEYS } from '../lib/storage';
import { CLOSE_CONFLICT, DocumentController } from './DocumentController';
import { VaultStore } from './VaultStore';
import { scriptedBackend, type ScriptedBackend } from '../testing/scriptedBackend';

let t: ScriptedBackend;
let controller: DocumentController;

async function openWith(docs: Record<string, string>, first = 'a.md'): Promise<void> {
  for (const [id, raw] of Object.entries(docs)) await t.standalone.writeDoc(id, raw);
  await controller.vault.open('~/Quillo');
  await controller.openDocument(first);
}

const active = () => controller.state.session!;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  t = scriptedBackend();
  controller = new DocumentController({ vault: new VaultStore(t.backend), backend: t.backend });
});

afterEach(() => {
  controller.dispose();
  vi.useRealTimers();
});

describe('opening a vault', () => {
  it('shows the first recovered document, else the last one, else the first of the list', async () => {
    await t.standalone.writeDoc('a.md', '# A\n');
    await t.standalone.writeDoc('b.md', '# B\n');
    await controller.openVault('~/Quillo');
    expect(active().id).toBe('a.md');
    expect(localStorage.getItem(STORAGE_KEYS.lastVault)).toBe('~/Quillo');
    expect(localStorage.getItem(STORAGE_KEYS.lastDoc)).toBe('a.md');

    localStorage.setItem(STORAGE_KEYS.lastDoc, 'welcome.md');
    await controller.openVault('~/Quillo');
    expect(active().id).toBe('welcome.md');

    await t.standalone.journalDoc('gone.md', 'not listed');
    await t.standalone.journalDoc('b.md', '# B\n\nunsaved\n');
    await controller.openVault('~/Quillo');
    expect(active().id).toBe('b.md');
  });

  it('says why a vault could not be opened', async () => {
    const vault = new VaultStore({ ...t.backend, openVault: () => Promise.reject('Permission denied') });
    controller = new DocumentController({ vault, backend: t.backend });
    await controller.openVault('/root/x');
    expect(controller.state).toMatchObject({ session: null, notice: 'Could not open /root/x: Permission denied' });
  });
});

describe('opening a document', () => {
  it('says why it could not be opened and keeps the current one', async () => {
    await openWith({ 'a.md': '# A\n' });
    await controller.openDocument('missing.md');
    expect(controller.state.notice).toBe('Could not open missing.md: document not found: missing.md');
    expect(active().id).toBe('a.md');
  });

  it('saves the current document first and disposes it', async () => {
    await openWith({ 'a.md': '# A\n', 'b.md': '# B\n' });
    const a = active();
    a.edit('# A\n\nmore\n');
    await controller.openDocument('b.md');
    expect(await t.disk('a.md')).toBe('# A\n\nmore\n');
    expect(active().id).toBe('b.md');
    expect(a.disposed).toBe(true);
    expect(controller.state.notice).toBeNull();
  });

  it('drops a recovered entry that equals the disk text, and offers one that differs', async () => {
    await t.standalone.writeDoc('a.md', '# A\n');
    await t.standalone.journalDoc('a.md', '# A\n');
    await t.standalone.journalDoc('welcome.md', 'edited');
    await controller.vault.open('~/Quillo');
    await controller.openDocument('a.md');
    expect(controller.vault.recoveredFor('a.md')).toBeUndefined();
    await controller.openDocument('welcome.md');
    controller.restoreRecovered();
    expect(active().state).toMatchObject({ buffer: 'edited', dirty: true });
    expect(controller.vault.recoveredFor('welcome.md')).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1500);
    expect(await t.disk('welcome.md')).toBe('edited');
  });

  it('keeps only the latest of overlapping openings', async () => {
    let answerB!: () => void;
    const slowB = new Promise<void>((resolve) => (answerB = resolve));
    const backend = {
      ...t.backend,
      readDoc: async (id: string) => {
        if (id === 'b.md') await slowB;
        return t.standalone.readDoc(id);
      },
    };
    controller = new DocumentController({ vault: new VaultStore(backend), backend });
    await openWith({ 'a.md': '# A\n', 'b.md': '# B\n', 'c.md': '# C\n' });
    const first = controller.openDocument('b.md');
    await controller.openDocument('c.md');
    answerB();
    await first;
    expect(active().id).toBe('c.md');
    expect(controller.state.openings).toBe(0);
  });

  it('is ignored while a file action runs, unless forced', async () => {
    await openWith({ 'a.md': '# A\n', 'b.md': '# B\n' });
    controller.setFileAction(true);
    await controller.openDocument('b.md');
    expect(active().id).toBe('a.md');
    await controller.openDocument('b.md', { force: true });
    expect(active().id).toBe('b.md');
  });
});

describe('the recovery journal follows the choice made', () => {
  const MINE = '# A\n\nmine\n';
  const THEIRS = '# A\n\ntheirs\n';
  // Typed in a.md, long enough for the journal and too short for the automatic save.
  const typeMine = async () => {
    active().edit(MINE);
    await vi.advanceTimersByTimeAsync(600);
  };
  const anotherProgramSaves = async () => {
    await t.outside('a.md', THEIRS);
    await vi.advanceTimersByTimeAsync(600);
  };
  const quit = async () => {
    await controller.requestClose();
    controller.dispose();
  };
  // The program ends without saving: what reached the journal stays there.
  const kill = () => controller.dispose();
  const killedTyping = async () => {
    await typeMine();
    kill();
  };
  const killedInConflict = async () => {
    await typeMine();
    await anotherProgramSaves();
    kill();
  };
  const restart = async () => {
    controller = new DocumentController({ vault: new VaultStore(t.backend), backend: t.backend });
    await controller.openVault('~/Quillo');
    return controller.vault.recoveredFor('a.md')?.buffer ?? null;
  };

  it.each([
    {
      name: 'Reload in a conflict, then quit',
      first: async () => {
        await typeMine();
        await anotherProgramSaves();
        await controller.reload();
        await quit();
      },
      offered: null,
      disk: THEIRS,
      later: [null, null],
    },
    {
      name: 'Dismiss, then two restarts',
      first: killedTyping,
      offered: MINE,
      choice: () => controller.dismissRecovered(),
      disk: '# A\n',
      later: [null, null],
    },
    {
      name: 'Restore of edits made on the file as it is: saved',
      first: killedTyping,
      offered: MINE,
      choice: () => controller.restoreRecovered(),
      disk: MINE,
      later: [null, null],
    },
    {
      name: 'Restore of edits killed in a conflict: the conflict again, nothing written over',
      first: killedInConflict,
      offered: MINE,
      choice: () => controller.restoreRecovered(),
      conflict: true,
      disk: THEIRS,
      later: [MINE, MINE],
    },
    {
      name: 'Restore into the conflict, then Reload',
      first: killedInConflict,
      offered: MINE,
      choice: async () => {
        controller.restoreRecovered();
        await vi.advanceTimersByTimeAsync(600);
        await controller.reload();
      },
      disk: THEIRS,
      later: [null, null],
    },
    {
      name: 'Restore into the conflict, then Keep mine',
      first: killedInConflict,
      offered: MINE,
      choice: async () => {
        controller.restoreRecovered();
        await controller.keepMine();
      },
      disk: MINE,
      later: [null, null],
    },
  ])('$name', async ({ first, offered, choice, conflict = false, disk, later }) => {
    await openWith({ 'a.md': '# A\n' });
    await first();
    expect(await restart()).toBe(offered);
    await choice?.();
    await vi.advanceTimersByTimeAsync(2000);
    expect(active().conflict).toBe(conflict);
    expect(await t.disk('a.md')).toBe(disk);
    const offers = [];
    for (let i = 0; i < later.length; i++) {
      kill();
      offers.push(await restart());
    }
    expect(offers).toEqual(later);
  });
});

describe('leaving a document that cannot be saved', () => {
  const failures = [
    {
      name: 'journalled: leaves, and the edits are offered back',
      setup: () => (t.failing.writeDoc = 'No space left on device'),
      leaves: true,
      notice:
        'Could not save a.md: No space left on device — your version is in the recovery journal, offered back when you reopen it.',
    },
    {
      name: 'neither saved nor journalled: stays open',
      setup: () => {
        t.failing.writeDoc = 'No space left on device';
        t.failing.journalDoc = 'No space left on device';
      },
      leaves: false,
      notice:
        'Could not save a.md: No space left on device, and the recovery journal could not be written either — a.md stayed open so nothing is lost; free some disk space and save again.',
    },
    {
      name: 'in conflict: journalled, not written over the disk',
      setup: () => t.standalone.emitVaultChanged('a.md'),
      leaves: true,
      notice:
        'a.md changed on disk while you had unsaved edits, so they were not written over it — your version is in the recovery journal, offered back when you reopen it.',
    },
    {
      name: 'typed on while journalling: stays open with the newest words',
      setup: () => {
        t.failing.writeDoc = 'No space left on device';
        const session = active();
        // Typing goes on once leaving writes the journal: its write is the second, since
        // the failed save journals the buffer first.
        controller.attachEditor({
          flush: () => {
            if (t.callsOf('journalDoc').length > 1) session.edit('# A\n\nedited, and more\n');
          },
        });
      },
      leaves: false,
      notice:
        'Could not save a.md: No space left on device — the recovery journal has an earlier copy, so a.md stayed open with the newest words still in it.',
    },
  ];

  it.each(failures)('$name', async ({ setup, leaves, notice }) => {
    await openWith({ 'a.md': '# A\n', 'b.md': '# B\n' });
    active().edit('# A\n\nedited\n');
    setup();
    await controller.openDocument('b.md');
    expect(controller.state.notice).toBe(notice);
    expect(active().id).toBe(leaves ? 'b.md' : 'a.md');
    expect(await t.disk('a.md')).toBe('# A\n');
    const base = (await t.standalone.readDoc('a.md')).hash;
    expect(controller.vault.recoveredFor('a.md')).toEqual(leaves ? { id: 'a.md', buffer: '# A\n\nedited\n', base } : undefined);
  });
});

describe('saving before an action', () => {
  it('saves and lets the action go on', async () => {
    await openWith({ 'a.md': '# A\n' });
    active().edit('# A\n\nsaved\n');
    expect(await controller.saveBeforeAction()).toBe(true);
    expect(await t.disk('a.md')).toBe('# A\n\nsaved\n');
  });

  it.each([
    ['in conflict', () => t.standalone.emitVaultChanged('a.md'), 'a.md changed on disk — choose Reload or Keep mine before saving.'],
    ['when the save fails', () => (t.failing.writeDoc = 'Read-only file system'), 'Could not save a.md: Read-only file system'],
  ])('stops the action %s', async (_name, setup, notice) => {
    await openWith({ 'a.md': '# A\n' });
    active().edit('# A\n\nedited\n');
    setup();
    expect(await controller.saveBeforeAction()).toBe(false);
    expect(controller.state.notice).toBe(notice);
  });
});

describe('the close request', () => {
  it('saves, then lets the window close', async () => {
    await controller.listenForClose();
    await openWith({ 'a.md': '# A\n' });
    let pushed = false;
    controller.attachEditor({
      flush: () => {
        if (!pushed) active().edit('# A\n\nlast words\n');
        pushed = true;
      },
    });
    t.standalone.emitBeforeClose();
    await vi.advanceTimersByTimeAsync(0);
    expect(await t.disk('a.md')).toBe('# A\n\nlast words\n');
    expect(t.standalone.closeAcks()).toBe(1);
    expect(controller.state.closeFailure).toBeNull();
  });

  it('is answered only after the user chose, while in conflict', async () => {
    await controller.listenForClose();
    await openWith({ 'a.md': '# A\n' });
    active().edit('# A\n\nmine\n');
    t.standalone.emitVaultChanged('a.md');
    t.standalone.emitBeforeClose();
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.state.closeFailure).toBe(CLOSE_CONFLICT);
    expect(t.standalone.closeAcks()).toBe(0);
    // Asked to close, the page journals first: a terminate signal ends the application
    // shortly after asking, whatever the alert waits for.
    expect(await t.standalone.recoverJournal()).toMatchObject([{ id: 'a.md', buffer: '# A\n\nmine\n' }]);

    controller.stayOpen();
    expect(controller.state.closeFailure).toBeNull();
    await controller.requestClose();
    expect(t.standalone.closeAcks()).toBe(0);
    await controller.closeWithoutSaving();
    expect(t.standalone.closeAcks()).toBe(1);
    expect(await t.disk('a.md')).toBe('# A\n');
  });

  it('says why the save failed, and ignores a request while one is being prepared', async () => {
    await openWith({ 'a.md': '# A\n' });
    active().edit('# A\n\nmine\n');
    const release = t.hold('writeDoc');
    t.failing.writeDoc = 'Input/output error';
    const first = controller.requestClose();
    const second = controller.requestClose();
    release();
    await Promise.all([first, second]);
    expect(controller.state.closeFailure).toBe('Could not save a.md: Input/output error');
    expect(t.textsOf('writeDoc')).toHaveLength(1);
    expect(t.standalone.closeAcks()).toBe(0);
  });

  it('closes at once without a document', async () => {
    await controller.requestClose();
    expect(t.standalone.closeAcks()).toBe(1);
  });
});
