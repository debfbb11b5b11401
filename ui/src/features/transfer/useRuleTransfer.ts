// Rule export and import: the export goes to a file chosen in the save
// dialog; an import is read from a chosen file, reviewed in the import
// dialog and sent with the generation shown when the import began.

import { useCallback, useState } from "react";
import { engineApi, pickExportPath, pickImportFile } from "../../api/engineApi";
import type { RuleBundle } from "../../api/types";
import type { Workspace } from "../../shared/workspace";

export const EXPORTED_TEXT = "Rules exported. Keep this JSON file somewhere safe.";
export const IMPORTED_TEXT = "Rules imported and disabled. Review their paths and previews before enabling.";

export interface ImportSession {
  bundle: RuleBundle;
  generation: number;
}

export function useRuleTransfer({ snapshot, runAction, showToast, navigation }: Workspace) {
  const [importSession, setImportSession] = useState<ImportSession | null>(null);
  const { setFolderFilter, chooseView } = navigation;

  const exportRules = useCallback(
    () =>
      runAction(async () => {
        const path = await pickExportPath();
        if (path === null || path === undefined) return;
        await engineApi.export(path);
        showToast(EXPORTED_TEXT, "success");
      }),
    [runAction, showToast],
  );

  const importRules = useCallback(() => {
    const generation = snapshot?.generation;
    return runAction(async () => {
      const path = await pickImportFile();
      if (path === null || path === undefined || generation === undefined) return;
      const bundle = await engineApi.readImport(path);
      setImportSession({ bundle, generation });
    });
  }, [snapshot, runAction]);

  /** Sends the reviewed bundle; then the rules view of all folders. */
  const applyImport = useCallback(
    async (bundle: RuleBundle, replace: boolean) => {
      const session = importSession;
      if (!session) return false;
      return runAction(async () => {
        await engineApi.import(bundle, replace, session.generation);
        setImportSession(null);
        setFolderFilter(null);
        chooseView("rules");
        showToast(IMPORTED_TEXT, "success");
      });
    },
    [importSession, runAction, setFolderFilter, chooseView, showToast],
  );

  const closeImport = useCallback(() => setImportSession(null), []);

  return { importSession, exportRules, importRules, applyImport, closeImport };
}
