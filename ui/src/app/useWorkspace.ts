// The root state of the page and every wrapper the views and dialogs share:
// the snapshot with its polling, runAction, the sessions of the dialogs,
// confirmations, toasts and the quick actions.

import { useCallback, useMemo, useState } from "react";
import { engineApi, pickExportPath, pickImportFile } from "../api/engineApi";
import { errorText } from "../api/format";
import { randomUuid } from "../api/uuid";
import type {
  Config,
  Folder,
  Rule,
  RuleBundle,
  RulePreview,
  Snapshot,
  ThemePreference,
} from "../api/types";
import { useSnapshotPolling } from "./useSnapshotPolling";

export type WorkspaceView = "rules" | "activity" | "settings";
export type ToastSeverity = "success" | "info" | "warning";

export interface ToastState {
  message: string;
  severity?: ToastSeverity;
}

export interface ConfirmationRequest {
  title: string;
  text: string;
  label: string;
  dangerous?: boolean;
  action: () => Promise<unknown>;
}

export interface EditorSession {
  rule: Rule;
  config: Config;
  generation: number;
}

export interface FolderSession {
  folder: Folder;
  config: Config;
  generation: number;
  existing: boolean;
}

export interface ImportSession {
  bundle: RuleBundle;
  generation: number;
}

export type Operation = () => Promise<unknown>;

export const TOASTS = {
  ruleSaved: "Rule saved, disabled for review. Preview it before enabling.",
  folderSaved: "Folder saved. Its rules remain disabled until you enable them.",
  imported: "Rules imported and disabled. Review their paths and previews before enabling.",
  exported: "Rules exported. Keep this JSON file somewhere safe.",
  retry: "Failed and skipped files can be reconsidered.",
  startupOn: "Tidyframe will start hidden at login.",
  startupOff: "Login startup is disabled.",
} as const;

export const THEME_CHOICES: readonly ThemePreference[] = ["light", "dark", "system"];

export function runSummaryToast(summary: {
  succeeded: number;
  skipped: number;
  failed: number;
}): ToastState {
  return {
    message: `${summary.succeeded} completed, ${summary.skipped} skipped, ${summary.failed} failed. Review activity for details.`,
    severity: summary.failed !== 0 ? "warning" : "success",
  };
}

function deepCopy<T>(value: T): T {
  return structuredClone(value);
}


export interface WorkspaceOptions {
  /** Builds the draft of a new rule for a folder (the rule editor's). */
  newRuleDraft?: (folderId: string) => Rule;
}

export function useWorkspace(options: WorkspaceOptions = {}) {
  const { newRuleDraft } = options;
  const { currentSnapshot, connectionError, pollFailed, refreshSnapshot } = useSnapshotPolling();
  const [actionError, setActionError] = useState<string | null>(null);
  const [actionRunning, setActionRunning] = useState(false);
  const [view, setView] = useState<WorkspaceView>("rules");
  const [folderFilter, setFolderFilter] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [editorSession, setEditorSession] = useState<EditorSession | null>(null);
  const [folderSession, setFolderSession] = useState<FolderSession | null>(null);
  const [currentPreview, setCurrentPreview] = useState<RulePreview | null>(null);
  const [importSession, setImportSession] = useState<ImportSession | null>(null);
  const [confirmation, setConfirmation] = useState<ConfirmationRequest | null>(null);
  const [toast, setToast] = useState<ToastState | null>(null);

  const disabled = actionRunning || connectionError !== null;
  const config = currentSnapshot?.config ?? null;
  const selectedFolder =
    config?.folders.find((folder) => folder.id === folderFilter) ?? null;

  /** Marks the page busy, runs the operation, then re-reads the snapshot.
   *  Resolves true when both succeeded; a failure becomes actionError. */
  const runAction = useCallback(
    async (operation: Operation): Promise<boolean> => {
      setActionRunning(true);
      setActionError(null);
      try {
        await operation();
        await refreshSnapshot();
        return true;
      } catch (failure) {
        setActionError(errorText(failure));
        return false;
      } finally {
        setActionRunning(false);
      }
    },
    [refreshSnapshot],
  );

  const showToast = useCallback((message: string, severity?: ToastSeverity) => {
    setToast({ message, severity });
  }, []);

  const requestConfirmation = useCallback((request: ConfirmationRequest | null) => {
    setConfirmation(request);
  }, []);

  const openRuleEditor = useCallback(
    (rule?: Rule) => {
      if (!currentSnapshot || currentSnapshot.config.folders.length === 0) return;
      const folders = currentSnapshot.config.folders;
      const folderId =
        folderFilter !== null ? folderFilter : folders[0].id;
      const start = rule ? deepCopy(rule) : newRuleDraft?.(folderId);
      if (!start) return;
      setActionError(null);
      setEditorSession({
        rule: start,
        config: deepCopy(currentSnapshot.config),
        generation: currentSnapshot.generation,
      });
    },
    [currentSnapshot, folderFilter, newRuleDraft],
  );

  const openFolderDialog = useCallback(
    (folder?: Folder) => {
      if (!currentSnapshot) return;
      setActionError(null);
      setFolderSession({
        folder: folder
          ? deepCopy(folder)
          : { id: randomUuid(), name: "", path: "", recursive: false },
        config: deepCopy(currentSnapshot.config),
        generation: currentSnapshot.generation,
        existing: folder !== undefined,
      });
    },
    [currentSnapshot],
  );

  const previewRule = useCallback(
    (rule: Rule) =>
      runAction(async () => {
        setCurrentPreview(await engineApi.preview(rule));
      }),
    [runAction],
  );

  const closePreview = useCallback(async () => {
    const preview = currentPreview;
    if (!preview) return false;
    return runAction(async () => {
      await engineApi.discardPreview(preview.token);
      setCurrentPreview(null);
    });
  }, [currentPreview, runAction]);

  const runCurrentPreview = useCallback(async () => {
    const preview = currentPreview;
    if (!preview) return false;
    return runAction(async () => {
      const summary = await engineApi.run(preview.token);
      setCurrentPreview(null);
      setEditorSession(null);
      setView("activity");
      const toastState = runSummaryToast(summary);
      showToast(toastState.message, toastState.severity);
    });
  }, [currentPreview, runAction, showToast]);

  const saveEditedRule = useCallback(
    async (rule: Rule) => {
      const session = editorSession;
      if (!session) return false;
      return runAction(async () => {
        const rules = session.config.rules.some((existing) => existing.id === rule.id)
          ? session.config.rules.map((existing) => (existing.id === rule.id ? rule : existing))
          : [...session.config.rules, rule];
        await engineApi.save({ ...session.config, rules }, session.generation);
        setEditorSession(null);
        showToast(TOASTS.ruleSaved, "success");
      });
    },
    [editorSession, runAction, showToast],
  );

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
        setView("rules");
        showToast(TOASTS.folderSaved, "success");
      });
    },
    [folderSession, runAction, showToast],
  );

  const exportRules = useCallback(
    () =>
      runAction(async () => {
        const path = await pickExportPath();
        if (path === null || path === undefined) return;
        await engineApi.export(path);
        showToast(TOASTS.exported, "success");
      }),
    [runAction, showToast],
  );

  const importRules = useCallback(() => {
    const generation = currentSnapshot?.generation;
    return runAction(async () => {
      const path = await pickImportFile();
      if (path === null || path === undefined || generation === undefined) return;
      const bundle = await engineApi.readImport(path);
      setImportSession({ bundle, generation });
    });
  }, [currentSnapshot, runAction]);

  const applyImport = useCallback(
    async (bundle: RuleBundle, replace: boolean) => {
      const session = importSession;
      if (!session) return false;
      return runAction(async () => {
        await engineApi.import(bundle, replace, session.generation);
        setImportSession(null);
        setFolderFilter(null);
        setView("rules");
        showToast(TOASTS.imported, "success");
      });
    },
    [importSession, runAction, showToast],
  );

  /** Pause and resume: the current configuration with `paused` inverted. */
  const togglePaused = useCallback(() => {
    if (!currentSnapshot) return Promise.resolve(false);
    const { config: current, generation } = currentSnapshot;
    return runAction(() => engineApi.save({ ...current, paused: !current.paused }, generation));
  }, [currentSnapshot, runAction]);

  /** The settings view's theme field; unknown values are ignored. */
  const setThemePreference = useCallback(
    (value: string) => {
      if (!currentSnapshot || !THEME_CHOICES.includes(value as ThemePreference)) {
        return Promise.resolve(false);
      }
      const { config: current, generation } = currentSnapshot;
      return runAction(() =>
        engineApi.save({ ...current, theme: value as ThemePreference }, generation),
      );
    },
    [currentSnapshot, runAction],
  );

  const chooseView = useCallback((next: WorkspaceView) => setView(next), []);

  /** The sidebar's "All rules" entry. */
  const showAllRules = useCallback(() => {
    setView("rules");
    setFolderFilter(null);
    setSearch("");
  }, []);

  /** A sidebar folder entry. */
  const showFolder = useCallback((folderId: string) => {
    setView("rules");
    setFolderFilter(folderId);
    setSearch("");
  }, []);

  const clearActionError = useCallback(() => setActionError(null), []);
  const closeToast = useCallback(() => setToast(null), []);

  const anyDialogOpen =
    editorSession !== null ||
    folderSession !== null ||
    currentPreview !== null ||
    importSession !== null;

  return useMemo(
    () => ({
      currentSnapshot: currentSnapshot as Snapshot | null,
      connectionError,
      pollFailed,
      actionError,
      actionRunning,
      disabled,
      view,
      folderFilter,
      selectedFolder,
      search,
      editorSession,
      folderSession,
      currentPreview,
      importSession,
      confirmation,
      toast,
      anyDialogOpen,
      refreshSnapshot,
      runAction,
      showToast,
      requestConfirmation,
      openRuleEditor,
      openFolderDialog,
      previewRule,
      closePreview,
      runCurrentPreview,
      saveEditedRule,
      saveFolder,
      exportRules,
      importRules,
      applyImport,
      togglePaused,
      setThemePreference,
      chooseView,
      showAllRules,
      showFolder,
      setSearch,
      setFolderFilter,
      setEditorSession,
      setFolderSession,
      setImportSession,
      clearActionError,
      closeToast,
    }),
    [
      currentSnapshot,
      connectionError,
      pollFailed,
      actionError,
      actionRunning,
      disabled,
      view,
      folderFilter,
      selectedFolder,
      search,
      editorSession,
      folderSession,
      currentPreview,
      importSession,
      confirmation,
      toast,
      anyDialogOpen,
      refreshSnapshot,
      runAction,
      showToast,
      requestConfirmation,
      openRuleEditor,
      openFolderDialog,
      previewRule,
      closePreview,
      runCurrentPreview,
      saveEditedRule,
      saveFolder,
      exportRules,
      importRules,
      applyImport,
      togglePaused,
      setThemePreference,
      chooseView,
      showAllRules,
      showFolder,
    ],
  );
}

export type Workspace = ReturnType<typeof useWorkspace>;
