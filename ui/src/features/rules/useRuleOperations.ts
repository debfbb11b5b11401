// The rules view's quick changes: each builds on the snapshot current at the
// click and saves with that snapshot's generation.

import { useCallback } from "react";
import { engineApi } from "../../api/engineApi";
import { countText } from "../../api/format";
import { randomUuid } from "../../api/uuid";
import type { Folder, Rule } from "../../api/types";
import type { Workspace } from "../../shared/workspace";
import {
  folderRuleCount,
  withRuleDuplicated,
  withRuleEnabledToggled,
  withRuleMoved,
  withoutFolder,
  withoutRule,
} from "./configEdits";

export const ENABLE_RULE_TEXT =
  "This rule will process matching existing files as well as new arrivals after a stability check. Preview the rule first if you have not reviewed its effects.";
export const REMOVE_RULE_TEXT =
  "Only this rule definition is removed. No files or action history will be deleted.";

export function stopWatchingText(ruleCount: number): string {
  return `This removes the watched-folder entry and its ${countText(ruleCount, "rule")}. The actual folder and every file inside it stay untouched.`;
}

export function useRuleOperations({ snapshot, runAction, requestConfirmation, navigation }: Workspace) {
  const { setFolderFilter } = navigation;
  const toggleRuleEnabled = useCallback(
    (rule: Rule) => {
      if (!snapshot) return;
      const { config, generation } = snapshot;
      const current = config.rules.find((candidate) => candidate.id === rule.id) ?? rule;
      const next = withRuleEnabledToggled(config, rule.id);
      if (current.enabled) {
        void runAction(() => engineApi.save(next, generation));
        return;
      }
      requestConfirmation({
        title: `Enable "${rule.name}"?`,
        text: ENABLE_RULE_TEXT,
        label: "Enable rule",
        action: async () => {
          await engineApi.save(next, generation);
          requestConfirmation(null);
        },
      });
    },
    [snapshot, runAction, requestConfirmation],
  );

  const moveRule = useCallback(
    (rule: Rule, step: number) => {
      if (!snapshot) return;
      const next = withRuleMoved(snapshot.config, rule.id, step);
      if (next === null) return;
      const { generation } = snapshot;
      void runAction(() => engineApi.save(next, generation));
    },
    [snapshot, runAction],
  );

  const duplicateRule = useCallback(
    (rule: Rule) => {
      if (!snapshot) return;
      const next = withRuleDuplicated(snapshot.config, rule, randomUuid());
      const { generation } = snapshot;
      void runAction(() => engineApi.save(next, generation));
    },
    [snapshot, runAction],
  );

  const confirmRemoveRule = useCallback(
    (rule: Rule) => {
      if (!snapshot) return;
      const next = withoutRule(snapshot.config, rule.id);
      const { generation } = snapshot;
      requestConfirmation({
        title: `Remove "${rule.name}"?`,
        text: REMOVE_RULE_TEXT,
        label: "Remove rule",
        dangerous: true,
        action: async () => {
          await engineApi.save(next, generation);
          requestConfirmation(null);
        },
      });
    },
    [snapshot, requestConfirmation],
  );

  const confirmStopWatching = useCallback(
    (folder: Folder) => {
      if (!snapshot) return;
      const { config, generation } = snapshot;
      const next = withoutFolder(config, folder.id);
      requestConfirmation({
        title: `Stop watching "${folder.name}"?`,
        text: stopWatchingText(folderRuleCount(config, folder.id)),
        label: "Remove watched folder",
        dangerous: true,
        action: async () => {
          await engineApi.save(next, generation);
          setFolderFilter(null);
          requestConfirmation(null);
        },
      });
    },
    [snapshot, requestConfirmation, setFolderFilter],
  );

  return { toggleRuleEnabled, moveRule, duplicateRule, confirmRemoveRule, confirmStopWatching };
}

export type RuleOperations = ReturnType<typeof useRuleOperations>;
