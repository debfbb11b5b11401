// What the header's status chip says, in which colour, with which icon.

import type { ScanStatus } from "../api/types";

export type StatusChipColor = "warning" | "success" | "default";

export interface StatusChipModel {
  label: string;
  color: StatusChipColor;
  /** The pause symbol instead of the round dot. */
  pausedIcon: boolean;
}

export function statusChipModel(
  connectionError: string | null,
  status: ScanStatus | null | undefined,
): StatusChipModel {
  const state = status?.state ?? "";
  const hasIssue = (status?.issues.length ?? 0) > 0;
  let label: string;
  if (connectionError !== null) label = "Disconnected";
  else if (state === "error") label = "Engine stopped";
  else if (hasIssue) label = "Needs attention";
  else if (state === "paused") label = "Paused";
  else if (state === "working") label = "Filing";
  else if (state === "watching") label = "Watching";
  else label = "Ready";

  let color: StatusChipColor = "default";
  if (connectionError !== null || state === "error" || hasIssue) color = "warning";
  else if (state === "watching" || state === "working") color = "success";

  return { label, color, pausedIcon: state === "paused" };
}
