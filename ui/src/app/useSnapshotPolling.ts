// Reads the core's snapshot at mount and every 2,500 ms after, skipping a tick
// while the previous read is still waiting, and dropping replies that arrive
// after unmount. Reads only while the page is shown: the window's web view
// reports "hidden" while its window is hidden or was never shown (a start in
// the background), and the page then reads nothing until it is shown again,
// when it reads at once and goes on every 2,500 ms.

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
  // The text of the snapshot on screen: a reply that reads the same keeps
  // the object on screen, so nothing is drawn again for it.
  const shownText = useRef<string | null>(null);

  const store = useCallback((snapshot: Snapshot) => {
    const text = JSON.stringify(snapshot);
    if (text !== shownText.current) {
      shownText.current = text;
      setCurrentSnapshot(snapshot);
    }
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
    let timer: ReturnType<typeof setInterval> | null = null;
    const follow = () => {
      if (document.visibilityState === "hidden") {
        if (timer !== null) clearInterval(timer);
        timer = null;
      } else if (timer === null) {
        void poll();
        timer = setInterval(() => void poll(), POLL_INTERVAL_MS);
      }
    };
    follow();
    document.addEventListener("visibilitychange", follow);
    return () => {
      active = false;
      mounted.current = false;
      document.removeEventListener("visibilitychange", follow);
      if (timer !== null) clearInterval(timer);
    };
  }, [store]);

  return { currentSnapshot, connectionError, pollFailed, refreshSnapshot };
}
