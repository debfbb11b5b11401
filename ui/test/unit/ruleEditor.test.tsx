import { act, screen, waitFor, within } from "@testing-library/react";
import { sampleConfig, STALE_TEXT } from "../fakeCore";
import { allDialogs, choose, dialog, errorAlerts, inDialog, noDialog, openApp, setText, tipOf, tooltipOf } from "./appHarness";

// These tests drive the whole page; a busy machine makes them slow.
vi.setConfig({ testTimeout: 60000 });

const RULE_SAVED = "Rule saved, disabled for review. Preview it before enabling.";

describe("the rule editor", () => {
  it("opens a new rule with its defaults and enables Preview and Save only once the draft passes", async () => {
    const { core, user } = await openApp({ config: sampleConfig(), generation: 3 });
    await user.click(screen.getByRole("button", { name: "New rule" }));
    const editor = inDialog();
    expect(editor.getByText("Create a rule")).toBeInTheDocument();
    expect(editor.getByLabelText("Extensions")).toHaveValue("pdf");
    expect(editor.getByText("Comma-separated, for example: pdf, jpg, tar.gz")).toBeInTheDocument();
    expect(editor.getByRole("combobox", { name: "Action" })).toHaveTextContent("Move file");
    expect(editor.getByLabelText("Destination folder")).toHaveValue("");
    expect(editor.getByRole("combobox", { name: "If a destination file already exists" })).toHaveTextContent(
      "Skip it and record the conflict",
    );
    expect(editor.getByRole("combobox", { name: "Watched folder" })).toHaveTextContent("Downloads");
    expect(editor.getByLabelText("Rule name")).toHaveFocus();
    expect(editor.getByRole("button", { name: "Remove condition 1" })).toBeDisabled();
    expect(editor.getByRole("button", { name: "Remove action 1" })).toBeDisabled();

    const preview = editor.getByRole("button", { name: "Preview" });
    const save = editor.getByRole("button", { name: "Save rule" });
    expect(preview).toBeDisabled();
    expect(save).toBeDisabled();
    expect(await tooltipOf(user, save)).toBe("Give this rule a name.");
    expect(await tooltipOf(user, preview)).toBe("Give this rule a name.");

    setText(editor.getByLabelText("Rule name"), "  File PDFs");
    expect(tipOf(save)).toBe("Choose a destination for every move or copy action.");
    setText(editor.getByLabelText("Destination folder"), "/home/ada/Paperwork");
    expect(save).toBeEnabled();
    expect(preview).toBeEnabled();
    expect(tipOf(preview)).toBe("Inspect matches without changing files");
    // The title was decided at opening.
    expect(editor.getByText("Create a rule")).toBeInTheDocument();

    await user.click(save);
    await screen.findByText(RULE_SAVED);
    await noDialog();
    const saved = core.callsOf("save_config")[0].args as { config: typeof core.config; generation: number };
    expect(saved.generation).toBe(3);
    expect(saved.config.rules).toHaveLength(3);
    expect(saved.config.rules.slice(0, 2)).toEqual(sampleConfig().rules);
    expect(saved.config.rules[2]).toMatchObject({
      name: "  File PDFs",
      enabled: false,
      folderId: sampleConfig().folders[0].id,
      actions: [{ kind: "move", destination: "/home/ada/Paperwork" }],
    });
  });

  it("keeps a stale-generation refusal in the editor, then on the page after closing", async () => {
    const { core, user } = await openApp({ config: sampleConfig(), generation: 1 });
    await user.click(screen.getAllByRole("button", { name: "Edit" })[0]);
    expect(inDialog().getByText("Edit rule")).toBeInTheDocument();
    // The tray's pause item stores a configuration meanwhile.
    core.generation = 2;
    setText(inDialog().getByLabelText("Rule name"), "");
    setText(inDialog().getByLabelText("Rule name"), "Renamed");
    await user.click(inDialog().getByRole("button", { name: "Save rule" }));
    expect(await inDialog().findByText(STALE_TEXT)).toBeInTheDocument();
    expect(inDialog().getByLabelText("Rule name")).toHaveValue("Renamed");
    expect(screen.queryByText(RULE_SAVED)).toBeNull();
    // The same generation is sent again and refused again.
    await user.click(inDialog().getByRole("button", { name: "Save rule" }));
    await waitFor(() => expect(core.callsOf("save_config")).toHaveLength(2));
    expect(core.callsOf("save_config").map((call) => call.args.generation)).toEqual([1, 1]);
    expect(await inDialog().findByText(STALE_TEXT)).toBeInTheDocument();
    expect(core.config.rules[0].name).toBe("Invoices to Paperwork");

    await user.click(inDialog().getByRole("button", { name: "Close rule editor" }));
    await noDialog();
    expect(screen.getByRole("alert")).toHaveTextContent(STALE_TEXT);
  });

  it("holds its buttons while busy, but not its fields", async () => {
    const { core, user } = await openApp({ config: sampleConfig() });
    await user.click(screen.getAllByRole("button", { name: "Edit" })[0]);
    core.holding = true;
    await user.click(inDialog().getByRole("button", { name: "Save rule" }));
    for (const name of ["Save rule", "Preview", "Cancel", "Close rule editor"]) {
      await waitFor(() => expect(inDialog().getByRole("button", { name })).toBeDisabled());
    }
    expect(inDialog().getByLabelText("Rule name")).toBeEnabled();
    expect(inDialog().getByRole("button", { name: "Add condition" })).toBeEnabled();
    await user.keyboard("{Escape}");
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    core.holding = false;
    await act(async () => core.release());
    await screen.findByText(RULE_SAVED);
    await noDialog();
  });

  it("picks destinations: a pick replaces the text, a cancel keeps it, a list is refused", async () => {
    const { core, user } = await openApp({ config: sampleConfig() });
    await user.click(screen.getAllByRole("button", { name: "Edit" })[0]);
    const field = inDialog().getByLabelText("Destination folder");
    core.dialogReplies.push(null);
    await user.click(inDialog().getByRole("button", { name: "Choose destination 1" }));
    await waitFor(() => expect(core.callsOf("plugin:dialog|open")).toHaveLength(1));
    expect(core.callsOf("plugin:dialog|open")[0].args).toEqual({
      options: { directory: true, multiple: false, title: "Choose a folder", defaultPath: "/home/ada/Paperwork" },
    });
    expect(field).toHaveValue("/home/ada/Paperwork");
    expect(allDialogs()).toHaveLength(1);
    expect(errorAlerts(dialog())).toEqual([]);

    core.dialogReplies.push("/home/ada/Archive");
    await user.click(inDialog().getByRole("button", { name: "Choose destination 1" }));
    await waitFor(() => expect(field).toHaveValue("/home/ada/Archive"));

    core.dialogReplies.push(["/a", "/b"]);
    await user.click(inDialog().getByRole("button", { name: "Choose destination 1" }));
    expect(await inDialog().findByText("Choose one folder at a time.")).toBeInTheDocument();
    expect(field).toHaveValue("/home/ada/Archive");
  });

  it("edits conditions and actions by their rows and checks them in order", async () => {
    const { core, user } = await openApp({ config: sampleConfig() });
    await user.click(screen.getAllByRole("button", { name: "Edit" })[0]);
    const editor = inDialog();
    const save = editor.getByRole("button", { name: "Save rule" });

    await choose(user, editor, "Property", "File size");
    const size = editor.getByLabelText("Size (MiB)");
    expect(size).toHaveValue(10);
    setText(size, "");
    expect(size).toHaveValue(null);
    expect(tipOf(save)).toBe("Size and age must be valid, non-negative numbers.");
    setText(size, "1.5");
    expect(save).toBeEnabled();

    await choose(user, editor, "Property", "Filename");
    expect(editor.getByLabelText("Text")).toHaveValue("");
    expect(editor.getByRole("checkbox", { name: "Case-sensitive" })).not.toBeChecked();
    expect(tipOf(save)).toBe("Fill in every condition.");
    await choose(user, editor, "Comparison", "matches expression");
    setText(editor.getByLabelText("Regular expression"), "^inv");
    await choose(user, editor, "Property", "Last modified");
    setText(editor.getByLabelText("Age (days)"), "");
    setText(editor.getByLabelText("Age (days)"), "0.5");
    await user.click(editor.getByRole("button", { name: "Add condition" }));
    await choose(user, editor, "Property", "File size", 1);
    setText(editor.getAllByLabelText("Size (MiB)")[0], "");
    setText(editor.getAllByLabelText("Size (MiB)")[0], "1.5");

    await choose(user, editor, "Action", "Send to Trash");
    expect(editor.getByText("Uses the OS Trash / Recycle Bin. Never permanently deletes.")).toBeInTheDocument();
    expect(editor.getByRole("button", { name: "Add action" })).toBeDisabled();
    expect(save).toBeEnabled();
    await user.click(editor.getByRole("button", { name: "Remove condition 2" }));
    await user.click(editor.getByRole("button", { name: "Add condition" }));
    setText(editor.getAllByLabelText("Text")[0], "x");
    await choose(user, editor, "Action", "Rename file");
    await user.click(editor.getByRole("button", { name: "Add action" }));
    expect(editor.getAllByLabelText("Filename template").map((input) => (input as HTMLInputElement).value)).toEqual([
      "{name:snake}{ext}",
      "{name:snake}{ext}",
    ]);
    await choose(user, editor, "Action", "Send to Trash", 1);
    expect(editor.getByRole("button", { name: "Add action" })).toBeDisabled();
    await user.click(editor.getByRole("button", { name: "Move action 2 up" }));
    expect(editor.getByRole("button", { name: "Add action" })).toBeEnabled();
    expect(tipOf(save)).toBe("Trash must be the final action.");
    await user.click(editor.getByRole("button", { name: "Move action 1 down" }));
    await choose(user, editor, "Condition matching", "Any condition");
    await choose(user, editor, "If a destination file already exists", "Keep both using a numbered filename");
    await user.click(save);
    await screen.findByText(RULE_SAVED);
    const rule = (core.callsOf("save_config")[0].args.config as typeof core.config).rules[0];
    expect(rule).toMatchObject({
      enabled: false,
      matchMode: "any",
      collision: "keepBoth",
      conditions: [
        { field: "modifiedAge", operator: "greaterThan", value: 0.5 },
        { field: "name", operator: "contains", value: "x", caseSensitive: false },
      ],
      actions: [{ kind: "rename", template: "{name:snake}{ext}" }, { kind: "trash" }],
    });
  });

  it("previews an enabled rule as edited, with enabled true, above the editor", async () => {
    const { core, user } = await openApp({ config: sampleConfig() });
    await user.click(screen.getAllByRole("button", { name: "Edit" })[0]);
    setText(inDialog().getByLabelText("Rule name"), "Invoices to Paperwork!");
    await user.click(inDialog().getByRole("button", { name: "Preview" }));
    await screen.findByText("Preview: Invoices to Paperwork!");
    expect(core.callsOf("preview_rule")[0].args.rule).toMatchObject({ name: "Invoices to Paperwork!", enabled: true });
    expect(allDialogs()).toHaveLength(2);
    await user.click(within(dialog()).getByRole("button", { name: "Close preview" }));
    await waitFor(() => expect(allDialogs()).toHaveLength(1));
    expect(inDialog().getByLabelText("Rule name")).toHaveValue("Invoices to Paperwork!");
    await user.click(inDialog().getByRole("button", { name: "Save rule" }));
    await screen.findByText(RULE_SAVED);
    expect((core.callsOf("save_config")[0].args.config as typeof core.config).rules[0].enabled).toBe(false);
  });
});
