// The activity log's two maintenance commands, each asked for first: retry
// failed and skipped files, and clear the log.

import { useCallback } from "react";
import { engineApi } from "../../api/engineApi";
import type { Workspace } from "../../shared/workspace";

export const RETRY_TEXT =
  "Enabled rules will retry failed or skipped files and resume saved remaining actions. Completed actions will not be repeated. Interrupted actions with an uncertain outcome require manual inspection.";
export const CLEAR_TEXT =
  "Only the visible activity log is cleared. Files and duplicate-processing protection are preserved.";
export const RETRY_TOAST_TEXT = "Failed and skipped files can be reconsidered.";

export function useActivityCommands({ requestConfirmation, showToast }: Workspace) {
  const confirmRetry = useCallback(
    () =>
      requestConfirmation({
        title: "Retry failed and skipped files?",
        text: RETRY_TEXT,
        label: "Retry files",
        action: async () => {
          await engineApi.retryFailures();
          requestConfirmation(null);
          showToast(RETRY_TOAST_TEXT, "info");
        },
      }),
    [requestConfirmation, showToast],
  );

  const confirmClear = useCallback(
    () =>
      requestConfirmation({
        title: "Clear activity?",
        text: CLEAR_TEXT,
        label: "Clear activity",
        action: async () => {
          await engineApi.clearActivity();
          requestConfirmation(null);
        },
      }),
    [requestConfirmation],
  );

  return { confirmRetry, confirmClear };
}
