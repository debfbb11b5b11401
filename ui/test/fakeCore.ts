// A stand-in for the native core, installed as the web view's "tidyframe"
// message handler. It keeps the configuration, generation, activity, open
// previews and startup state in memory and answers the twelve commands and
// the two pickers the way the desktop program does. Test code only: the unit
// tests import it, the browser tests inject it before the page loads.

import type {
  ActivityEntry,
  Config,
  Folder,
  PreviewEntry,
  Rule,
  RuleBundle,
  RulePreview,
  RunSummary,
  ScanStatus,
  Snapshot,
  StartupState,
} from "../src/api/types";

export const STALE_TEXT =
  "Configuration changed elsewhere. Refresh and review before saving or running.";
export const PREVIEW_GONE_TEXT = "Preview expired or was already used. Preview again.";
export const ISOLATED_STARTUP_TEXT =
  "Login startup is available in the packaged app's normal profile, not in development or isolated profiles.";
export const OFFLINE_TEXT = "Tidyframe is not running.";

export interface FakeCoreOptions {
  config?: Config;
  generation?: number;
  status?: ScanStatus;
  activity?: ActivityEntry[];
  processedCount?: number;
  profile?: string;
  isolated?: boolean;
  startupEnabled?: boolean;
  online?: boolean;
  /** Entries a preview of any rule plans. */
  previewEntries?: PreviewEntry[];
  /** Bundles that read_import finds, by path. */
  importFiles?: Record<string, RuleBundle>;
}

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
}

interface Pending {
  resolve: () => void;
}

function copy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

function uuid(): string {
  const bytes = new Uint8Array(16);
  for (let i = 0; i < 16; i += 1) bytes[i] = Math.floor(Math.random() * 256);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function emptyConfig(): Config {
  return { schemaVersion: 1, folders: [], rules: [], paused: false, theme: "system" };
}

export function sampleConfig(): Config {
  const downloads: Folder = {
    id: "5b0d2f6e-3c1a-4e8b-9f42-0a6d8c1e7b21",
    name: "Downloads",
    path: "/home/ada/Downloads",
    recursive: false,
  };
  const scans: Folder = {
    id: "9e4c7a12-6b3d-4f05-8a1e-2d9b6c3f4e58",
    name: "Scans",
    path: "/home/ada/Scans",
    recursive: true,
  };
  return {
    schemaVersion: 1,
    folders: [downloads, scans],
    rules: [
      {
        id: "1f3e5a7c-9b2d-4c6e-8a0f-3b5d7e9f1a2c",
        folderId: downloads.id,
        name: "Invoices to Paperwork",
        enabled: true,
        matchMode: "all",
        conditions: [{ field: "extension", value: "pdf" }],
        actions: [{ kind: "move", destination: "/home/ada/Paperwork" }],
        collision: "keepBoth",
      },
      {
        id: "7a9c1e3f-5b7d-4f0a-9c2e-4d6f8a0b2c4e",
        folderId: scans.id,
        name: "Old scans to trash",
        enabled: false,
        matchMode: "any",
        conditions: [{ field: "modifiedAge", operator: "greaterThan", value: 90 }],
        actions: [{ kind: "trash" }],
        collision: "skip",
      },
    ],
    paused: false,
    theme: "system",
  };
}

function sameRuleBesidesEnabled(a: Rule, b: Rule): boolean {
  return JSON.stringify({ ...a, enabled: false }) === JSON.stringify({ ...b, enabled: false });
}

function sameFolder(a: Folder | undefined, b: Folder | undefined): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

export class FakeCore {
  config: Config;
  generation: number;
  status: ScanStatus;
  activity: ActivityEntry[];
  processedCount: number;
  profile: string;
  isolated: boolean;
  startupEnabled: boolean;
  online: boolean;
  previewEntries: PreviewEntry[];
  importFiles: Record<string, RuleBundle>;
  /** Every call received, in order. */
  calls: FakeCall[] = [];
  /** Replies of the dialog service, taken in order; null when empty. */
  dialogReplies: Array<string | string[] | null> = [];
  /** When set, commands wait until release() before answering. */
  holding = false;
  private held: Pending[] = [];
  private failures = new Map<string, string[]>();
  private previews = new Map<string, { generation: number; entries: PreviewEntry[]; ruleName: string }>();
  private nextActivityId = 1;

  constructor(options: FakeCoreOptions = {}) {
    this.config = copy(options.config ?? emptyConfig());
    this.generation = options.generation ?? 0;
    this.status = copy(
      options.status ?? { state: "idle", lastScan: null, issues: [], nativeWatches: 0 },
    );
    this.activity = copy(options.activity ?? []);
    this.processedCount = options.processedCount ?? 0;
    this.profile = options.profile ?? "/home/ada/.local/share/com.brenlox.tidyframe";
    this.isolated = options.isolated ?? false;
    this.startupEnabled = options.startupEnabled ?? false;
    this.online = options.online ?? true;
    this.previewEntries = copy(options.previewEntries ?? []);
    this.importFiles = copy(options.importFiles ?? {});
    for (const entry of this.activity) this.nextActivityId = Math.max(this.nextActivityId, entry.id + 1);
  }

  /** The next call of `cmd` fails with `text`. */
  failNext(cmd: string, text: string): void {
    const queue = this.failures.get(cmd) ?? [];
    queue.push(text);
    this.failures.set(cmd, queue);
  }

  /** Answers every held call. */
  release(): void {
    const held = this.held;
    this.held = [];
    for (const pending of held) pending.resolve();
  }

  callsOf(cmd: string): FakeCall[] {
    return this.calls.filter((call) => call.cmd === cmd);
  }

  /** The handler the page calls: a JSON message in, the JSON reply out. */
  async postMessage(message: string): Promise<string> {
    const { cmd, args } = JSON.parse(message) as { cmd: string; args: Record<string, unknown> };
    this.calls.push({ cmd, args: copy(args ?? {}) });
    if (this.holding) await new Promise<void>((resolve) => this.held.push({ resolve }));
    if (!this.online) throw new Error(OFFLINE_TEXT);
    const failure = this.failures.get(cmd)?.shift();
    if (failure !== undefined) throw new Error(failure);
    return JSON.stringify(this.answer(cmd, args ?? {}) ?? null);
  }

  snapshot(): Snapshot {
    const startup: StartupState = this.isolated
      ? { enabled: false, available: false, message: ISOLATED_STARTUP_TEXT }
      : { enabled: this.startupEnabled, available: true, message: null };
    return copy({
      config: this.config,
      generation: this.generation,
      status: this.status,
      activity: this.activity.slice(0, 200),
      processedCount: this.processedCount,
      profile: this.profile,
      isolated: this.isolated,
      startup,
    });
  }

  /** Records an activity row, newest first, as the engine would. */
  record(entry: Omit<ActivityEntry, "id" | "timestamp"> & { timestamp?: string }): void {
    const row: ActivityEntry = {
      id: this.nextActivityId++,
      timestamp: entry.timestamp ?? new Date().toISOString().replace(/\.\d{3}Z$/, "Z"),
      ruleName: entry.ruleName,
      source: entry.source,
      outcome: entry.outcome,
      message: entry.message,
      destinations: [...entry.destinations],
    };
    this.activity.unshift(row);
    if (row.outcome === "success") this.processedCount += 1;
  }

  private store(config: Config): void {
    this.config = copy(config);
    this.generation += 1;
    this.previews.clear();
    // The engine's next pass publishes the state that fits the configuration.
    if (this.status.state !== "error") {
      const state = config.paused
        ? "paused"
        : config.rules.some((rule) => rule.enabled)
          ? "watching"
          : "idle";
      this.status = { ...this.status, state };
    }
  }

  private checkGeneration(generation: unknown): void {
    if (generation !== this.generation) throw new Error(STALE_TEXT);
  }

  private answer(cmd: string, args: Record<string, unknown>): unknown {
    switch (cmd) {
      case "get_snapshot":
        return this.snapshot();
      case "save_config":
        return this.saveConfig(args.config as Config, args.generation);
      case "preview_rule":
        return this.previewRule(args.rule as Rule);
      case "run_preview":
        return this.runPreview(String(args.token));
      case "discard_preview":
        this.previews.delete(String(args.token));
        return null;
      case "export_rules":
        return this.exportRules(String(args.path));
      case "recover_rules":
        return false;
      case "read_import": {
        const bundle = this.importFiles[String(args.path)];
        if (!bundle) throw new Error("No such file or directory (os error 2)");
        return copy(bundle);
      }
      case "import_rules":
        return this.importRules(args.bundle as RuleBundle, Boolean(args.replace), args.generation);
      case "clear_activity":
        this.activity = [];
        this.processedCount = 0;
        return null;
      case "retry_failures":
        return null;
      case "set_startup":
        if (this.isolated) throw new Error(ISOLATED_STARTUP_TEXT);
        this.startupEnabled = Boolean(args.enabled);
        return null;
      case "plugin:dialog|open":
      case "plugin:dialog|save":
        return this.dialogReplies.length > 0 ? this.dialogReplies.shift() : null;
      default:
        throw new Error(`Command ${cmd} not found`);
    }
  }

  private saveConfig(config: Config, generation: unknown): null {
    this.checkGeneration(generation);
    const pauseOnly =
      config.paused && JSON.stringify({ ...config, paused: false }) === JSON.stringify({ ...this.config, paused: false });
    if (pauseOnly) {
      this.store(config);
      return null;
    }
    for (const folder of config.folders) {
      if (folder.name.length < 1 || new TextEncoder().encode(folder.name).length > 120) {
        throw new Error("Folder names must contain between 1 and 120 bytes.");
      }
    }
    for (const rule of config.rules) {
      if (rule.name.length < 1 || new TextEncoder().encode(rule.name).length > 120) {
        throw new Error("Rule names must contain between 1 and 120 bytes.");
      }
      if (!config.folders.some((folder) => folder.id === rule.folderId)) {
        throw new Error(`Rule '${rule.name}' refers to a missing watched folder.`);
      }
    }
    const stored = copy(config);
    stored.rules = stored.rules.map((rule) => {
      const before = this.config.rules.find((old) => old.id === rule.id);
      const folderNow = config.folders.find((folder) => folder.id === rule.folderId);
      const folderBefore = this.config.folders.find((folder) => folder.id === rule.folderId);
      const unchanged =
        before !== undefined && sameRuleBesidesEnabled(before, rule) && sameFolder(folderNow, folderBefore);
      return unchanged ? rule : { ...rule, enabled: false };
    });
    this.store(stored);
    return null;
  }

  private previewRule(rule: Rule): RulePreview {
    if (!this.config.folders.some((folder) => folder.id === rule.folderId)) {
      throw new Error("Watched folder no longer exists.");
    }
    const token = uuid();
    const entries = copy(this.previewEntries);
    this.previews.set(token, { generation: this.generation, entries, ruleName: rule.name });
    return { token, ruleName: rule.name, entries, truncated: false, omittedEntries: 0 };
  }

  private runPreview(token: string): RunSummary {
    const preview = this.previews.get(token);
    this.previews.delete(token);
    if (!preview) throw new Error(PREVIEW_GONE_TEXT);
    if (preview.generation !== this.generation) throw new Error(STALE_TEXT);
    const summary: RunSummary = { succeeded: 0, skipped: 0, failed: 0 };
    for (const entry of preview.entries) {
      // An empty blocked text blocks nothing.
      const runnable =
        (entry.blocked === null || entry.blocked === "") &&
        !entry.previouslyProcessed &&
        (entry.resuming || entry.steps.some((step) => !step.noOp));
      if (!runnable) {
        summary.skipped += 1;
        continue;
      }
      summary.succeeded += 1;
      const destinations = entry.steps
        .filter((step) => !step.noOp && step.destination !== null)
        .map((step) => step.destination as string);
      this.record({
        ruleName: preview.ruleName,
        source: entry.source,
        outcome: "success",
        message: "Completed.",
        destinations: destinations.length > 0 ? [destinations[destinations.length - 1]] : [],
      });
    }
    return summary;
  }

  /** Writes the stored folders and rules as a bundle that read_import can
   *  find again; an existing file is never replaced. */
  private exportRules(path: string): null {
    if (!path.startsWith("/")) throw new Error("Export path must be absolute.");
    if (this.importFiles[path]) {
      throw new Error("Export was not saved. Choose a new filename; existing files are never overwritten.");
    }
    this.importFiles[path] = {
      format: "tidyframe.rules",
      schemaVersion: this.config.schemaVersion,
      exportedAt: new Date().toISOString().replace(/\.\d{3}Z$/, "Z"),
      folders: copy(this.config.folders),
      rules: copy(this.config.rules),
    };
    return null;
  }

  private importRules(bundle: RuleBundle, replace: boolean, generation: unknown): null {
    this.checkGeneration(generation);
    if (bundle.format !== "tidyframe.rules") throw new Error("This is not a Tidyframe rule export.");
    const next = copy(this.config);
    if (replace) {
      next.folders = [];
      next.rules = [];
    }
    const mapped = new Map<string, string>();
    for (const folder of bundle.folders) {
      const existing = next.folders.find((watched) => watched.path === folder.path);
      if (existing && existing.recursive !== folder.recursive) {
        throw new Error(`Folder '${existing.name}' is already watched with different recursion settings.`);
      }
      if (existing) {
        mapped.set(folder.id, existing.id);
      } else {
        const id = uuid();
        next.folders.push({ ...folder, id });
        mapped.set(folder.id, id);
      }
    }
    for (const rule of bundle.rules) {
      const folderId = mapped.get(rule.folderId);
      if (!folderId) throw new Error("Import folder mapping is incomplete.");
      next.rules.push({ ...copy(rule), id: uuid(), folderId, enabled: false });
    }
    this.store(next);
    return null;
  }
}

/** Installs a fake core as the window's command bridge and returns it. */
export function installFakeCore(target: Window, options: FakeCoreOptions = {}): FakeCore {
  const core = new FakeCore(options);
  const handler = { postMessage: (message: string) => core.postMessage(message) };
  (target as unknown as { webkit: unknown }).webkit = { messageHandlers: { tidyframe: handler } };
  return core;
}

/** Removes the bridge again, as outside the desktop program. */
export function removeFakeCore(target: Window): void {
  delete (target as unknown as { webkit?: unknown }).webkit;
}
