import { MISSING_BRIDGE_TEXT } from "../../src/api/bridge";
import {
  engineApi,
  exportFileName,
  exportPickerOptions,
  folderPickerOptions,
  importPickerOptions,
  pickExportPath,
  pickFolder,
  pickImportFile,
} from "../../src/api/engineApi";
import type { RuleBundle } from "../../src/api/types";
import { randomUuid } from "../../src/api/uuid";
import { installFakeCore, sampleConfig, STALE_TEXT } from "../fakeCore";

const bundle: RuleBundle = {
  format: "tidyframe.rules",
  schemaVersion: 1,
  exportedAt: "2026-03-05T14:07:09+00:00",
  folders: [],
  rules: [],
};
const rule = sampleConfig().rules[0];

describe("engineApi", () => {
  it.each<[string, () => Promise<unknown>, string, Record<string, unknown>]>([
    ["snapshot", () => engineApi.snapshot(), "get_snapshot", {}],
    ["save", () => engineApi.save(sampleConfig(), 3), "save_config", { config: sampleConfig(), generation: 3 }],
    ["preview", () => engineApi.preview(rule), "preview_rule", { rule }],
    ["discardPreview", () => engineApi.discardPreview("t-1"), "discard_preview", { token: "t-1" }],
    ["run", () => engineApi.run("t-2"), "run_preview", { token: "t-2" }],
    ["export", () => engineApi.export("/tmp/x.json"), "export_rules", { path: "/tmp/x.json" }],
    ["readImport", () => engineApi.readImport("/tmp/in.json"), "read_import", { path: "/tmp/in.json" }],
    ["import", () => engineApi.import(bundle, true, 7), "import_rules", { bundle, replace: true, generation: 7 }],
    ["setStartup", () => engineApi.setStartup(true), "set_startup", { enabled: true }],
    ["clearActivity", () => engineApi.clearActivity(), "clear_activity", {}],
    ["retryFailures", () => engineApi.retryFailures(), "retry_failures", {}],
  ])("%s sends one %s with exactly its arguments", async (_method, call, cmd, args) => {
    const core = installFakeCore(window, { config: sampleConfig(), generation: 3 });
    await call().catch(() => undefined);
    expect(core.calls).toEqual([{ cmd, args }]);
  });

  it("resolves with the parsed reply and null for commands without a value", async () => {
    const core = installFakeCore(window, { config: sampleConfig(), generation: 4 });
    const snapshot = await engineApi.snapshot();
    expect(snapshot.generation).toBe(4);
    expect(snapshot.config).toEqual(sampleConfig());
    await expect(engineApi.clearActivity()).resolves.toBeNull();
    expect(core.calls).toHaveLength(2);
  });

  it("sends an old generation unchanged and rejects with the core's text", async () => {
    const core = installFakeCore(window, { config: sampleConfig(), generation: 9 });
    await expect(engineApi.save(sampleConfig(), 2)).rejects.toThrow(new Error(STALE_TEXT));
    expect(core.calls[0].args.generation).toBe(2);
  });

  it("rejects every call without a bridge, as outside the desktop program", async () => {
    await expect(engineApi.snapshot()).rejects.toThrow(MISSING_BRIDGE_TEXT);
    await expect(pickFolder()).rejects.toThrow(MISSING_BRIDGE_TEXT);
  });
});

describe("picker options", () => {
  it("asks for one folder, with the default path only when given", () => {
    expect(folderPickerOptions()).toEqual({ directory: true, multiple: false, title: "Choose a folder" });
    expect("defaultPath" in folderPickerOptions()).toBe(false);
    expect(folderPickerOptions("/home/ada")).toEqual({
      directory: true,
      multiple: false,
      title: "Choose a folder",
      defaultPath: "/home/ada",
    });
  });

  it("asks for one rule export file", () => {
    expect(importPickerOptions()).toEqual({
      directory: false,
      multiple: false,
      title: "Import Tidyframe rules",
      filters: [{ name: "Tidyframe rules", extensions: ["json"] }],
    });
  });

  it.each([
    ["2026-03-05T14:07:09.123Z", "tidyframe-rules-2026-03-05T14-07-09-123Z.json"],
    ["2026-12-31T23:59:59.000Z", "tidyframe-rules-2026-12-31T23-59-59-000Z.json"],
    ["2027-01-01T00:00:00.007Z", "tidyframe-rules-2027-01-01T00-00-00-007Z.json"],
  ])("names the export after the UTC time %s (local zone far from UTC)", (instant, name) => {
    expect(new Date(instant).getTimezoneOffset()).not.toBe(0);
    expect(exportFileName(new Date(instant))).toBe(name);
    expect(exportPickerOptions(new Date(instant))).toEqual({
      title: "Export Tidyframe rules",
      filters: [{ name: "Tidyframe rules", extensions: ["json"] }],
      defaultPath: name,
    });
  });

  it("sends the export options with the clock's time", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-03-05T14:07:09.123Z"));
    const core = installFakeCore(window);
    core.dialogReplies.push("/home/ada/rules.json");
    await expect(pickExportPath()).resolves.toBe("/home/ada/rules.json");
    expect(core.calls).toEqual([
      {
        cmd: "plugin:dialog|save",
        args: { options: exportPickerOptions(new Date("2026-03-05T14:07:09.123Z")) },
      },
    ]);
  });
});

describe("pickers", () => {
  it.each<[string, () => Promise<string | null>, string | string[] | null, string | null | Error]>([
    ["folder: one path", () => pickFolder("/home"), "/home/ada", "/home/ada"],
    ["folder: cancelled", () => pickFolder(), null, null],
    ["folder: a list", () => pickFolder(), ["/a", "/b"], new Error("Choose one folder at a time.")],
    ["folder: a list of one", () => pickFolder(), ["/a"], new Error("Choose one folder at a time.")],
    ["import: one path", () => pickImportFile(), "/home/ada/rules.json", "/home/ada/rules.json"],
    ["import: cancelled", () => pickImportFile(), null, null],
    ["import: a list", () => pickImportFile(), ["/a.json", "/b.json"], new Error("Choose one rule export at a time.")],
    ["export: one path", () => pickExportPath(), "/home/ada/out.json", "/home/ada/out.json"],
    ["export: cancelled", () => pickExportPath(), null, null],
  ])("%s", async (_name, pick, reply, expected) => {
    const core = installFakeCore(window);
    core.dialogReplies.push(reply);
    if (expected instanceof Error) await expect(pick()).rejects.toThrow(expected);
    else await expect(pick()).resolves.toBe(expected);
  });

  it("opens the folder chooser through the dialog service with its options", async () => {
    const core = installFakeCore(window);
    await pickFolder("/home/ada/Downloads");
    await pickImportFile();
    expect(core.calls).toEqual([
      { cmd: "plugin:dialog|open", args: { options: folderPickerOptions("/home/ada/Downloads") } },
      { cmd: "plugin:dialog|open", args: { options: importPickerOptions() } },
    ]);
  });

  it("passes a dialog service failure on", async () => {
    const core = installFakeCore(window);
    core.failNext("plugin:dialog|open", "dialog service failed");
    await expect(pickFolder()).rejects.toThrow("dialog service failed");
  });
});

describe("bridge", () => {
  it.each<[string, unknown, string]>([
    ["an error", new Error("Preview expired. Preview again."), "Preview expired. Preview again."],
    ["a text", "Tidyframe is shutting down.", "Tidyframe is shutting down."],
    ["an object with a message", { message: "Export path must be absolute." }, "Export path must be absolute."],
  ])("turns a rejection with %s into an Error with the text", async (_name, rejection, text) => {
    window.webkit = { messageHandlers: { tidyframe: { postMessage: () => Promise.reject(rejection) } } };
    const failure = await engineApi.export("x").catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(text);
  });

  it("sends one JSON message and parses the JSON reply", async () => {
    const messages: string[] = [];
    window.webkit = {
      messageHandlers: {
        tidyframe: {
          postMessage: (message: string) => {
            messages.push(message);
            return Promise.resolve('{"succeeded":1,"skipped":2,"failed":0}');
          },
        },
      },
    };
    await expect(engineApi.run("abc")).resolves.toEqual({ succeeded: 1, skipped: 2, failed: 0 });
    expect(messages).toEqual(['{"cmd":"run_preview","args":{"token":"abc"}}']);
  });
});

describe("randomUuid", () => {
  it("makes distinct lowercase version 4 identifiers", () => {
    const ids = new Set(Array.from({ length: 50 }, () => randomUuid()));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });
});
