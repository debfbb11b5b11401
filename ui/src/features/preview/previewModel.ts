// What the preview dialog derives from a preview: which entries will run,
// whether anything goes to the trash, and the texts of entries and steps.

import { formatBytes } from "../../api/format";
import type { PlannedStep, PreviewEntry } from "../../api/types";

/** A blocked text that is missing or empty means the entry is not blocked. */
export function isBlocked(entry: PreviewEntry): boolean {
  return typeof entry.blocked === "string" && entry.blocked !== "";
}

/** Not blocked, not handled before, and resuming or changing something. */
export function isRunnable(entry: PreviewEntry): boolean {
  return (
    !isBlocked(entry) &&
    !entry.previouslyProcessed &&
    (entry.resuming || entry.steps.some((step) => !step.noOp))
  );
}

export function runnableCount(entries: PreviewEntry[]): number {
  return entries.filter(isRunnable).length;
}

/** True when a runnable entry has a trash step, a no-op one included. */
export function sendsToTrash(entries: PreviewEntry[]): boolean {
  return entries.some((entry) => isRunnable(entry) && entry.steps.some((step) => step.kind === "trash"));
}

export function plannedChangesText(count: number): string {
  return `Nothing has changed. ${count} ${count === 1 ? "file has" : "files have"} planned changes. Approval expires after five minutes; changed files or targets will be refused.`;
}

export function runButtonLabel(count: number): string {
  return `Run ${count} planned ${count === 1 ? "change" : "changes"}`;
}

export function omittedText(count: number): string {
  return `${count} additional blocked or unchanged files are omitted. They do not prevent running the planned changes. Resolve conflicts and preview again to reconsider them.`;
}

export interface EntryChip {
  label: string;
  color: "warning" | "default";
}

export function entryChip(entry: PreviewEntry): EntryChip {
  const color = isBlocked(entry) && !entry.previouslyProcessed ? "warning" : "default";
  if (entry.previouslyProcessed) return { label: "Already handled", color };
  if (isBlocked(entry)) return { label: "Blocked", color };
  if (entry.steps.every((step) => step.noOp)) return { label: "No change", color };
  return { label: formatBytes(entry.bytes), color };
}

/** "1. Move to /dest/file.pdf", "2. No change", ... */
export function stepLine(step: PlannedStep, index: number): string {
  let text: string;
  if (step.noOp) text = "No change";
  else if (step.kind === "trash") text = "Send to OS Trash / Recycle Bin";
  else text = `${step.kind.charAt(0).toUpperCase()}${step.kind.slice(1)} to ${step.destination ?? ""}`;
  return `${index + 1}. ${text}`;
}
