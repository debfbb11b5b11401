// The page's command client and the native file pickers. Stateless: each call
// sends exactly one command and hands back its promise.

import { invokeCommand } from "./bridge";
import type {
  Config,
  Rule,
  RuleBundle,
  RulePreview,
  RunSummary,
  Snapshot,
} from "./types";

export const engineApi = {
  snapshot: () => invokeCommand<Snapshot>("get_snapshot", {}),
  save: (config: Config, generation: number) =>
    invokeCommand<null>("save_config", { config, generation }),
  preview: (rule: Rule) => invokeCommand<RulePreview>("preview_rule", { rule }),
  discardPreview: (token: string) => invokeCommand<null>("discard_preview", { token }),
  run: (token: string) => invokeCommand<RunSummary>("run_preview", { token }),
  export: (path: string) => invokeCommand<null>("export_rules", { path }),
  readImport: (path: string) => invokeCommand<RuleBundle>("read_import", { path }),
  import: (bundle: RuleBundle, replace: boolean, generation: number) =>
    invokeCommand<null>("import_rules", { bundle, replace, generation }),
  setStartup: (enabled: boolean) => invokeCommand<null>("set_startup", { enabled }),
  clearActivity: () => invokeCommand<null>("clear_activity", {}),
  retryFailures: () => invokeCommand<null>("retry_failures", {}),
};

export type EngineApi = typeof engineApi;

/** Options of the dialog service's open and save dialogs. */
export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory: boolean;
  multiple: boolean;
  title: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

type DialogReply = string | string[] | null;

const RULES_FILTER: DialogFilter = { name: "Tidyframe rules", extensions: ["json"] };

export function folderPickerOptions(defaultPath?: string): OpenDialogOptions {
  const options: OpenDialogOptions = {
    directory: true,
    multiple: false,
    title: "Choose a folder",
  };
  if (defaultPath !== undefined) options.defaultPath = defaultPath;
  return options;
}

export function importPickerOptions(): OpenDialogOptions {
  return {
    directory: false,
    multiple: false,
    title: "Import Tidyframe rules",
    filters: [{ ...RULES_FILTER, extensions: [...RULES_FILTER.extensions] }],
  };
}

/** The proposed export file name, from the UTC clock, e.g.
 *  tidyframe-rules-2026-03-05T14-07-09-123Z.json. */
export function exportFileName(now: Date): string {
  return `tidyframe-rules-${now.toISOString().replace(/[.:]/g, "-")}.json`;
}

export function exportPickerOptions(now: Date): SaveDialogOptions {
  return {
    title: "Export Tidyframe rules",
    filters: [{ ...RULES_FILTER, extensions: [...RULES_FILTER.extensions] }],
    defaultPath: exportFileName(now),
  };
}

function singlePath(reply: DialogReply, listText: string): string | null {
  if (Array.isArray(reply)) throw new Error(listText);
  return reply;
}

/** Opens the folder chooser; resolves with the chosen folder or null. */
export async function pickFolder(defaultPath?: string): Promise<string | null> {
  const reply = await invokeCommand<DialogReply>("plugin:dialog|open", {
    options: folderPickerOptions(defaultPath),
  });
  return singlePath(reply, "Choose one folder at a time.");
}

/** Opens the rule-export file chooser; resolves with the path or null. */
export async function pickImportFile(): Promise<string | null> {
  const reply = await invokeCommand<DialogReply>("plugin:dialog|open", {
    options: importPickerOptions(),
  });
  return singlePath(reply, "Choose one rule export at a time.");
}

/** Opens the save dialog for an export; resolves with the path or null. */
export async function pickExportPath(): Promise<string | null> {
  return invokeCommand<string | null>("plugin:dialog|save", {
    options: exportPickerOptions(new Date()),
  });
}
