import type { PlannedStep, PreviewEntry } from "../../src/api/types";
import {
  entryChip,
  isRunnable,
  omittedText,
  plannedChangesText,
  runButtonLabel,
  runnableCount,
  sendsToTrash,
  stepLine,
} from "../../src/features/preview/previewModel";

const move: PlannedStep = { kind: "move", source: "/d/a.pdf", destination: "/p/a.pdf", noOp: false };
const noOp: PlannedStep = { kind: "rename", source: "/d/a.pdf", destination: "/d/a.pdf", noOp: true };
const trash: PlannedStep = { kind: "trash", source: "/d/a.pdf", destination: null, noOp: false };

function entry(changes: Partial<PreviewEntry>): PreviewEntry {
  return {
    source: "/d/a.pdf",
    bytes: 1536,
    steps: [move],
    blocked: null,
    previouslyProcessed: false,
    resuming: false,
    ...changes,
  };
}

describe("runnable entries and the trash flag", () => {
  it.each<[string, Partial<PreviewEntry>, boolean, string, "warning" | "default"]>([
    ["a planned move", {}, true, "1.5 KiB", "default"],
    ["an empty blocked text", { blocked: "" }, true, "1.5 KiB", "default"],
    ["a blocked entry", { blocked: "Destination exists." }, false, "Blocked", "warning"],
    ["blocked and handled before", { blocked: "Destination exists.", previouslyProcessed: true }, false, "Already handled", "default"],
    ["handled before", { previouslyProcessed: true }, false, "Already handled", "default"],
    ["only no-op steps", { steps: [noOp] }, false, "No change", "default"],
    ["no steps", { steps: [] }, false, "No change", "default"],
    ["resuming with only no-op steps", { steps: [noOp], resuming: true }, true, "No change", "default"],
  ])("%s: runnable %s, chip %s", (_case, changes, runnable, label, color) => {
    expect(isRunnable(entry(changes))).toBe(runnable);
    expect(entryChip(entry(changes))).toEqual({ label, color });
  });

  it.each<[string, PreviewEntry[], number, boolean]>([
    ["no entries", [], 0, false],
    ["one move", [entry({})], 1, false],
    ["a runnable trash", [entry({}), entry({ steps: [trash] })], 2, true],
    ["a no-op trash in a runnable entry", [entry({ steps: [move, { ...trash, noOp: true }] })], 1, true],
    ["a trash in a blocked entry", [entry({}), entry({ steps: [trash], blocked: "No." })], 1, false],
    ["a trash in a handled entry", [entry({ steps: [trash], previouslyProcessed: true })], 0, false],
  ])("%s: %i runnable, trash %s", (_case, entries, count, flag) => {
    expect(runnableCount(entries)).toBe(count);
    expect(sendsToTrash(entries)).toBe(flag);
  });
});

describe("preview texts", () => {
  it.each([
    [0, "Nothing has changed. 0 files have planned changes.", "Run 0 planned changes"],
    [1, "Nothing has changed. 1 file has planned changes.", "Run 1 planned change"],
    [12, "Nothing has changed. 12 files have planned changes.", "Run 12 planned changes"],
  ])("%i runnable entries", (count, start, label) => {
    expect(plannedChangesText(count)).toBe(
      `${start} Approval expires after five minutes; changed files or targets will be refused.`,
    );
    expect(runButtonLabel(count)).toBe(label);
  });

  it("numbers the step lines", () => {
    expect(stepLine(move, 0)).toBe("1. Move to /p/a.pdf");
    expect(stepLine({ ...move, kind: "copy" }, 1)).toBe("2. Copy to /p/a.pdf");
    expect(stepLine({ ...move, kind: "rename", destination: "/d/b.pdf" }, 2)).toBe("3. Rename to /d/b.pdf");
    expect(stepLine(noOp, 3)).toBe("4. No change");
    expect(stepLine(trash, 4)).toBe("5. Send to OS Trash / Recycle Bin");
    expect(omittedText(3)).toBe(
      "3 additional blocked or unchanged files are omitted. They do not prevent running the planned changes. Resolve conflicts and preview again to reconsider them.",
    );
  });
});
