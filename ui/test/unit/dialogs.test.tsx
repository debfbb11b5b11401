import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { PreviewEntry, RuleBundle, RulePreview } from "../../src/api/types";
import { buildTheme } from "../../src/app/theme";
import { ImportDialog } from "../../src/features/transfer/ImportDialog";
import { PreviewDialog } from "../../src/features/preview/PreviewDialog";
import { ThemeProvider } from "@mui/material/styles";
import { emptyConfig, installFakeCore, PREVIEW_GONE_TEXT, sampleConfig } from "../fakeCore";
import { errorAlerts, inDialog, noDialog, openApp, setText } from "./appHarness";

// These tests drive the whole page; a busy machine makes them slow.
vi.setConfig({ testTimeout: 60000 });

const FOLDER_SAVED = "Folder saved. Its rules remain disabled until you enable them.";

describe("the folder dialog", () => {
  it("adds a folder: browsing fills an empty name, Add folder waits for both fields", async () => {
    const { core, user } = await openApp({ config: emptyConfig(), generation: 4 });
    await user.click(screen.getByRole("button", { name: "Add your first folder" }));
    const folder = inDialog();
    expect(folder.getByText("Choose where files arrive")).toBeInTheDocument();
    expect(
      folder.getByText(
        "Start with a focused folder such as Downloads. Tidyframe never selects your home directory or enables automation on its own.",
      ),
    ).toBeInTheDocument();
    expect(
      folder.getByText(
        "Hidden files, symbolic links, and incomplete downloads are excluded. Editing a folder disables its rules for another review.",
      ),
    ).toBeInTheDocument();
    const add = folder.getByRole("button", { name: "Add folder" });
    expect(add).toBeDisabled();

    // A cancelled picker changes nothing and opens at its own default place.
    await user.click(folder.getByRole("button", { name: "Browse for watched folder" }));
    await waitFor(() => expect(core.callsOf("plugin:dialog|open")).toHaveLength(1));
    expect(core.callsOf("plugin:dialog|open")[0].args).toEqual({
      options: { directory: true, multiple: false, title: "Choose a folder" },
    });
    expect(folder.getByLabelText("Folder path")).toHaveValue("");
    expect(errorAlerts(screen.getByRole("dialog"))).toEqual([]);

    core.dialogReplies.push("/home/ada/Downloads/");
    await user.click(folder.getByRole("button", { name: "Browse for watched folder" }));
    await waitFor(() => expect(folder.getByLabelText("Folder path")).toHaveValue("/home/ada/Downloads/"));
    expect(folder.getByLabelText("Display name")).toHaveValue("Downloads");
    expect(add).toBeEnabled();
    setText(folder.getByLabelText("Display name"), "   ");
    expect(add).toBeDisabled();
    setText(folder.getByLabelText("Display name"), " Inbox");

    // With a name and a path, only the path follows the picker, which opens there.
    core.dialogReplies.push("/home/ada/Inbox");
    await user.click(folder.getByRole("button", { name: "Browse for watched folder" }));
    await waitFor(() => expect(folder.getByLabelText("Folder path")).toHaveValue("/home/ada/Inbox"));
    expect(core.callsOf("plugin:dialog|open")[2].args.options).toMatchObject({ defaultPath: "/home/ada/Downloads/" });
    expect(folder.getByLabelText("Display name")).toHaveValue(" Inbox");
    await user.click(folder.getByRole("switch", { name: "Include subfolders" }));

    await user.click(add);
    await screen.findByText(FOLDER_SAVED);
    await noDialog();
    const saved = core.callsOf("save_config")[0].args as { config: typeof core.config; generation: number };
    expect(saved.generation).toBe(4);
    expect(saved.config.folders).toEqual([
      { id: expect.stringMatching(/^[0-9a-f-]{36}$/), name: " Inbox", path: "/home/ada/Inbox", recursive: true },
    ]);
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("Inbox");
    expect(screen.getByText("/home/ada/Inbox")).toBeInTheDocument();
    expect(screen.getByText("A little rule goes a long way")).toBeInTheDocument();
  });

  it("edits a folder in place and shows a refusal in the dialog", async () => {
    const { core, user } = await openApp({ config: sampleConfig() });
    await user.click(within(screen.getByRole("navigation")).getByText("Scans"));
    await user.click(screen.getByRole("button", { name: "Edit watched folder" }));
    expect(inDialog().getByText("Edit watched folder")).toBeInTheDocument();
    expect(inDialog().getByLabelText("Display name")).toHaveValue("Scans");
    core.failNext("save_config", "Watched folders must not overlap: /home/ada/Scans");
    setText(inDialog().getByLabelText("Display name"), "Scanned");
    await user.click(inDialog().getByRole("button", { name: "Save folder" }));
    expect(await inDialog().findByText("Watched folders must not overlap: /home/ada/Scans")).toBeInTheDocument();
    core.holding = true;
    await user.click(inDialog().getByRole("button", { name: "Save folder" }));
    await waitFor(() => expect(inDialog().getByRole("button", { name: "Cancel" })).toBeDisabled());
    expect(inDialog().getByRole("button", { name: "Save folder" })).toBeDisabled();
    await user.keyboard("{Escape}");
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    core.holding = false;
    await act(async () => core.release());
    await screen.findByText(FOLDER_SAVED);
    expect(core.config.folders.map((folder) => folder.name)).toEqual(["Downloads", "Scanned"]);
    expect(core.config.folders[1].id).toBe(sampleConfig().folders[1].id);
  });

  it("shows a picker's failure before any action error", async () => {
    const { core, user } = await openApp({ config: sampleConfig() });
    await user.click(screen.getByRole("button", { name: "Add watched folder" }));
    core.dialogReplies.push(["/a", "/b"]);
    await user.click(inDialog().getByRole("button", { name: "Browse for watched folder" }));
    expect(await inDialog().findByText("Choose one folder at a time.")).toBeInTheDocument();
    setText(inDialog().getByLabelText("Folder path"), "/x");
    setText(inDialog().getByLabelText("Display name"), "X");
    core.failNext("save_config", "A folder path is missing or too long.");
    await user.click(inDialog().getByRole("button", { name: "Add folder" }));
    await waitFor(() => expect(core.callsOf("save_config")).toHaveLength(1));
    await waitFor(() => expect(inDialog().getByRole("button", { name: "Add folder" })).toBeEnabled());
    expect(errorAlerts(screen.getByRole("dialog"))).toEqual(["Choose one folder at a time."]);
  });

  it("stops watching a folder with its rules after a dangerous confirmation", async () => {
    const { core, user } = await openApp({ config: sampleConfig(), generation: 2 });
    await user.click(within(screen.getByRole("navigation")).getByText("Downloads"));
    await user.click(screen.getByRole("button", { name: "Remove watched folder" }));
    const confirm = inDialog();
    expect(confirm.getByText('Stop watching "Downloads"?')).toBeInTheDocument();
    expect(
      confirm.getByText(
        "This removes the watched-folder entry and its 1 rule. The actual folder and every file inside it stay untouched.",
      ),
    ).toBeInTheDocument();
    expect(confirm.getByRole("button", { name: "Remove watched folder" }).className).toMatch(/colorError/);
    await user.click(confirm.getByRole("button", { name: "Remove watched folder" }));
    await noDialog();
    expect(core.callsOf("save_config")[0].args.generation).toBe(2);
    expect(core.config.folders.map((folder) => folder.name)).toEqual(["Scans"]);
    expect(core.config.rules.map((rule) => rule.name)).toEqual(["Old scans to trash"]);
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("Your rules");
  });
});

const ENTRIES: PreviewEntry[] = [
  {
    source: "/home/ada/Scans/old.png",
    bytes: 1280,
    steps: [{ kind: "trash", source: "/home/ada/Scans/old.png", destination: null, noOp: false }],
    blocked: null,
    previouslyProcessed: false,
    resuming: true,
  },
  {
    source: "/home/ada/Scans/kept.png",
    bytes: 10,
    steps: [{ kind: "move", source: "/home/ada/Scans/kept.png", destination: "/x/kept.png", noOp: false }],
    blocked: "The destination already holds kept.png.",
    previouslyProcessed: false,
    resuming: false,
  },
  {
    source: "/home/ada/Scans/done.png",
    bytes: 10,
    steps: [{ kind: "move", source: "/home/ada/Scans/done.png", destination: "/x/done.png", noOp: false }],
    blocked: "Blocked too.",
    previouslyProcessed: true,
    resuming: false,
  },
];

function renderPreview(preview: RulePreview, busy = false, error: string | null = null) {
  const onClose = vi.fn();
  const onRun = vi.fn();
  render(
    <ThemeProvider theme={buildTheme(false)}>
      <PreviewDialog preview={preview} busy={busy} error={error} onClose={onClose} onRun={onRun} />
    </ThemeProvider>,
  );
  return { onClose, onRun };
}

describe("the preview dialog", () => {
  it("shows the planned entries, the warnings and a warning-coloured run button for the trash", async () => {
    const { onRun } = renderPreview({ token: "t", ruleName: "Old scans", entries: ENTRIES, truncated: true, omittedEntries: 4 });
    const preview = inDialog();
    expect(preview.getByText("Preview: Old scans")).toBeInTheDocument();
    expect(
      preview.getByText(
        "Nothing has changed. 1 file has planned changes. Approval expires after five minutes; changed files or targets will be refused.",
      ),
    ).toBeInTheDocument();
    expect(
      preview.getByText("This preview includes the first 250 runnable matches. Run this batch, then preview again for the next batch."),
    ).toBeInTheDocument();
    expect(preview.getByText(/^4 additional blocked or unchanged files are omitted\./)).toBeInTheDocument();
    expect(
      preview.getByText(
        "This run will send matching files to the OS Trash / Recycle Bin. Review the list carefully. No permanent deletion is used.",
      ),
    ).toBeInTheDocument();
    const cards = screen.getAllByTestId("preview-entry");
    expect(within(cards[0]).getByText("old.png")).toBeInTheDocument();
    expect(within(cards[0]).getByText("1.3 KiB")).toBeInTheDocument();
    expect(within(cards[0]).getByText("Resume remaining actions. Completed actions will not be repeated.")).toBeInTheDocument();
    expect(within(cards[0]).getByText("1. Send to OS Trash / Recycle Bin")).toBeInTheDocument();
    expect(within(cards[1]).getByText("Blocked").closest(".MuiChip-root")!.className).toMatch(/colorWarning/);
    expect(within(cards[1]).getByText("The destination already holds kept.png.")).toBeInTheDocument();
    expect(within(cards[1]).getByText("1. Move to /x/kept.png")).toBeInTheDocument();
    expect(within(cards[2]).getByText("Already handled").closest(".MuiChip-root")!.className).toMatch(/colorDefault/);
    expect(within(cards[2]).queryByText("Blocked too.")).toBeNull();
    expect(within(cards[2]).queryByText(/^1\./)).toBeNull();
    const run = preview.getByRole("button", { name: "Run 1 planned change" });
    expect(run.className).toMatch(/colorWarning/);
    fireEvent.click(run);
    expect(onRun).toHaveBeenCalledTimes(1);
  });

  it("offers nothing to run without entries, and holds every way out while busy", async () => {
    const user = userEvent.setup();
    const empty: RulePreview = { token: "t", ruleName: "R", entries: [], truncated: false, omittedEntries: 0 };
    const { onClose } = renderPreview(empty, true, PREVIEW_GONE_TEXT);
    const preview = inDialog();
    expect(preview.getByText("No matching files right now. This preview only inspects the selected folder.")).toBeInTheDocument();
    expect(preview.getByText(/^Nothing has changed\. 0 files have planned changes\./)).toBeInTheDocument();
    expect(preview.getByRole("button", { name: "Run 0 planned changes" })).toBeDisabled();
    expect(preview.getByRole("button", { name: "Run 0 planned changes" }).className).toMatch(/colorPrimary/);
    expect(preview.getByRole("button", { name: "Close preview" })).toBeDisabled();
    expect(errorAlerts(screen.getByRole("dialog"))).toEqual([PREVIEW_GONE_TEXT]);
    expect(screen.queryAllByRole("alert").map((a) => a.className).join(" ")).not.toMatch(/colorWarning/);
    await user.keyboard("{Escape}");
    expect(onClose).not.toHaveBeenCalled();
  });

  it("runs exactly the token the core planned, or discards it on close", async () => {
    const { core, user } = await openApp({ config: sampleConfig(), previewEntries: ENTRIES.slice(0, 2) });
    await user.click(screen.getAllByRole("button", { name: "Preview" })[0]);
    await screen.findByText("Preview: Invoices to Paperwork");
    expect(core.callsOf("preview_rule")).toHaveLength(1);
    await user.click(inDialog().getByRole("button", { name: "Close preview" }));
    await noDialog();
    expect(core.callsOf("discard_preview")).toHaveLength(1);

    await user.click(screen.getAllByRole("button", { name: "Preview" })[1]);
    await screen.findByText("Preview: Old scans to trash");
    await user.click(inDialog().getByRole("button", { name: "Run 1 planned change" }));
    await screen.findByText("1 completed, 1 skipped, 0 failed. Review activity for details.");
    await noDialog();
    expect(screen.getByText("A clear paper trail")).toBeInTheDocument();
    expect(core.callsOf("run_preview").map((call) => call.args)).toEqual([{ token: expect.any(String) }]);
    expect(core.callsOf("discard_preview").map((call) => call.args)).toHaveLength(1);
    expect(core.callsOf("run_preview")[0].args.token).not.toBe(core.callsOf("discard_preview")[0].args.token);
  });

  it("keeps a failed run open with its error", async () => {
    const { core, user } = await openApp({ config: sampleConfig(), previewEntries: ENTRIES.slice(0, 1) });
    await user.click(screen.getAllByRole("button", { name: "Preview" })[0]);
    await screen.findByText(/^Preview: /);
    core.failNext("run_preview", "Preview expired. Preview again.");
    await user.click(inDialog().getByRole("button", { name: "Run 1 planned change" }));
    expect(await inDialog().findByText("Preview expired. Preview again.")).toBeInTheDocument();
    expect(screen.queryByText("A clear paper trail")).toBeNull();
  });
});

function bundle(): RuleBundle {
  return {
    format: "tidyframe.rules",
    schemaVersion: 1,
    exportedAt: "2026-03-05T14:07:09Z",
    folders: [{ id: "f1", name: "Downloads", path: "C:\\Users\\ada\\Downloads", recursive: false }],
    rules: [
      {
        id: "r1",
        folderId: "f1",
        name: "Invoices",
        enabled: true,
        matchMode: "all",
        conditions: [{ field: "extension", value: "pdf" }],
        actions: [{ kind: "move", destination: "D:\\Paperwork" }],
        collision: "skip",
      },
      {
        id: "r2",
        folderId: "f1",
        name: "Copies",
        enabled: true,
        matchMode: "all",
        conditions: [{ field: "extension", value: "zip" }],
        actions: [{ kind: "copy", destination: "D:\\Paperwork" }],
        collision: "skip",
      },
    ],
  };
}

function renderImport(initial: RuleBundle, busy = false) {
  const onClose = vi.fn();
  const onImport = vi.fn();
  render(
    <ThemeProvider theme={buildTheme(false)}>
      <ImportDialog initial={initial} busy={busy} error={null} onClose={onClose} onImport={onImport} />
    </ThemeProvider>,
  );
  return { onClose, onImport };
}

describe("the import dialog", () => {
  it("lists folders and shared destinations, maps them and sends every rule disabled", async () => {
    const core = installFakeCore(window, {});
    const user = userEvent.setup();
    const { onImport } = renderImport(bundle());
    const dialog = inDialog();
    expect(dialog.getByText("Bring your rules along")).toBeInTheDocument();
    expect(
      dialog.getByText("2 rules across 1 folder. Review every path, especially when switching computers or operating systems."),
    ).toBeInTheDocument();
    expect(
      dialog.getByText(
        "Imported rules get new IDs and stay disabled until you enable them. Login startup and activity are not imported. Your files will not be changed by importing.",
      ),
    ).toBeInTheDocument();
    expect(dialog.getByText("Originally: C:\\Users\\ada\\Downloads")).toBeInTheDocument();
    expect(dialog.getByText("Action destinations")).toBeInTheDocument();
    expect(dialog.getAllByRole("textbox")).toHaveLength(2);
    const destination = dialog.getByRole("textbox", { name: "Destination 1" });
    expect(destination).toHaveValue("D:\\Paperwork");

    // A cancelled map keeps the text; a picked one replaces it, without a starting folder.
    await user.click(dialog.getByRole("button", { name: "Map Downloads" }));
    await waitFor(() => expect(core.callsOf("plugin:dialog|open")).toHaveLength(1));
    expect(core.callsOf("plugin:dialog|open")[0].args).toEqual({
      options: { directory: true, multiple: false, title: "Choose a folder" },
    });
    expect(dialog.getByRole("textbox", { name: "Downloads" })).toHaveValue("C:\\Users\\ada\\Downloads");
    core.dialogReplies.push("/home/ada/Downloads");
    await user.click(dialog.getByRole("button", { name: "Map Downloads" }));
    await waitFor(() => expect(dialog.getByRole("textbox", { name: "Downloads" })).toHaveValue("/home/ada/Downloads"));

    const importButton = dialog.getByRole("button", { name: "Import disabled rules" });
    setText(destination, "  ");
    expect(importButton).toBeDisabled();
    setText(destination, " /home/ada/Paperwork ");
    expect(importButton).toBeEnabled();

    expect(dialog.queryByText(/^Your current rule definitions will be replaced\./)).toBeNull();
    await user.click(dialog.getByRole("checkbox", { name: "Replace my current folders and rules instead of adding copies" }));
    expect(
      dialog.getByText(
        "Your current rule definitions will be replaced. Export them first if you want to keep a copy. Files in those folders will not be deleted.",
      ),
    ).toBeInTheDocument();
    await user.click(importButton);
    expect(onImport).toHaveBeenCalledTimes(1);
    const [sent, replace] = onImport.mock.calls[0] as [RuleBundle, boolean];
    expect(replace).toBe(true);
    expect(sent.folders[0].path).toBe("/home/ada/Downloads");
    expect(sent.rules.map((rule) => [rule.id, rule.enabled, rule.actions[0]])).toEqual([
      ["r1", false, { kind: "move", destination: " /home/ada/Paperwork " }],
      ["r2", false, { kind: "copy", destination: " /home/ada/Paperwork " }],
    ]);
  });

  it("shows no destinations for an empty bundle, and its import stays possible", () => {
    renderImport({ ...bundle(), folders: [], rules: [] });
    expect(inDialog().getByText(/^0 rules across 0 folders\. /)).toBeInTheDocument();
    expect(inDialog().queryByText("Action destinations")).toBeNull();
    expect(inDialog().getByRole("button", { name: "Import disabled rules" })).toBeEnabled();
  });

  it("holds its buttons and Escape while busy", async () => {
    const user = userEvent.setup();
    const { onClose } = renderImport(bundle(), true);
    expect(inDialog().getByRole("button", { name: "Cancel" })).toBeDisabled();
    expect(inDialog().getByRole("button", { name: "Import disabled rules" })).toBeDisabled();
    await user.keyboard("{Escape}");
    expect(onClose).not.toHaveBeenCalled();
  });

  it("imports through the page with the generation of the click, then shows all rules", async () => {
    const file = { ...bundle(), folders: [{ ...bundle().folders[0], path: "/home/ada/Elsewhere" }] };
    file.rules = file.rules.map((rule) => ({ ...rule, actions: [{ kind: "trash" as const }] }));
    const { core, user } = await openApp({
      config: sampleConfig(),
      generation: 7,
      importFiles: { "/home/ada/rules.json": file },
    });
    await user.click(within(screen.getByRole("navigation")).getByText("Scans"));
    // A cancelled export picker exports nothing and says nothing.
    await user.click(screen.getByRole("button", { name: "Export" }));
    await waitFor(() => expect(core.callsOf("plugin:dialog|save")).toHaveLength(1));
    await waitFor(() => expect(screen.getByRole("button", { name: "Export" })).toBeEnabled());
    expect(core.callsOf("export_rules")).toHaveLength(0);
    expect(screen.queryByText("Rules exported. Keep this JSON file somewhere safe.")).toBeNull();
    core.dialogReplies.push(null);
    await user.click(screen.getByRole("button", { name: "Import" }));
    await waitFor(() => expect(core.callsOf("plugin:dialog|open")).toHaveLength(1));
    expect(core.callsOf("read_import")).toHaveLength(0);
    core.dialogReplies.push("/home/ada/rules.json");
    await user.click(screen.getByRole("button", { name: "Import" }));
    await screen.findByText("Bring your rules along");
    expect(core.callsOf("plugin:dialog|open")[1].args).toEqual({
      options: {
        directory: false,
        multiple: false,
        title: "Import Tidyframe rules",
        filters: [{ name: "Tidyframe rules", extensions: ["json"] }],
      },
    });
    await user.click(inDialog().getByRole("button", { name: "Import disabled rules" }));
    await screen.findByText("Rules imported and disabled. Review their paths and previews before enabling.");
    await noDialog();
    expect(core.callsOf("import_rules")[0].args).toMatchObject({ replace: false, generation: 7 });
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("Your rules");
    expect(screen.getAllByTestId("rule-card")).toHaveLength(4);
    await act(async () => undefined);
  });
});
