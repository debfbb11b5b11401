// The one wrapper every change of the page goes through: it marks the page
// busy, runs the change, re-reads the snapshot and keeps the failure's text.

import { useCallback, useState } from "react";
import { errorText } from "../api/format";
import type { Operation, RunAction } from "./workspace";

export interface ActionRunner {
  runAction: RunAction;
  actionRunning: boolean;
  /** The text of the last failed action, until the next one starts. */
  actionError: string | null;
  clearActionError: () => void;
}

/** `refreshSnapshot` re-reads the snapshot after each successful operation. */
export function useActionRunner(refreshSnapshot: () => Promise<unknown>): ActionRunner {
  const [actionRunning, setActionRunning] = useState(false);
  const [actionError, setActionError] = useState<string | null>(null);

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

  const clearActionError = useCallback(() => setActionError(null), []);

  return { runAction, actionRunning, actionError, clearActionError };
}
