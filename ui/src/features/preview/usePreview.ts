// The preview on screen: what the core planned for a rule, kept under its
// token until it is run or discarded. A run shows the activity view and a
// toast with the run's three counts.

import { useCallback, useState } from "react";
import { engineApi } from "../../api/engineApi";
import type { Rule, RulePreview, RunSummary } from "../../api/types";
import type { ToastState, Workspace } from "../../shared/workspace";

export function runSummaryToast(summary: RunSummary): ToastState {
  return {
    message: `${summary.succeeded} completed, ${summary.skipped} skipped, ${summary.failed} failed. Review activity for details.`,
    severity: summary.failed !== 0 ? "warning" : "success",
  };
}

/** `afterRun` is called once a run has succeeded (the app closes the rule
 *  editor that opened the preview). */
export function usePreview({ runAction, showToast, navigation }: Workspace, afterRun: () => void) {
  const [currentPreview, setCurrentPreview] = useState<RulePreview | null>(null);
  const { chooseView } = navigation;

  /** Plans the rule, saved or an unsaved draft; the reply opens the dialog. */
  const previewRule = useCallback(
    (rule: Rule) =>
      runAction(async () => {
        setCurrentPreview(await engineApi.preview(rule));
      }),
    [runAction],
  );

  /** Discards the plan; a failed discard keeps the dialog open. */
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
      afterRun();
      chooseView("activity");
      const toast = runSummaryToast(summary);
      showToast(toast.message, toast.severity);
    });
  }, [currentPreview, runAction, afterRun, chooseView, showToast]);

  return { currentPreview, previewRule, closePreview, runCurrentPreview };
}
