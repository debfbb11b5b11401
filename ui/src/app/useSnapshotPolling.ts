// Reads the core's snapshot at mount and every 2,500 ms after, skipping a tick
// while the previous read is still waiting, and dropping replies that arrive
// after unmount.

import { useCallback, useEffect, useRef, useState } from "react";
import { engineApi } from "../api/engineApi";
import { errorText } from "../api/format";
import type { Snapshot } from "../api/types";

export const POLL_INTERVAL_MS = 2500;

export interface SnapshotPolling {
  currentSnapshot: Snapshot | null;
  connectionError: string | null;
  /** True once any poll has failed; the splash then shows its error. */
  pollFailed: boolean;
  /** Reads the snapshot now; a failure passes to the caller. */
  refreshSnapshot: () => Promise<Snapshot>;
}

export function useSnapshotPolling(): SnapshotPolling {
  const [currentSnapshot, setCurrentSnapshot] = useState<Snapshot | null>(null);
  const [connectionError, setConnectionError] = useState<string | null>(null);
  const [pollFailed, setPollFailed] = useState(false);
  const mounted = useRef(false);

  const store = useCallback((snapshot: Snapshot) => {
    setCurrentSnapshot(snapshot);
    setConnectionError(null);
  }, []);

  const refreshSnapshot = useCallback(async () => {
    const snapshot = await engineApi.snapshot();
    if (mounted.current) store(snapshot);
    return snapshot;
  }, [store]);

  useEffect(() => {
    mounted.current = true;
    let active = true;
    let inFlight = false;
    const poll = async () => {
      if (inFlight) return;
      inFlight = true;
      try {
        const snapshot = await engineApi.snapshot();
        if (active) store(snapshot);
      } catch (failure) {
        if (active) {
          setConnectionError(errorText(failure));
          setPollFailed(true);
        }
      } finally {
        inFlight = false;
      }
    };
    void poll();
    const timer = setInterval(() => void poll(), POLL_INTERVAL_MS);
    return () => {
      active = false;
      mounted.current = false;
      clearInterval(timer);
    };
  }, [store]);

  return { currentSnapshot, connectionError, pollFailed, refreshSnapshot };
}
