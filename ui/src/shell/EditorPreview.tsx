// One vault document in the editor with its document session, shown at
// "#editor=<document id>" until the application frame hosts the editor: the alerts, the
// editor, the save indicator and the footer, with saving in the background and the answer
// to the back end's close request.
import { useEffect, useState } from 'preact/hooks';
import {
  DocumentAlerts,
  DocumentController,
  SaveIndicator,
  StatusFooter,
  VaultStore,
  saveInBackgroundOn,
} from '../document';
import { Editor } from '../editor';
import { errorMessage } from '../lib/errors';
import { useStore } from '../lib/useStore';

const PREVIEW_VAULT = '~/Quillo';

export function EditorPreview({ id }: { id: string }) {
  const [controller] = useState(() => new DocumentController({ vault: new VaultStore() }));
  const { session } = useStore(controller);

  useEffect(() => {
    const stopSaving = saveInBackgroundOn(window, controller);
    const stopClose = controller.listenForClose();
    return () => {
      stopSaving();
      void stopClose.then((stop) => stop());
      controller.dispose();
      controller.vault.dispose();
    };
  }, [controller]);

  useEffect(() => {
    void (async () => {
      if (controller.vault.path === null) {
        try {
          await controller.vault.open(PREVIEW_VAULT);
        } catch (error) {
          controller.showNotice(`Could not open ${PREVIEW_VAULT}: ${errorMessage(error)}`);
          return;
        }
      }
      await controller.openDocument(id);
    })();
  }, [controller, id]);

  return (
    <div class="document-preview" data-document={session?.id}>
      <DocumentAlerts controller={controller} />
      {session && (
        <>
          <Editor session={session} onEditor={controller.attachEditor} class="editor-preview" />
          <SaveIndicator session={session} onRetry={() => void controller.saveBeforeAction()} />
          <StatusFooter session={session} />
        </>
      )}
    </div>
  );
}
