// The rule editor's session: a copy of the rule and of the whole
// configuration with its generation, taken when the editor opens, and the
// save of the edited rule into that configuration under that generation.

import { useCallback, useState } from "react";
import { engineApi } from "../../api/engineApi";
import type { Config, Rule } from "../../api/types";
import type { Workspace } from "../../shared/workspace";
import { newRuleDraft } from "./ruleDraft";

export const RULE_SAVED_TEXT = "Rule saved, disabled for review. Preview it before enabling.";

export interface EditorSession {
  rule: Rule;
  config: Config;
  generation: number;
}

export function useRuleEditor({ snapshot, runAction, clearActionError, showToast, navigation }: Workspace) {
  const [editorSession, setEditorSession] = useState<EditorSession | null>(null);
  const { folderFilter } = navigation;

  /** Opens the editor on a copy of the rule, or on a new rule of the filtered
   *  folder (the first folder without a filter); needs at least one folder. */
  const openRuleEditor = useCallback(
    (rule?: Rule) => {
      if (!snapshot || snapshot.config.folders.length === 0) return;
      const folderId = folderFilter ?? snapshot.config.folders[0].id;
      clearActionError();
      setEditorSession({
        rule: rule ? structuredClone(rule) : newRuleDraft(folderId),
        config: structuredClone(snapshot.config),
        generation: snapshot.generation,
      });
    },
    [snapshot, folderFilter, clearActionError],
  );

  /** The rule replaces the session configuration's rule of the same id, or
   *  is appended; saved with the session's generation. */
  const saveEditedRule = useCallback(
    async (rule: Rule) => {
      const session = editorSession;
      if (!session) return false;
      return runAction(async () => {
        const rules = session.config.rules.some((existing) => existing.id === rule.id)
          ? session.config.rules.map((existing) => (existing.id === rule.id ? rule : existing))
          : [...session.config.rules, rule];
        await engineApi.save({ ...session.config, rules }, session.generation);
        setEditorSession(null);
        showToast(RULE_SAVED_TEXT, "success");
      });
    },
    [editorSession, runAction, showToast],
  );

  const closeRuleEditor = useCallback(() => setEditorSession(null), []);

  return { editorSession, openRuleEditor, saveEditedRule, closeRuleEditor };
}
