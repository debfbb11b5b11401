// Wires the page together: the snapshot with its polling, the shared
// plumbing (actions, toasts, confirmations, navigation) and each feature's
// hook, which gets that plumbing through one `Workspace` record. The only
// link between features is made here: a preview run closes the rule editor
// that opened the preview.

import { useSnapshotPolling } from "./useSnapshotPolling";
import { useActivityCommands } from "../features/activity/useActivityCommands";
import { usePreview } from "../features/preview/usePreview";
import { useFolderEditor } from "../features/rules/useFolderEditor";
import { useRuleEditor } from "../features/rules/useRuleEditor";
import { useRuleOperations } from "../features/rules/useRuleOperations";
import { useSettings } from "../features/settings/useSettings";
import { useRuleTransfer } from "../features/transfer/useRuleTransfer";
import { useActionRunner } from "../shared/useActionRunner";
import { useConfirmation } from "../shared/useConfirmation";
import { useNavigation } from "../shared/useNavigation";
import { useToast } from "../shared/useToast";
import type { Workspace } from "../shared/workspace";

export function useWorkspace() {
  const polling = useSnapshotPolling();
  const actions = useActionRunner(polling.refreshSnapshot);
  const toasts = useToast();
  const confirmations = useConfirmation();
  const navigation = useNavigation();

  const workspace: Workspace = {
    snapshot: polling.currentSnapshot,
    runAction: actions.runAction,
    clearActionError: actions.clearActionError,
    showToast: toasts.showToast,
    requestConfirmation: confirmations.requestConfirmation,
    navigation,
  };
  const ruleEditor = useRuleEditor(workspace);
  const folderEditor = useFolderEditor(workspace);
  const ruleOperations = useRuleOperations(workspace);
  const preview = usePreview(workspace, ruleEditor.closeRuleEditor);
  const transfer = useRuleTransfer(workspace);
  const activity = useActivityCommands(workspace);
  const settings = useSettings(workspace);

  return {
    polling,
    actions,
    /** Every control that changes something is off while an action runs or
     *  the core is unreachable. */
    disabled: actions.actionRunning || polling.connectionError !== null,
    toasts,
    confirmations,
    navigation,
    ruleEditor,
    folderEditor,
    ruleOperations,
    preview,
    transfer,
    activity,
    settings,
    /** The rule editor, folder, preview or import dialog is open: it shows
     *  the action error instead of the page. */
    anyDialogOpen:
      ruleEditor.editorSession !== null ||
      folderEditor.folderSession !== null ||
      preview.currentPreview !== null ||
      transfer.importSession !== null,
  };
}

export type WorkspaceState = ReturnType<typeof useWorkspace>;
