// The one-line summaries of conditions and actions shown on rule cards, and
// the search over them that picks the visible rules.

import { BYTES_PER_MIB, baseName } from "../../api/format";
import type { Action, Condition, Rule, TextOperator } from "../../api/types";

/** How a name condition's operator reads in a summary. */
export const NAME_OPERATOR_PHRASES: Record<TextOperator, string> = {
  is: "is",
  contains: "contains",
  startsWith: "starts with",
  endsWith: "ends with",
  matches: "matches regex",
};

/** The shortest decimal text that reads back as the same number
 *  (10, 1.5, 9.5367431640625e-7, 1e+21). */
export function numberText(value: number): string {
  return String(value);
}

export function describeCondition(condition: Condition): string {
  switch (condition.field) {
    case "extension":
      return `Extension: ${condition.value}`;
    case "name": {
      const phrase = NAME_OPERATOR_PHRASES[condition.operator] ?? condition.operator;
      return `Name ${phrase} "${condition.value}"`;
    }
    case "size": {
      const sign = condition.operator === "greaterThan" ? ">" : "<";
      return `Size ${sign} ${numberText(condition.value / BYTES_PER_MIB)} MiB`;
    }
    case "modifiedAge": {
      const word = condition.operator === "greaterThan" ? "over" : "within";
      return `Modified ${word} ${numberText(condition.value)} days ago`;
    }
  }
}

export function describeAction(action: Action): string {
  switch (action.kind) {
    case "move":
      return `Move to ${baseName(action.destination)}`;
    case "copy":
      return `Copy to ${baseName(action.destination)}`;
    case "rename":
      return `Rename to ${action.template}`;
    case "trash":
      return "Send to Trash / Recycle Bin";
  }
}

/** The text the search looks in: name, condition and action summaries. */
export function ruleSearchText(rule: Rule): string {
  return [
    rule.name,
    ...rule.conditions.map(describeCondition),
    ...rule.actions.map(describeAction),
  ].join(" ");
}

/** The rules of the folder filter (all when null) whose search text holds
 *  the search, both lowercased; configuration order is kept. */
export function visibleRules(rules: Rule[], folderFilter: string | null, search: string): Rule[] {
  const needle = search.toLowerCase();
  return rules.filter(
    (rule) =>
      (folderFilter === null || rule.folderId === folderFilter) &&
      ruleSearchText(rule).toLowerCase().includes(needle),
  );
}
