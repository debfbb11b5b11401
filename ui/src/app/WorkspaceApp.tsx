// The page's root: connects to the core, then shows the workspace frame
// (sidebar, header, alerts, the current view, footer) with the confirmation
// dialog and the toast above it, all under the theme the configuration picks.

import Box from "@mui/material/Box";
import CssBaseline from "@mui/material/CssBaseline";
import { ThemeProvider } from "@mui/material/styles";
import { useLayoutEffect, useMemo, useRef } from "react";
import type { Folder, Snapshot } from "../api/types";
import { ConnectionSplash } from "./ConnectionSplash";
import { ContentAlerts } from "./ContentAlerts";
import { Sidebar } from "./Sidebar";
import { buildTheme, resolveDarkMode } from "./theme";
import { usePrefersDark } from "./usePrefersDark";
import { useWorkspace, type WorkspaceState } from "./useWorkspace";
import { WorkspaceFooter } from "./WorkspaceFooter";
import { WorkspaceHeader } from "./WorkspaceHeader";
import { ActivityView } from "../features/activity/ActivityView";
import { PreviewDialog } from "../features/preview/PreviewDialog";
import { FolderDialog } from "../features/rules/FolderDialog";
import { RuleEditorDialog } from "../features/rules/RuleEditorDialog";
import { RulesView } from "../features/rules/RulesView";
import { visibleRules } from "../features/rules/ruleSummary";
import { SettingsView } from "../features/settings/SettingsView";
import { ImportDialog } from "../features/transfer/ImportDialog";
import { ConfirmDialog } from "../shared/ConfirmDialog";
import { WorkspaceToast } from "../shared/WorkspaceToast";

export function WorkspaceApp() {
  const workspace = useWorkspace();
  const { polling, actions, confirmations, toasts } = workspace;
  const prefersDark = usePrefersDark();
  const darkMode = resolveDarkMode(polling.currentSnapshot?.config.theme, prefersDark);
  const theme = useMemo(() => buildTheme(darkMode), [darkMode]);

  return (
    <ThemeProvider theme={theme}>
      <CssBaseline />
      {polling.currentSnapshot === null ? (
        <ConnectionSplash
          pollFailed={polling.pollFailed}
          connectionError={polling.connectionError}
          onRetry={() => void actions.runAction(polling.refreshSnapshot)}
        />
      ) : (
        <WorkspaceFrame workspace={workspace} snapshot={polling.currentSnapshot} />
      )}
      <WorkspaceDialogs workspace={workspace} />
      <ConfirmDialog
        request={confirmations.confirmation}
        disabled={workspace.disabled}
        actionError={actions.actionError}
        onCancel={() => confirmations.requestConfirmation(null)}
        runAction={actions.runAction}
      />
      <WorkspaceToast toast={toasts.toast} onClose={toasts.closeToast} />
    </ThemeProvider>
  );
}

interface FrameProps {
  workspace: WorkspaceState;
  snapshot: Snapshot;
}

function WorkspaceFrame({ workspace, snapshot }: FrameProps) {
  const { navigation, actions, disabled } = workspace;
  const selectedFolder = snapshot.config.folders.find((folder) => folder.id === navigation.folderFilter) ?? null;
  // A newly chosen view or folder opens at its top, not where the last one
  // was scrolled.
  const mainRef = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    if (mainRef.current) mainRef.current.scrollTop = 0;
  }, [navigation.view, navigation.folderFilter]);
  return (
    <Box sx={{ display: "flex", height: "100vh", overflow: "hidden" }}>
      <Sidebar
        config={snapshot.config}
        view={navigation.view}
        folderFilter={navigation.folderFilter}
        disabled={disabled}
        onAllRules={navigation.showAllRules}
        onFolder={navigation.showFolder}
        onView={navigation.chooseView}
        onAddFolder={() => workspace.folderEditor.openFolderDialog()}
      />
      <Box sx={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column" }}>
        <WorkspaceHeader
          view={navigation.view}
          selectedFolder={selectedFolder}
          actionRunning={actions.actionRunning}
          connectionError={workspace.polling.connectionError}
          status={snapshot.status}
          paused={snapshot.config.paused}
          disabled={disabled}
          onTogglePaused={() => void workspace.settings.togglePaused()}
        />
        <Box component="main" ref={mainRef} sx={{ flex: 1, minHeight: 0, overflowY: "auto", py: "28px", px: "32px" }}>
          <Box sx={{ maxWidth: 1280, mx: "auto" }}>
            <ContentAlerts
              connectionError={workspace.polling.connectionError}
              actionError={workspace.anyDialogOpen ? null : actions.actionError}
              isolated={snapshot.isolated}
              status={snapshot.status}
              onCloseActionError={actions.clearActionError}
            />
            <CurrentView workspace={workspace} snapshot={snapshot} selectedFolder={selectedFolder} />
          </Box>
        </Box>
        <WorkspaceFooter />
      </Box>
    </Box>
  );
}

function CurrentView({ workspace, snapshot, selectedFolder }: FrameProps & { selectedFolder: Folder | null }) {
  const { navigation, disabled, transfer } = workspace;
  const { folderFilter, search } = navigation;
  const rules = useMemo(
    () => visibleRules(snapshot.config.rules, folderFilter, search),
    [snapshot.config.rules, folderFilter, search],
  );
  switch (navigation.view) {
    case "activity":
      return <ActivityView {...workspace.activity} snapshot={snapshot} disabled={disabled} />;
    case "settings":
      return (
        <SettingsView
          snapshot={snapshot}
          disabled={disabled}
          setStartup={workspace.settings.setStartup}
          setThemePreference={workspace.settings.setThemePreference}
          exportRules={transfer.exportRules}
          importRules={transfer.importRules}
        />
      );
    default:
      return (
        <RulesView
          {...workspace.ruleOperations}
          snapshot={snapshot}
          disabled={disabled}
          selectedFolder={selectedFolder}
          search={search}
          onSearch={navigation.setSearch}
          visibleRules={rules}
          openRuleEditor={workspace.ruleEditor.openRuleEditor}
          openFolderDialog={workspace.folderEditor.openFolderDialog}
          previewRule={workspace.preview.previewRule}
          exportRules={transfer.exportRules}
          importRules={transfer.importRules}
        />
      );
  }
}

/** The rule editor, folder, preview and import dialogs, as the sessions say.
 *  The preview lies above the editor that opened it. */
function WorkspaceDialogs({ workspace }: { workspace: WorkspaceState }) {
  const { disabled, ruleEditor, folderEditor, transfer, preview } = workspace;
  const { actionError } = workspace.actions;
  return (
    <>
      {ruleEditor.editorSession && (
        <RuleEditorDialog
          initial={ruleEditor.editorSession.rule}
          folders={ruleEditor.editorSession.config.folders}
          busy={disabled}
          error={actionError}
          onClose={ruleEditor.closeRuleEditor}
          onPreview={preview.previewRule}
          onSave={ruleEditor.saveEditedRule}
        />
      )}
      {folderEditor.folderSession && (
        <FolderDialog
          session={folderEditor.folderSession}
          busy={disabled}
          error={actionError}
          onClose={folderEditor.closeFolderDialog}
          onSave={folderEditor.saveFolder}
        />
      )}
      {transfer.importSession && (
        <ImportDialog
          initial={transfer.importSession.bundle}
          busy={disabled}
          error={actionError}
          onClose={transfer.closeImport}
          onImport={transfer.applyImport}
        />
      )}
      {preview.currentPreview && (
        <PreviewDialog
          preview={preview.currentPreview}
          busy={disabled}
          error={actionError}
          onClose={preview.closePreview}
          onRun={preview.runCurrentPreview}
        />
      )}
    </>
  );
}
