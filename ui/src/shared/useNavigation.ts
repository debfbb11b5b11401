// Where the workspace stands: the view, the rules view's folder filter and
// its search. The sidebar's entries and the features' completions move it.

import { useCallback, useState } from "react";
import type { Navigation, WorkspaceView } from "./workspace";

export function useNavigation(): Navigation {
  const [view, chooseView] = useState<WorkspaceView>("rules");
  const [folderFilter, setFolderFilter] = useState<string | null>(null);
  const [search, setSearch] = useState("");

  const showAllRules = useCallback(() => {
    chooseView("rules");
    setFolderFilter(null);
    setSearch("");
  }, []);

  const showFolder = useCallback((folderId: string) => {
    chooseView("rules");
    setFolderFilter(folderId);
    setSearch("");
  }, []);

  return { view, folderFilter, search, chooseView, setFolderFilter, setSearch, showAllRules, showFolder };
}
