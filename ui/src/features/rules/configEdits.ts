// The quick changes of the rules view, each a new configuration built from
// the one in the current snapshot. Positions are always those of the whole
// rule list, never of the rules on screen.

import type { Config, Rule } from "../../api/types";

export function withRuleEnabledToggled(config: Config, ruleId: string): Config {
  return {
    ...config,
    rules: config.rules.map((rule) =>
      rule.id === ruleId ? { ...rule, enabled: !rule.enabled } : rule,
    ),
  };
}

/** The rule exchanged with its neighbour `step` places away in the whole
 *  list, or null when that place is outside the list. */
export function withRuleMoved(config: Config, ruleId: string, step: number): Config | null {
  const index = config.rules.findIndex((rule) => rule.id === ruleId);
  const target = index + step;
  if (index < 0 || target < 0 || target >= config.rules.length) return null;
  const rules = [...config.rules];
  [rules[index], rules[target]] = [rules[target], rules[index]];
  return { ...config, rules };
}

/** A disabled deep copy named "{name} copy", appended to the whole list. */
export function withRuleDuplicated(config: Config, rule: Rule, newId: string): Config {
  const duplicate: Rule = {
    ...structuredClone(rule),
    id: newId,
    name: `${rule.name} copy`,
    enabled: false,
  };
  return { ...config, rules: [...config.rules, duplicate] };
}

export function withoutRule(config: Config, ruleId: string): Config {
  return { ...config, rules: config.rules.filter((rule) => rule.id !== ruleId) };
}

/** The configuration without the folder and without every rule of it. */
export function withoutFolder(config: Config, folderId: string): Config {
  return {
    ...config,
    folders: config.folders.filter((folder) => folder.id !== folderId),
    rules: config.rules.filter((rule) => rule.folderId !== folderId),
  };
}

export function folderRuleCount(config: Config, folderId: string): number {
  return config.rules.filter((rule) => rule.folderId === folderId).length;
}
