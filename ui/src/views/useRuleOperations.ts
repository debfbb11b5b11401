// The rules view's quick changes as workspace closures: each builds on the
// snapshot current at the click and saves with that snapshot's generation.

import { useCallback } from "react";
import { engineApi } from "../api/engineApi";
import { randomUuid } from "../api/uuid";
import type { Folder, Rule, Snapshot } from "../api/types";
import type { ConfirmationRequest, Operation } from "../app/useWorkspace";
import {
  countText,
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

export interface RuleOperationsInput {
  currentSnapshot: Snapshot | null;
  runAction: (operation: Operation) => Promise<boolean>;
  requestConfirmation: (request: ConfirmationRequest | null) => void;
  setFolderFilter: (folderId: string | null) => void;
}

export function useRuleOperations({
  currentSnapshot,
  runAction,
  requestConfirmation,
  setFolderFilter,
}: RuleOperationsInput) {
  const toggleRuleEnabled = useCallback(
    (rule: Rule) => {
      if (!currentSnapshot) return;
      const { config, generation } = currentSnapshot;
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
    [currentSnapshot, runAction, requestConfirmation],
  );

  const moveRule = useCallback(
    (rule: Rule, step: number) => {
      if (!currentSnapshot) return;
      const next = withRuleMoved(currentSnapshot.config, rule.id, step);
      if (next === null) return;
      const { generation } = currentSnapshot;
      void runAction(() => engineApi.save(next, generation));
    },
    [currentSnapshot, runAction],
  );

  const duplicateRule = useCallback(
    (rule: Rule) => {
      if (!currentSnapshot) return;
      const next = withRuleDuplicated(currentSnapshot.config, rule, randomUuid());
      const { generation } = currentSnapshot;
      void runAction(() => engineApi.save(next, generation));
    },
    [currentSnapshot, runAction],
  );

  const confirmRemoveRule = useCallback(
    (rule: Rule) => {
      if (!currentSnapshot) return;
      const next = withoutRule(currentSnapshot.config, rule.id);
      const { generation } = currentSnapshot;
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
    [currentSnapshot, requestConfirmation],
  );

  const confirmStopWatching = useCallback(
    (folder: Folder) => {
      if (!currentSnapshot) return;
      const { config, generation } = currentSnapshot;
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
    [currentSnapshot, requestConfirmation, setFolderFilter],
  );

  return { toggleRuleEnabled, moveRule, duplicateRule, confirmRemoveRule, confirmStopWatching };
}

export type RuleOperations = ReturnType<typeof useRuleOperations>;
