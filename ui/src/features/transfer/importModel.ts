// The import dialog's model: the distinct action destinations of a bundle,
// the bundle re-pointed to the paths the user chose, and when it may go.

import type { RuleBundle } from "../../api/types";
import { countText } from "../../api/format";

/** Distinct move and copy destinations, in order of first appearance,
 *  compared as exact text. */
export function destinationList(bundle: RuleBundle): string[] {
  const seen: string[] = [];
  for (const rule of bundle.rules) {
    for (const action of rule.actions) {
      if ((action.kind === "move" || action.kind === "copy") && !seen.includes(action.destination)) {
        seen.push(action.destination);
      }
    }
  }
  return seen;
}

/** The bundle with the chosen folder paths and destinations, every rule
 *  disabled; every other key passes through unchanged. */
export function mappedBundle(
  bundle: RuleBundle,
  folderPaths: Record<string, string>,
  destinationPaths: Record<string, string>,
): RuleBundle {
  const copy = structuredClone(bundle);
  return {
    ...copy,
    folders: copy.folders.map((folder) => ({
      ...folder,
      path: Object.hasOwn(folderPaths, folder.id) ? folderPaths[folder.id] : folder.path,
    })),
    rules: copy.rules.map((rule) => ({
      ...rule,
      enabled: false,
      actions: rule.actions.map((action) =>
        (action.kind === "move" || action.kind === "copy") && Object.hasOwn(destinationPaths, action.destination)
          ? { ...action, destination: destinationPaths[action.destination] }
          : action,
      ),
    })),
  };
}

/** Every path text holds something other than white space. */
export function importReady(folderPaths: Record<string, string>, destinationPaths: Record<string, string>): boolean {
  return [...Object.values(folderPaths), ...Object.values(destinationPaths)].every((path) => path.trim() !== "");
}

export function bundleSummary(bundle: RuleBundle): string {
  return `${countText(bundle.rules.length, "rule")} across ${countText(bundle.folders.length, "folder")}. Review every path, especially when switching computers or operating systems.`;
}
