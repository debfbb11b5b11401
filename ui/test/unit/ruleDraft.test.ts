import type { Rule } from "../../src/api/types";
import {
  ageEntryText,
  ageFromEntry,
  canAddAction,
  defaultAction,
  defaultCondition,
  newRuleDraft,
  sizeEntryText,
  sizeFromEntry,
  validateRuleDraft,
} from "../../src/features/rules/ruleDraft";

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

function draft(changes: Partial<Rule>): Rule {
  return {
    ...newRuleDraft("folder-1"),
    name: "Invoices",
    actions: [{ kind: "move", destination: "/home/ada/Paperwork" }],
    ...changes,
  };
}

describe("newRuleDraft", () => {
  it("starts with one pdf extension condition, one empty move and skip", () => {
    const rule = newRuleDraft("folder-1");
    expect(rule.id).toMatch(UUID_V4);
    expect(newRuleDraft("folder-1").id).not.toBe(rule.id);
    expect(rule).toEqual({
      id: rule.id,
      folderId: "folder-1",
      name: "",
      enabled: false,
      matchMode: "all",
      conditions: [{ field: "extension", value: "pdf" }],
      actions: [{ kind: "move", destination: "" }],
      collision: "skip",
    });
  });

  it("has the defaults of each condition and action", () => {
    expect(defaultCondition("name")).toEqual({ field: "name", operator: "contains", value: "", caseSensitive: false });
    expect(defaultCondition("size")).toEqual({ field: "size", operator: "greaterThan", value: 10485760 });
    expect(defaultCondition("modifiedAge")).toEqual({ field: "modifiedAge", operator: "greaterThan", value: 30 });
    expect(defaultAction("copy")).toEqual({ kind: "copy", destination: "" });
    expect(defaultAction("rename")).toEqual({ kind: "rename", template: "{name:snake}{ext}" });
    expect(defaultAction("trash")).toEqual({ kind: "trash" });
  });
});

describe("validateRuleDraft", () => {
  const twentyOne = Array.from({ length: 21 }, () => defaultCondition("extension"));
  const nine = Array.from({ length: 9 }, () => defaultAction("rename"));
  it.each<[string, Partial<Rule>, string | null]>([
    ["a complete draft", {}, null],
    ["a name of blanks", { name: " \t ", folderId: "" }, "Give this rule a name."],
    ["no folder", { folderId: "", conditions: [] }, "Choose a watched folder."],
    ["no condition", { conditions: [], actions: [] }, "Add between 1 and 20 conditions."],
    ["21 conditions", { conditions: twentyOne }, "Add between 1 and 20 conditions."],
    ["a blank name text", { conditions: [{ field: "name", operator: "is", value: "  ", caseSensitive: false }], actions: [] }, "Fill in every condition."],
    ["a blank extension list", { conditions: [{ field: "extension", value: "" }] }, "Fill in every condition."],
    ["an empty size", { conditions: [{ field: "size", operator: "greaterThan", value: Number.NaN }], actions: [] }, "Size and age must be valid, non-negative numbers."],
    ["a negative age", { conditions: [{ field: "modifiedAge", operator: "lessThan", value: -1 }] }, "Size and age must be valid, non-negative numbers."],
    ["an infinite size", { conditions: [{ field: "size", operator: "lessThan", value: Infinity }] }, "Size and age must be valid, non-negative numbers."],
    ["no action", { actions: [] }, "Add between 1 and 8 actions."],
    ["nine actions", { actions: nine }, "Add between 1 and 8 actions."],
    ["a move without destination", { actions: [{ kind: "move", destination: " " }, { kind: "rename", template: "" }] }, "Choose a destination for every move or copy action."],
    ["a copy without destination", { actions: [{ kind: "copy", destination: "" }] }, "Choose a destination for every move or copy action."],
    ["a blank template", { actions: [{ kind: "rename", template: " " }, { kind: "move", destination: "" }] }, "Enter a rename template."],
    ["trash then an empty move", { actions: [{ kind: "trash" }, { kind: "move", destination: "" }] }, "Trash must be the final action."],
    ["trash last", { actions: [{ kind: "rename", template: "{name}{ext}" }, { kind: "trash" }] }, null],
    ["a name with leading blanks", { name: "  Invoices", conditions: [{ field: "name", operator: "is", value: " a", caseSensitive: false }] }, null],
  ])("%s gives %j", (_case, changes, message) => {
    expect(validateRuleDraft(draft(changes))).toBe(message);
  });
});

describe("size and age entry", () => {
  it.each([
    ["1.5", 1572864],
    ["10", 10485760],
    ["0.0000001", 0],
    ["0.0000005", 1],
    ["-1", -1048576],
    ["", Number.NaN],
  ])("%j MiB stores %d bytes", (entry, bytes) => {
    expect(sizeFromEntry(entry)).toBe(bytes);
  });

  it.each([
    [1572864, "1.5"],
    [10485760, "10"],
    [1, "9.5367431640625e-7"],
    [Number.NaN, ""],
  ])("%d bytes show as %j", (bytes, entry) => {
    expect(sizeEntryText(bytes)).toBe(entry);
  });

  it("stores ages unchanged, and empty as not-a-number", () => {
    expect(ageFromEntry("0.5")).toBe(0.5);
    expect(ageFromEntry("")).toBeNaN();
    expect(ageEntryText(0.5)).toBe("0.5");
    expect(ageEntryText(Number.NaN)).toBe("");
  });

  it("allows another action below 8 and not after a final trash", () => {
    expect(canAddAction(draft({}))).toBe(true);
    expect(canAddAction(draft({ actions: [{ kind: "trash" }] }))).toBe(false);
    expect(canAddAction(draft({ actions: Array.from({ length: 8 }, () => defaultAction("rename")) }))).toBe(false);
    expect(canAddAction(draft({ actions: [{ kind: "trash" }, { kind: "rename", template: "x" }] }))).toBe(true);
  });
});
