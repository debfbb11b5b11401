// The JSON records exchanged with the native core, as the page sees them.

export type ThemePreference = "light" | "dark" | "system";
export type TextOperator = "is" | "contains" | "startsWith" | "endsWith" | "matches";
export type NumberOperator = "greaterThan" | "lessThan";
export type MatchMode = "all" | "any";
export type CollisionPolicy = "skip" | "keepBoth";

export interface Folder {
  id: string;
  name: string;
  path: string;
  recursive: boolean;
}

export type Condition =
  | { field: "name"; operator: TextOperator; value: string; caseSensitive: boolean }
  | { field: "extension"; value: string }
  | { field: "size"; operator: NumberOperator; value: number }
  | { field: "modifiedAge"; operator: NumberOperator; value: number };

export type Action =
  | { kind: "move"; destination: string }
  | { kind: "copy"; destination: string }
  | { kind: "rename"; template: string }
  | { kind: "trash" };

export interface Rule {
  id: string;
  folderId: string;
  name: string;
  enabled: boolean;
  matchMode: MatchMode;
  conditions: Condition[];
  actions: Action[];
  collision: CollisionPolicy;
}

export interface Config {
  schemaVersion: number;
  folders: Folder[];
  rules: Rule[];
  paused: boolean;
  theme: ThemePreference;
}

/** The states the core reports. */
export type EngineState = "starting" | "working" | "paused" | "watching" | "idle" | "error";

export interface ScanStatus {
  /** One of `EngineState`, or a state this page does not know (shown as
   *  "Ready"). */
  state: string;
  lastScan: string | null;
  issues: string[];
  nativeWatches: number;
}

export interface ActivityEntry {
  id: number;
  timestamp: string;
  ruleName: string;
  source: string;
  /** "success", "error" or "skipped"; any other text shows as skipped. */
  outcome: string;
  message: string;
  destinations: string[];
}

export interface StartupState {
  enabled: boolean;
  available: boolean;
  message: string | null;
}

export interface Snapshot {
  config: Config;
  generation: number;
  status: ScanStatus;
  activity: ActivityEntry[];
  processedCount: number;
  profile: string;
  isolated: boolean;
  startup: StartupState;
}

export interface PlannedStep {
  kind: "rename" | "move" | "copy" | "trash";
  source: string;
  destination: string | null;
  noOp: boolean;
}

export interface PreviewEntry {
  source: string;
  bytes: number;
  steps: PlannedStep[];
  blocked: string | null;
  previouslyProcessed: boolean;
  resuming: boolean;
}

export interface RulePreview {
  token: string;
  ruleName: string;
  entries: PreviewEntry[];
  truncated: boolean;
  omittedEntries: number;
}

export interface RunSummary {
  succeeded: number;
  skipped: number;
  failed: number;
}

export interface RuleBundle {
  format: string;
  schemaVersion: number;
  exportedAt: string;
  folders: Folder[];
  rules: Rule[];
}
