import type { Condition, Config, Rule } from "../../src/api/types";
import {
  withRuleDuplicated,
  withRuleEnabledToggled,
  withRuleMoved,
  withoutFolder,
  withoutRule,
} from "../../src/features/rules/configEdits";
import {
  describeAction,
  describeCondition,
  ruleSearchText,
  visibleRules,
} from "../../src/features/rules/ruleSummary";
import { stopWatchingText } from "../../src/features/rules/useRuleOperations";

describe("describeCondition", () => {
  it.each<[Condition, string]>([
    [{ field: "extension", value: "pdf, jpg" }, "Extension: pdf, jpg"],
    [{ field: "name", operator: "is", value: "a", caseSensitive: true }, 'Name is "a"'],
    [{ field: "name", operator: "contains", value: " inv ", caseSensitive: false }, 'Name contains " inv "'],
    [{ field: "name", operator: "startsWith", value: "IMG_", caseSensitive: false }, 'Name starts with "IMG_"'],
    [{ field: "name", operator: "endsWith", value: "-final", caseSensitive: false }, 'Name ends with "-final"'],
    [{ field: "name", operator: "matches", value: "^a.*$", caseSensitive: false }, 'Name matches regex "^a.*$"'],
    [{ field: "size", operator: "greaterThan", value: 10485760 }, "Size > 10 MiB"],
    [{ field: "size", operator: "lessThan", value: 1572864 }, "Size < 1.5 MiB"],
    [{ field: "size", operator: "greaterThan", value: 1 }, "Size > 9.5367431640625e-7 MiB"],
    [{ field: "size", operator: "greaterThan", value: 1e21 * 1048576 }, "Size > 1e+21 MiB"],
    [{ field: "modifiedAge", operator: "greaterThan", value: 30 }, "Modified over 30 days ago"],
    [{ field: "modifiedAge", operator: "lessThan", value: 0.5 }, "Modified within 0.5 days ago"],
  ])("%j reads %s", (condition, text) => {
    expect(describeCondition(condition)).toBe(text);
  });
});

describe("describeAction", () => {
  it.each([
    [{ kind: "move", destination: "/home/ada/Paperwork/" }, "Move to Paperwork"],
    [{ kind: "move", destination: "" }, "Move to "],
    [{ kind: "copy", destination: "C:\\Backup\\Photos\\" }, "Copy to Photos"],
    [{ kind: "rename", template: "{name:snake}{ext}" }, "Rename to {name:snake}{ext}"],
    [{ kind: "trash" }, "Send to Trash / Recycle Bin"],
  ] as const)("%j reads %s", (action, text) => {
    expect(describeAction(action)).toBe(text);
  });
});

const FOLDER_A = "aaaaaaaa-0000-4000-8000-000000000001";
const FOLDER_B = "bbbbbbbb-0000-4000-8000-000000000002";

function rule(id: string, folderId: string, name: string, extra: Partial<Rule> = {}): Rule {
  return {
    id,
    folderId,
    name,
    enabled: true,
    matchMode: "all",
    conditions: [{ field: "extension", value: "pdf" }],
    actions: [{ kind: "move", destination: "/home/ada/Paperwork" }],
    collision: "skip",
    ...extra,
  };
}

function config(rules: Rule[]): Config {
  return {
    schemaVersion: 1,
    folders: [
      { id: FOLDER_A, name: "A", path: "/a", recursive: false },
      { id: FOLDER_B, name: "B", path: "/b", recursive: false },
    ],
    rules,
    paused: false,
    theme: "system",
  };
}

describe("the search over rules", () => {
  const rules = [
    rule("r1", FOLDER_A, "Invoices"),
    rule("r2", FOLDER_B, "Photos", {
      conditions: [{ field: "name", operator: "startsWith", value: "IMG", caseSensitive: false }],
      actions: [{ kind: "copy", destination: "/backup/Photos" }],
    }),
    rule("r3", FOLDER_A, "Invoices copy", { actions: [{ kind: "trash" }] }),
  ];

  it("searches the name, then the condition and action summaries joined by blanks", () => {
    expect(ruleSearchText(rules[1])).toBe('Photos Name starts with "IMG" Copy to Photos');
  });

  it.each([
    ["", null, ["r1", "r2", "r3"]],
    ["PDF", null, ["r1", "r3"]],
    ["copy", null, ["r2", "r3"]],
    ["copy", FOLDER_A, ["r3"]],
    ["", FOLDER_B, ["r2"]],
    [" invoices", null, []],
    ["TRASH / recycle", null, ["r3"]],
  ])("search %j with filter %s keeps %j in order", (search, filter, ids) => {
    expect(visibleRules(rules, filter, search).map((r) => r.id)).toEqual(ids);
  });
});

describe("quick changes to the configuration", () => {
  const rules = [rule("r1", FOLDER_B, "B1"), rule("r2", FOLDER_A, "A1"), rule("r3", FOLDER_A, "A2")];

  it("moves a rule within the whole list, past rules of other folders", () => {
    expect(withRuleMoved(config(rules), "r2", -1)!.rules.map((r) => r.id)).toEqual(["r2", "r1", "r3"]);
    expect(withRuleMoved(config(rules), "r2", 1)!.rules.map((r) => r.id)).toEqual(["r1", "r3", "r2"]);
    expect(withRuleMoved(config(rules), "r1", -1)).toBeNull();
    expect(withRuleMoved(config(rules), "r3", 1)).toBeNull();
  });

  it("appends a disabled deep copy named with \" copy\" at the end of the whole list", () => {
    const next = withRuleDuplicated(config(rules), rules[1], "new-id");
    expect(next.rules.map((r) => r.id)).toEqual(["r1", "r2", "r3", "new-id"]);
    expect(next.rules[3]).toEqual({ ...rules[1], id: "new-id", name: "A1 copy", enabled: false });
    expect(next.rules[3].conditions).not.toBe(rules[1].conditions);
  });

  it("toggles one rule, removes one rule, and removes a folder with its rules", () => {
    expect(withRuleEnabledToggled(config(rules), "r2").rules.map((r) => r.enabled)).toEqual([true, false, true]);
    expect(withoutRule(config(rules), "r2").rules.map((r) => r.id)).toEqual(["r1", "r3"]);
    const without = withoutFolder(config(rules), FOLDER_A);
    expect(without.folders.map((f) => f.id)).toEqual([FOLDER_B]);
    expect(without.rules.map((r) => r.id)).toEqual(["r1"]);
  });

  it.each([
    [0, "This removes the watched-folder entry and its 0 rules. The actual folder and every file inside it stay untouched."],
    [1, "This removes the watched-folder entry and its 1 rule. The actual folder and every file inside it stay untouched."],
    [2, "This removes the watched-folder entry and its 2 rules. The actual folder and every file inside it stay untouched."],
  ])("speaks of %i rules when a folder stops being watched", (count, text) => {
    expect(stopWatchingText(count)).toBe(text);
  });
});
