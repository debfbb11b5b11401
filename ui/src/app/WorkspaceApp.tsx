// The page's root: connects to the core, then shows the workspace frame
// (sidebar, header, alerts, the current view, footer) with the confirmation
// dialog and the toast above it, all under the theme the configuration picks.

import Box from "@mui/material/Box";
import CssBaseline from "@mui/material/CssBaseline";
import { ThemeProvider } from "@mui/material/styles";
import { useMemo } from "react";
import { ConfirmDialog } from "./ConfirmDialog";
import { ConnectionSplash } from "./ConnectionSplash";
import { ContentAlerts } from "./ContentAlerts";
import { Sidebar } from "./Sidebar";
import { buildTheme, resolveDarkMode } from "./theme";
import { usePrefersDark } from "./usePrefersDark";
import { useWorkspace, type Workspace } from "./useWorkspace";
import { WorkspaceFooter } from "./WorkspaceFooter";
import { WorkspaceHeader } from "./WorkspaceHeader";
import { WorkspaceToast } from "./WorkspaceToast";

export function WorkspaceApp() {
  const workspace = useWorkspace();
  const prefersDark = usePrefersDark();
  const darkMode = resolveDarkMode(workspace.currentSnapshot?.config.theme, prefersDark);
  const theme = useMemo(() => buildTheme(darkMode), [darkMode]);

  return (
    <ThemeProvider theme={theme}>
      <CssBaseline />
      {workspace.currentSnapshot === null ? (
        <ConnectionSplash
          pollFailed={workspace.pollFailed}
          connectionError={workspace.connectionError}
          onRetry={() => void workspace.runAction(workspace.refreshSnapshot)}
        />
      ) : (
        <WorkspaceFrame workspace={workspace} />
      )}
      <ConfirmDialog
        request={workspace.confirmation}
        disabled={workspace.disabled}
        actionError={workspace.actionError}
        onCancel={() => workspace.requestConfirmation(null)}
        runAction={workspace.runAction}
      />
      <WorkspaceToast toast={workspace.toast} onClose={workspace.closeToast} />
    </ThemeProvider>
  );
}

function WorkspaceFrame({ workspace }: { workspace: Workspace }) {
  const snapshot = workspace.currentSnapshot!;
  return (
    <Box sx={{ display: "flex", height: "100vh", overflow: "hidden" }}>
      <Sidebar
        config={snapshot.config}
        view={workspace.view}
        folderFilter={workspace.folderFilter}
        disabled={workspace.disabled}
        onAllRules={workspace.showAllRules}
        onFolder={workspace.showFolder}
        onView={workspace.chooseView}
        onAddFolder={() => workspace.openFolderDialog()}
      />
      <Box sx={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column" }}>
        <WorkspaceHeader
          view={workspace.view}
          selectedFolder={workspace.selectedFolder}
          actionRunning={workspace.actionRunning}
          connectionError={workspace.connectionError}
          status={snapshot.status}
          paused={snapshot.config.paused}
          disabled={workspace.disabled}
          onTogglePaused={() => void workspace.togglePaused()}
        />
        <Box component="main" sx={{ flex: 1, minHeight: 0, overflowY: "auto", py: "28px", px: "32px" }}>
          <Box sx={{ maxWidth: 1280, mx: "auto" }}>
            <ContentAlerts
              connectionError={workspace.connectionError}
              actionError={workspace.anyDialogOpen ? null : workspace.actionError}
              isolated={snapshot.isolated}
              status={snapshot.status}
              onCloseActionError={workspace.clearActionError}
            />
            {/* The rules, activity and settings views mount here, chosen by
                workspace.view; the rule editor, folder, preview and import
                dialogs mount beside the confirmation dialog. */}
          </Box>
        </Box>
        <WorkspaceFooter />
      </Box>
    </Box>
  );
}
