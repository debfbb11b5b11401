// The rule editor's model: the defaults of a new rule, of each condition and
// action, the menus, the client-side check and the size and age entry.

import { BYTES_PER_MIB } from "../../api/format";
import { randomUuid } from "../../api/uuid";
import type {
  Action,
  CollisionPolicy,
  Condition,
  MatchMode,
  NumberOperator,
  Rule,
  TextOperator,
} from "../../api/types";
import { numberText } from "./ruleSummary";

export type ConditionField = Condition["field"];
export type ActionKind = Action["kind"];

export interface Choice<T extends string> {
  value: T;
  label: string;
}

export const NAME_OPERATOR_CHOICES: readonly Choice<TextOperator>[] = [
  { value: "is", label: "is exactly" },
  { value: "contains", label: "contains" },
  { value: "startsWith", label: "starts with" },
  { value: "endsWith", label: "ends with" },
  { value: "matches", label: "matches expression" },
];

export const PROPERTY_CHOICES: readonly Choice<ConditionField>[] = [
  { value: "extension", label: "Extension" },
  { value: "name", label: "Filename" },
  { value: "size", label: "File size" },
  { value: "modifiedAge", label: "Last modified" },
];

export const SIZE_OPERATOR_CHOICES: readonly Choice<NumberOperator>[] = [
  { value: "greaterThan", label: "Larger than" },
  { value: "lessThan", label: "Smaller than" },
];

export const AGE_OPERATOR_CHOICES: readonly Choice<NumberOperator>[] = [
  { value: "greaterThan", label: "Older than" },
  { value: "lessThan", label: "Newer than" },
];

export const MATCH_MODE_CHOICES: readonly Choice<MatchMode>[] = [
  { value: "all", label: "All conditions" },
  { value: "any", label: "Any condition" },
];

export const ACTION_CHOICES: readonly Choice<ActionKind>[] = [
  { value: "move", label: "Move file" },
  { value: "copy", label: "Copy file" },
  { value: "rename", label: "Rename file" },
  { value: "trash", label: "Send to Trash" },
];

export const COLLISION_CHOICES: readonly Choice<CollisionPolicy>[] = [
  { value: "skip", label: "Skip it and record the conflict" },
  { value: "keepBoth", label: "Keep both using a numbered filename" },
];

export const MAX_CONDITIONS = 20;
export const MAX_ACTIONS = 8;

/** The choice's value when `value` is one of the offered ones, else null. */
export function offered<T extends string>(choices: readonly Choice<T>[], value: string): T | null {
  return choices.find((choice) => choice.value === value)?.value ?? null;
}

export function defaultCondition(field: ConditionField): Condition {
  switch (field) {
    case "name":
      return { field, operator: "contains", value: "", caseSensitive: false };
    case "extension":
      return { field, value: "pdf" };
    case "size":
      return { field, operator: "greaterThan", value: 10 * BYTES_PER_MIB };
    case "modifiedAge":
      return { field, operator: "greaterThan", value: 30 };
  }
}

export function defaultAction(kind: ActionKind): Action {
  switch (kind) {
    case "move":
    case "copy":
      return { kind, destination: "" };
    case "rename":
      return { kind, template: "{name:snake}{ext}" };
    case "trash":
      return { kind };
  }
}

export function newRuleDraft(folderId: string): Rule {
  return {
    id: randomUuid(),
    folderId,
    name: "",
    enabled: false,
    matchMode: "all",
    conditions: [defaultCondition("extension")],
    actions: [defaultAction("move")],
    collision: "skip",
  };
}

export const RULE_DRAFT_MESSAGES = {
  name: "Give this rule a name.",
  folder: "Choose a watched folder.",
  conditionCount: "Add between 1 and 20 conditions.",
  conditionText: "Fill in every condition.",
  conditionNumber: "Size and age must be valid, non-negative numbers.",
  actionCount: "Add between 1 and 8 actions.",
  destination: "Choose a destination for every move or copy action.",
  template: "Enter a rename template.",
  trashLast: "Trash must be the final action.",
} as const;

function isBlank(text: string): boolean {
  return text.trim() === "";
}

function isValidAmount(value: unknown): boolean {
  return typeof value === "number" && Number.isFinite(value) && value >= 0;
}

/** The first gap in the draft, in the fixed order of the checks, or null. */
export function validateRuleDraft(rule: Rule): string | null {
  if (isBlank(rule.name)) return RULE_DRAFT_MESSAGES.name;
  if (rule.folderId === "") return RULE_DRAFT_MESSAGES.folder;
  if (rule.conditions.length < 1 || rule.conditions.length > MAX_CONDITIONS) {
    return RULE_DRAFT_MESSAGES.conditionCount;
  }
  for (const condition of rule.conditions) {
    if (condition.field === "name" || condition.field === "extension") {
      if (isBlank(condition.value)) return RULE_DRAFT_MESSAGES.conditionText;
    } else if (!isValidAmount(condition.value)) {
      return RULE_DRAFT_MESSAGES.conditionNumber;
    }
  }
  if (rule.actions.length < 1 || rule.actions.length > MAX_ACTIONS) {
    return RULE_DRAFT_MESSAGES.actionCount;
  }
  for (const [index, action] of rule.actions.entries()) {
    if ((action.kind === "move" || action.kind === "copy") && isBlank(action.destination)) {
      return RULE_DRAFT_MESSAGES.destination;
    }
    if (action.kind === "rename" && isBlank(action.template)) return RULE_DRAFT_MESSAGES.template;
    if (action.kind === "trash" && index !== rule.actions.length - 1) {
      return RULE_DRAFT_MESSAGES.trashLast;
    }
  }
  return null;
}

/** A number field's entry: empty (or not a number) is NaN. */
export function parseEntry(text: string): number {
  return text.trim() === "" ? Number.NaN : Number(text);
}

/** MiB typed in the size field to whole bytes, a half rounding up. */
export function sizeFromEntry(text: string): number {
  const mib = parseEntry(text);
  return Number.isNaN(mib) ? Number.NaN : Math.round(mib * BYTES_PER_MIB);
}

/** What the size field shows for stored bytes; empty when not a number. */
export function sizeEntryText(bytes: number): string {
  return Number.isFinite(bytes) ? numberText(bytes / BYTES_PER_MIB) : "";
}

/** Days typed in the age field, stored unchanged. */
export function ageFromEntry(text: string): number {
  return parseEntry(text);
}

export function ageEntryText(days: number): string {
  return Number.isFinite(days) ? numberText(days) : "";
}

/** "Add action" stays off at the limit and after a final trash action. */
export function canAddAction(rule: Rule): boolean {
  const last = rule.actions[rule.actions.length - 1];
  return rule.actions.length < MAX_ACTIONS && last?.kind !== "trash";
}
