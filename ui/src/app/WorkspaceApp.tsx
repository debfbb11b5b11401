// The page's root: connects to the core, then shows the workspace frame
// (sidebar, header, alerts, the current view, footer) with the confirmation
// dialog and the toast above it, all under the theme the configuration picks.

import Box from "@mui/material/Box";
import CssBaseline from "@mui/material/CssBaseline";
import { ThemeProvider } from "@mui/material/styles";
import { useLayoutEffect, useMemo, useRef } from "react";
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
import { FolderDialog } from "../dialogs/FolderDialog";
import { ImportDialog } from "../dialogs/ImportDialog";
import { PreviewDialog } from "../dialogs/PreviewDialog";
import { RuleEditorDialog } from "../dialogs/RuleEditorDialog";
import { newRuleDraft } from "../dialogs/ruleDraft";
import { ActivityView } from "../views/ActivityView";
import { RulesView } from "../views/RulesView";
import { SettingsView } from "../views/SettingsView";
import { visibleRules } from "../views/ruleSummary";
import { useRuleOperations } from "../views/useRuleOperations";

const WORKSPACE_OPTIONS = { newRuleDraft };

export function WorkspaceApp() {
  const workspace = useWorkspace(WORKSPACE_OPTIONS);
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
      <WorkspaceDialogs workspace={workspace} />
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
  // A newly chosen view or folder opens at its top, not where the last one
  // was scrolled.
  const mainRef = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    if (mainRef.current) mainRef.current.scrollTop = 0;
  }, [workspace.view, workspace.folderFilter]);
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
        <Box component="main" ref={mainRef} sx={{ flex: 1, minHeight: 0, overflowY: "auto", py: "28px", px: "32px" }}>
          <Box sx={{ maxWidth: 1280, mx: "auto" }}>
            <ContentAlerts
              connectionError={workspace.connectionError}
              actionError={workspace.anyDialogOpen ? null : workspace.actionError}
              isolated={snapshot.isolated}
              status={snapshot.status}
              onCloseActionError={workspace.clearActionError}
            />
            <CurrentView workspace={workspace} />
          </Box>
        </Box>
        <WorkspaceFooter />
      </Box>
    </Box>
  );
}

function CurrentView({ workspace }: { workspace: Workspace }) {
  const snapshot = workspace.currentSnapshot!;
  const operations = useRuleOperations({
    currentSnapshot: workspace.currentSnapshot,
    runAction: workspace.runAction,
    requestConfirmation: workspace.requestConfirmation,
    setFolderFilter: workspace.setFolderFilter,
  });
  const rules = useMemo(
    () => visibleRules(snapshot.config.rules, workspace.folderFilter, workspace.search),
    [snapshot.config.rules, workspace.folderFilter, workspace.search],
  );
  switch (workspace.view) {
    case "activity":
      return (
        <ActivityView
          snapshot={snapshot}
          disabled={workspace.disabled}
          runAction={workspace.runAction}
          requestConfirmation={workspace.requestConfirmation}
          showToast={workspace.showToast}
        />
      );
    case "settings":
      return (
        <SettingsView
          snapshot={snapshot}
          disabled={workspace.disabled}
          runAction={workspace.runAction}
          showToast={workspace.showToast}
          exportRules={workspace.exportRules}
          importRules={workspace.importRules}
          setThemePreference={workspace.setThemePreference}
        />
      );
    default:
      return (
        <RulesView
          {...operations}
          snapshot={snapshot}
          disabled={workspace.disabled}
          selectedFolder={workspace.selectedFolder}
          search={workspace.search}
          onSearch={workspace.setSearch}
          visibleRules={rules}
          openRuleEditor={workspace.openRuleEditor}
          openFolderDialog={workspace.openFolderDialog}
          previewRule={workspace.previewRule}
          exportRules={workspace.exportRules}
          importRules={workspace.importRules}
        />
      );
  }
}

/** The rule editor, folder, preview and import dialogs, as the sessions say.
 *  The preview lies above the editor that opened it. */
function WorkspaceDialogs({ workspace }: { workspace: Workspace }) {
  const { disabled, actionError } = workspace;
  return (
    <>
      {workspace.editorSession && (
        <RuleEditorDialog
          initial={workspace.editorSession.rule}
          folders={workspace.editorSession.config.folders}
          busy={disabled}
          error={actionError}
          onClose={() => workspace.setEditorSession(null)}
          onPreview={workspace.previewRule}
          onSave={workspace.saveEditedRule}
        />
      )}
      {workspace.folderSession && (
        <FolderDialog
          session={workspace.folderSession}
          busy={disabled}
          error={actionError}
          onClose={() => workspace.setFolderSession(null)}
          onSave={workspace.saveFolder}
        />
      )}
      {workspace.importSession && (
        <ImportDialog
          initial={workspace.importSession.bundle}
          busy={disabled}
          error={actionError}
          onClose={() => workspace.setImportSession(null)}
          onImport={workspace.applyImport}
        />
      )}
      {workspace.currentPreview && (
        <PreviewDialog
          preview={workspace.currentPreview}
          busy={disabled}
          error={actionError}
          onClose={workspace.closePreview}
          onRun={workspace.runCurrentPreview}
        />
      )}
    </>
  );
}
