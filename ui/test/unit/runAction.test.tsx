import { act, renderHook, waitFor } from "@testing-library/react";
import { engineApi } from "../../src/api/engineApi";
import { UNEXPECTED_ERROR_TEXT } from "../../src/api/format";
import { useWorkspace } from "../../src/app/useWorkspace";
import { runSummaryToast } from "../../src/features/preview/usePreview";
import { installFakeCore, sampleConfig, STALE_TEXT } from "../fakeCore";

async function connectedWorkspace(generation = 1) {
  const core = installFakeCore(window, { config: sampleConfig(), generation });
  const hook = renderHook(() => useWorkspace());
  await waitFor(() => expect(hook.result.current.polling.currentSnapshot).not.toBeNull());
  return { core, ...hook };
}

describe("runAction", () => {
  it("marks the page busy while the operation runs, then re-reads the snapshot", async () => {
    const { core, result } = await connectedWorkspace();
    let finish!: () => void;
    const operation = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    let outcome: Promise<boolean>;
    act(() => {
      outcome = result.current.actions.runAction(operation);
    });
    expect(result.current.actions.actionRunning).toBe(true);
    expect(result.current.disabled).toBe(true);
    const readsBefore = core.callsOf("get_snapshot").length;
    core.generation = 2;
    await act(async () => {
      finish();
      await outcome;
    });
    await expect(outcome!).resolves.toBe(true);
    expect(core.callsOf("get_snapshot").length).toBe(readsBefore + 1);
    expect(result.current.polling.currentSnapshot?.generation).toBe(2);
    expect(result.current.actions.actionRunning).toBe(false);
    expect(result.current.disabled).toBe(false);
    expect(result.current.actions.actionError).toBeNull();
  });

  it("shows a failed operation's text and skips the re-read", async () => {
    const { core, result } = await connectedWorkspace(4);
    const readsBefore = core.callsOf("get_snapshot").length;
    let ok: boolean | undefined;
    await act(async () => {
      ok = await result.current.actions.runAction(() => engineApi.save(sampleConfig(), 3));
    });
    expect(ok).toBe(false);
    expect(result.current.actions.actionError).toBe(STALE_TEXT);
    expect(result.current.actions.actionRunning).toBe(false);
    expect(core.callsOf("get_snapshot").length).toBe(readsBefore);
  });

  it("shows a failed re-read's text after a change that was made", async () => {
    const { core, result } = await connectedWorkspace(1);
    core.failNext("get_snapshot", "Activity contains invalid destination data.");
    await act(async () => {
      await result.current.actions.runAction(() => engineApi.save({ ...sampleConfig(), theme: "dark" }, 1));
    });
    expect(core.config.theme).toBe("dark");
    expect(result.current.actions.actionError).toBe("Activity contains invalid destination data.");
    expect(result.current.polling.currentSnapshot?.config.theme).toBe("system");
  });

  it("turns an odd failure into the unexpected-error text and clears the error at the next start", async () => {
    const { result } = await connectedWorkspace();
    await act(async () => {
      await result.current.actions.runAction(() => Promise.reject(undefined));
    });
    expect(result.current.actions.actionError).toBe(UNEXPECTED_ERROR_TEXT);
    let finish!: () => void;
    let outcome: Promise<boolean>;
    act(() => {
      outcome = result.current.actions.runAction(() => new Promise<void>((resolve) => (finish = resolve)));
    });
    expect(result.current.actions.actionError).toBeNull();
    await act(async () => {
      finish();
      await outcome;
    });
  });
});

describe("quick actions", () => {
  it("pauses and resumes with the current generation, changing nothing else", async () => {
    const { core, result } = await connectedWorkspace(6);
    await act(async () => {
      await result.current.settings.togglePaused();
    });
    expect(core.callsOf("save_config")[0].args).toEqual({
      config: { ...sampleConfig(), paused: true },
      generation: 6,
    });
    expect(result.current.polling.currentSnapshot?.config.paused).toBe(true);
    await act(async () => {
      await result.current.settings.togglePaused();
    });
    expect(core.callsOf("save_config")[1].args).toEqual({ config: sampleConfig(), generation: 7 });
  });

  it.each([
    ["dark", true],
    ["light", true],
    ["system", true],
    ["sepia", false],
    ["", false],
  ])("theme %j is saved: %s", async (value, saved) => {
    const { core, result } = await connectedWorkspace(2);
    await act(async () => {
      await result.current.settings.setThemePreference(value);
    });
    expect(core.callsOf("save_config").map((call) => call.args)).toEqual(
      saved ? [{ config: { ...sampleConfig(), theme: value }, generation: 2 }] : [],
    );
  });
});

describe("sessions and completions", () => {
  it("runs a preview: closes it, shows activity and the summary toast", async () => {
    const { core, result } = await connectedWorkspace();
    core.previewEntries = [
      { source: "/d/a.pdf", bytes: 10, steps: [{ kind: "move", source: "/d/a.pdf", destination: "/p/a.pdf", noOp: false }], blocked: null, previouslyProcessed: false, resuming: false },
      { source: "/d/b.pdf", bytes: 10, steps: [], blocked: "Locked.", previouslyProcessed: false, resuming: false },
    ];
    await act(async () => {
      await result.current.preview.previewRule(sampleConfig().rules[0]);
    });
    expect(result.current.preview.currentPreview?.entries).toHaveLength(2);
    expect(result.current.anyDialogOpen).toBe(true);
    await act(async () => {
      await result.current.preview.runCurrentPreview();
    });
    expect(result.current.preview.currentPreview).toBeNull();
    expect(result.current.navigation.view).toBe("activity");
    expect(result.current.toasts.toast).toEqual({
      message: "1 completed, 1 skipped, 0 failed. Review activity for details.",
      severity: "success",
    });
  });

  it("keeps a preview open with the error when it can no longer run", async () => {
    const { core, result } = await connectedWorkspace();
    await act(async () => {
      await result.current.preview.previewRule(sampleConfig().rules[0]);
    });
    core.generation += 1;
    await act(async () => {
      await result.current.preview.runCurrentPreview();
    });
    expect(result.current.preview.currentPreview).not.toBeNull();
    expect(result.current.actions.actionError).toBe(STALE_TEXT);
  });

  it("warns in the run toast only when something failed", () => {
    expect(runSummaryToast({ succeeded: 0, skipped: 0, failed: 1 }).severity).toBe("warning");
    expect(runSummaryToast({ succeeded: 2, skipped: 0, failed: 0 }).severity).toBe("success");
  });

  it("saves a new folder with the session's generation and moves to it", async () => {
    const { core, result } = await connectedWorkspace(3);
    act(() => result.current.folderEditor.openFolderDialog());
    const session = result.current.folderEditor.folderSession!;
    expect(session.existing).toBe(false);
    expect(session.folder.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(session.generation).toBe(3);
    const folder = { ...session.folder, name: "Desktop", path: "/home/ada/Desktop" };
    await act(async () => {
      await result.current.folderEditor.saveFolder(folder);
    });
    expect(core.config.folders.at(-1)).toEqual(folder);
    expect(result.current.folderEditor.folderSession).toBeNull();
    expect(result.current.navigation.folderFilter).toBe(folder.id);
    expect(result.current.toasts.toast?.message).toBe(
      "Folder saved. Its rules remain disabled until you enable them.",
    );
  });

  it("refuses a dialog's save when the configuration changed after it opened", async () => {
    const { core, result } = await connectedWorkspace(3);
    act(() => result.current.folderEditor.openFolderDialog(sampleConfig().folders[0]));
    core.generation = 4;
    await act(async () => {
      await result.current.folderEditor.saveFolder({ ...sampleConfig().folders[0], name: "Renamed" });
    });
    expect(result.current.folderEditor.folderSession).not.toBeNull();
    expect(result.current.actions.actionError).toBe(STALE_TEXT);
    expect(core.config.folders[0].name).toBe("Downloads");
  });

  it("exports through the save dialog, and does nothing when it is cancelled", async () => {
    const { core, result } = await connectedWorkspace();
    await act(async () => {
      await result.current.transfer.exportRules();
    });
    expect(core.callsOf("export_rules")).toHaveLength(0);
    expect(result.current.toasts.toast).toBeNull();
    core.dialogReplies.push("/home/ada/rules.json");
    await act(async () => {
      await result.current.transfer.exportRules();
    });
    expect(core.callsOf("export_rules")[0].args).toEqual({ path: "/home/ada/rules.json" });
    expect(result.current.toasts.toast).toEqual({
      message: "Rules exported. Keep this JSON file somewhere safe.",
      severity: "success",
    });
  });

  it("reads an import under the generation shown when it began", async () => {
    const { core, result } = await connectedWorkspace(5);
    const bundle = {
      format: "tidyframe.rules",
      schemaVersion: 1,
      exportedAt: "2026-01-01T00:00:00+00:00",
      folders: sampleConfig().folders.slice(0, 1),
      rules: sampleConfig().rules.slice(0, 1),
    };
    core.importFiles["/home/ada/in.json"] = bundle;
    core.dialogReplies.push("/home/ada/in.json");
    await act(async () => {
      await result.current.transfer.importRules();
    });
    expect(result.current.transfer.importSession).toEqual({ bundle, generation: 5 });
    await act(async () => {
      await result.current.transfer.applyImport(bundle, true);
    });
    expect(core.callsOf("import_rules")[0].args).toEqual({ bundle, replace: true, generation: 5 });
    expect(result.current.transfer.importSession).toBeNull();
    expect(result.current.toasts.toast?.message).toBe(
      "Rules imported and disabled. Review their paths and previews before enabling.",
    );
  });
});
