// The folder dialog's session: a copy of the folder (or a new one) and of the
// whole configuration with its generation, taken when the dialog opens, and
// the save of the folder into that configuration under that generation.

import { useCallback, useState } from "react";
import { engineApi } from "../../api/engineApi";
import type { Config, Folder } from "../../api/types";
import { randomUuid } from "../../api/uuid";
import type { Workspace } from "../../shared/workspace";

export const FOLDER_SAVED_TEXT = "Folder saved. Its rules remain disabled until you enable them.";

export interface FolderSession {
  folder: Folder;
  config: Config;
  generation: number;
  /** True when the folder is one of the configuration's, false for a new one. */
  existing: boolean;
}

export function useFolderEditor({ snapshot, runAction, clearActionError, showToast, navigation }: Workspace) {
  const [folderSession, setFolderSession] = useState<FolderSession | null>(null);
  const { setFolderFilter, chooseView } = navigation;

  const openFolderDialog = useCallback(
    (folder?: Folder) => {
      if (!snapshot) return;
      clearActionError();
      setFolderSession({
        folder: folder ? structuredClone(folder) : { id: randomUuid(), name: "", path: "", recursive: false },
        config: structuredClone(snapshot.config),
        generation: snapshot.generation,
        existing: folder !== undefined,
      });
    },
    [snapshot, clearActionError],
  );

  /** Saved with the session's generation; then the rules view of the folder. */
  const saveFolder = useCallback(
    async (folder: Folder) => {
      const session = folderSession;
      if (!session) return false;
      return runAction(async () => {
        const folders = session.existing
          ? session.config.folders.map((existing) => (existing.id === folder.id ? folder : existing))
          : [...session.config.folders, folder];
        await engineApi.save({ ...session.config, folders }, session.generation);
        setFolderSession(null);
        setFolderFilter(folder.id);
        chooseView("rules");
        showToast(FOLDER_SAVED_TEXT, "success");
      });
    },
    [folderSession, runAction, showToast, setFolderFilter, chooseView],
  );

  const closeFolderDialog = useCallback(() => setFolderSession(null), []);

  return { folderSession, openFolderDialog, saveFolder, closeFolderDialog };
}
