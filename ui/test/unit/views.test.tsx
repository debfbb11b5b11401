import { act, screen, waitFor, within } from "@testing-library/react";
import type { ActivityEntry, Config } from "../../src/api/types";
import { emptyConfig, sampleConfig, STALE_TEXT } from "../fakeCore";
import { choose, inDialog, noDialog, openApp } from "./appHarness";

// These tests drive the whole page; a busy machine makes them slow.
vi.setConfig({ testTimeout: 60000 });

function threeRules(): Config {
  const config = sampleConfig();
  const [downloads, scans] = config.folders;
  return {
    ...config,
    rules: [
      { ...config.rules[1], id: "11111111-1111-4111-8111-111111111111", folderId: scans.id, name: "Scan rule" },
      { ...config.rules[0], id: "22222222-2222-4222-8222-222222222222", folderId: downloads.id, name: "First download rule" },
      {
        ...config.rules[0],
        id: "33333333-3333-4333-8333-333333333333",
        folderId: downloads.id,
        name: "Sizes",
        enabled: false,
        conditions: [
          { field: "size", operator: "greaterThan", value: 1572864 },
          { field: "name", operator: "matches", value: "^a", caseSensitive: false },
        ],
        actions: [
          { kind: "copy", destination: "/home/ada/Backup/" },
          { kind: "rename", template: "{name}{ext}" },
        ],
      },
    ],
  };
}

describe("the rules view", () => {
  it("starts with one folder: Export and New rule wait, Import does not", async () => {
    await openApp({ config: emptyConfig() });
    expect(screen.getByText("Start with one folder")).toBeInTheDocument();
    expect(screen.getByText("Nothing moves until you explicitly run or enable a rule.")).toBeInTheDocument();
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("Your rules");
    expect(screen.getByText("Give every file a place. Let Tidyframe take it from there.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Export" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "New rule" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Import" })).toBeEnabled();
    expect(screen.getByRole("button", { name: "Add your first folder" })).toBeEnabled();
  });

  it("shows the cards with their summaries, counts over the whole configuration, and searches", async () => {
    const { user } = await openApp({ config: { ...threeRules(), paused: true }, processedCount: 12 });
    await user.click(within(screen.getByRole("navigation")).getByText("Downloads"));
    const cards = screen.getAllByTestId("rule-card");
    expect(cards).toHaveLength(2);
    const sizes = within(cards[1]);
    expect(sizes.getByText("Sizes")).toBeInTheDocument();
    expect(sizes.getByText("Disabled")).toBeInTheDocument();
    expect(sizes.getByText("Downloads · All conditions")).toBeInTheDocument();
    expect(sizes.getByText("Size > 1.5 MiB")).toBeInTheDocument();
    expect(sizes.getByText('Name matches regex "^a"')).toBeInTheDocument();
    expect(sizes.getByText(/^Copy to Backup/).textContent).toBe("Copy to Backup  →  Rename to {name}{ext}");
    expect(sizes.getByRole("switch", { name: "Enable Sizes" })).not.toBeChecked();
    expect(within(cards[0]).getByRole("switch", { name: "Disable First download rule" })).toBeChecked();
    expect(screen.getByText("Rules run from top to bottom. The first matching enabled rule handles each file.")).toBeInTheDocument();
    // Counts cover every folder.
    expect(screen.getByText("Automatic processing is paused")).toBeInTheDocument();
    expect(screen.getByText("Only the folders you choose").parentElement).toHaveTextContent("2");
    expect(screen.getByText("Automatic processing is paused").parentElement).toHaveTextContent("1");
    expect(screen.getByText("In your retained activity").parentElement).toHaveTextContent("12");

    await user.type(screen.getByRole("textbox", { name: "Search rules" }), "BACKUP");
    expect(screen.getAllByTestId("rule-card")).toHaveLength(1);
    await user.type(screen.getByRole("textbox", { name: "Search rules" }), "zzz");
    expect(screen.getByText("No rules match that search")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Create your first rule" })).toBeNull();
    // The search survives another view; the sidebar's entries empty it.
    await user.click(screen.getByRole("button", { name: "Activity" }));
    await user.click(within(screen.getByRole("navigation")).getByText("Downloads"));
    expect(screen.getByRole("textbox", { name: "Search rules" })).toHaveValue("");
  });

  it("moves rules within the whole list and keeps the ends of the whole list", async () => {
    const { core, user } = await openApp({ config: threeRules(), generation: 5 });
    await user.click(within(screen.getByRole("navigation")).getByText("Downloads"));
    expect(screen.getByRole("button", { name: "Move Sizes down" })).toBeDisabled();
    const up = screen.getByRole("button", { name: "Move First download rule up" });
    expect(up).toBeEnabled();
    await user.click(up);
    await waitFor(() => expect(core.callsOf("save_config")).toHaveLength(1));
    expect(core.callsOf("save_config")[0].args.generation).toBe(5);
    expect(core.config.rules.map((rule) => rule.name)).toEqual(["First download rule", "Scan rule", "Sizes"]);
    await waitFor(() => expect(screen.getByRole("button", { name: "Move First download rule up" })).toBeDisabled());
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("duplicates a rule disabled at the end of the whole list", async () => {
    const { core, user } = await openApp({ config: threeRules() });
    await user.click(within(screen.getByRole("navigation")).getByText("Scans"));
    await user.click(screen.getByRole("button", { name: "Duplicate Scan rule" }));
    await waitFor(() => expect(core.config.rules).toHaveLength(4));
    expect(core.config.rules[3]).toMatchObject({ name: "Scan rule copy", enabled: false, folderId: threeRules().rules[0].folderId });
    expect(core.config.rules[3].id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(await screen.findByText("Scan rule copy")).toBeInTheDocument();
  });

  it("switches a rule off at once and on only after confirmation", async () => {
    const { core, user } = await openApp({ config: threeRules(), generation: 1 });
    await user.click(screen.getByRole("switch", { name: "Disable First download rule" }));
    await waitFor(() => expect(core.config.rules[1].enabled).toBe(false));
    expect(screen.queryByRole("dialog")).toBeNull();

    await user.click(await screen.findByRole("switch", { name: "Enable Sizes" }));
    const confirm = inDialog();
    expect(confirm.getByText('Enable "Sizes"?')).toBeInTheDocument();
    expect(
      confirm.getByText(
        "This rule will process matching existing files as well as new arrivals after a stability check. Preview the rule first if you have not reviewed its effects.",
      ),
    ).toBeInTheDocument();
    expect(confirm.getByRole("button", { name: "Enable rule" }).className).toMatch(/colorPrimary/);
    await user.click(confirm.getByRole("button", { name: "Cancel" }));
    await noDialog();
    expect(screen.getByRole("switch", { name: "Enable Sizes" })).not.toBeChecked();

    await user.click(screen.getByRole("switch", { name: "Enable Sizes" }));
    await user.click(inDialog().getByRole("button", { name: "Enable rule" }));
    await noDialog();
    expect(core.config.rules[2].enabled).toBe(true);
    expect(core.callsOf("save_config").map((call) => call.args.generation)).toEqual([1, 2]);
  });

  it("removes a rule after a dangerous confirmation that keeps a refusal in view", async () => {
    const { core, user } = await openApp({ config: threeRules(), generation: 1 });
    await user.click(screen.getByRole("button", { name: "Remove Sizes" }));
    const confirm = inDialog();
    expect(confirm.getByText('Remove "Sizes"?')).toBeInTheDocument();
    expect(confirm.getByText("Only this rule definition is removed. No files or action history will be deleted.")).toBeInTheDocument();
    expect(confirm.getByRole("button", { name: "Remove rule" }).className).toMatch(/colorError/);
    core.generation = 2;
    await user.click(confirm.getByRole("button", { name: "Remove rule" }));
    expect(await inDialog().findByText(STALE_TEXT)).toBeInTheDocument();
    expect(core.config.rules).toHaveLength(3);
    await user.click(inDialog().getByRole("button", { name: "Cancel" }));
    await noDialog();
    // Starting again uses the snapshot that the next poll brings.
    const reads = core.callsOf("get_snapshot").length;
    await waitFor(() => expect(core.callsOf("get_snapshot").length).toBeGreaterThan(reads), { timeout: 8000 });
    await act(async () => undefined);
    await user.click(screen.getByRole("button", { name: "Remove Sizes" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Remove rule" })).toBeEnabled());
    await user.click(screen.getByRole("button", { name: "Remove rule" }));
    await noDialog();
    expect(core.config.rules.map((rule) => rule.name)).toEqual(["Scan rule", "First download rule"]);
  });
});

const ROWS: ActivityEntry[] = [
  {
    id: 3,
    timestamp: "2026-12-16T23:30:00Z",
    ruleName: "Invoices",
    source: "/home/ada/Downloads/b.pdf",
    outcome: "error",
    message: "Permission denied (os error 13)",
    destinations: [],
  },
  {
    id: 2,
    timestamp: "2026-12-16T10:00:00Z",
    ruleName: "Invoices",
    source: "/home/ada/Downloads/a.pdf",
    outcome: "success",
    message: "Completed.",
    destinations: ["/home/ada/Paperwork/a.pdf", "/home/ada/Backup/a.pdf"],
  },
  {
    id: 1,
    timestamp: "2026-12-16T09:00:00Z",
    ruleName: "Invoices",
    source: "/home/ada/Downloads/c.pdf",
    outcome: "skipped",
    message: "A file with that name already exists.",
    destinations: [],
  },
];

describe("the activity view", () => {
  it("shows an empty log with Clear off and Retry failures on", async () => {
    const { user } = await openApp({ config: sampleConfig() });
    await user.click(screen.getByRole("button", { name: "Activity" }));
    expect(screen.getByText("Nothing filed yet")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Clear" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Retry failures" })).toBeEnabled();
    expect(
      screen.getByText("Showing up to 200 of the latest 1,000 activity entries. Activity is not a file backup or an Undo system."),
    ).toBeInTheDocument();
  });

  it("shows the rows in the snapshot's order with their results, retries and clears", async () => {
    const { core, user } = await openApp({ config: sampleConfig(), activity: ROWS });
    await user.click(screen.getByRole("button", { name: "Activity" }));
    const rows = screen.getAllByTestId("activity-row");
    expect(rows.map((row) => within(row).getAllByText(/\.pdf$/)[0].textContent)).toEqual(["b.pdf", "a.pdf", "c.pdf"]);
    expect(within(rows[0]).getByText("Failed").closest(".MuiChip-root")!.className).toMatch(/colorError/);
    expect(within(rows[0]).getByText("Permission denied (os error 13)")).toHaveStyle({ color: "rgb(211, 47, 47)" });
    expect(within(rows[0]).queryByText(/^To: /)).toBeNull();
    // 23:30 UTC is the next day east of UTC (the tests run at UTC+14).
    expect(within(rows[0]).getByText(new Date("2026-12-16T23:30:00Z").toLocaleString())).toBeInTheDocument();
    expect(new Date("2026-12-16T23:30:00Z").toLocaleString()).toMatch(/17/);
    expect(within(rows[1]).getByText("Completed").closest(".MuiChip-root")!.className).toMatch(/colorSuccess/);
    expect(within(rows[1]).getAllByText(/^To: /).map((line) => line.textContent)).toEqual([
      "To: /home/ada/Paperwork/a.pdf",
      "To: /home/ada/Backup/a.pdf",
    ]);
    expect(within(rows[2]).getByText("Skipped").closest(".MuiChip-root")!.className).toMatch(/colorWarning/);
    expect(within(rows[2]).getByText("A file with that name already exists.")).toHaveStyle({ color: "rgb(116, 117, 138)" });

    await user.click(screen.getByRole("button", { name: "Retry failures" }));
    expect(inDialog().getByText("Retry failed and skipped files?")).toBeInTheDocument();
    await user.click(inDialog().getByRole("button", { name: "Retry files" }));
    await screen.findByText("Failed and skipped files can be reconsidered.");
    await noDialog();
    expect(core.callsOf("retry_failures").map((call) => call.args)).toEqual([{}]);

    await user.click(screen.getByRole("button", { name: "Clear" }));
    expect(inDialog().getByText("Clear activity?")).toBeInTheDocument();
    expect(
      inDialog().getByText("Only the visible activity log is cleared. Files and duplicate-processing protection are preserved."),
    ).toBeInTheDocument();
    await user.click(inDialog().getByRole("button", { name: "Clear activity" }));
    await noDialog();
    expect(await screen.findByText("Nothing filed yet")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Clear" })).toBeDisabled();
  });
});

describe("the settings view", () => {
  it("shows an isolated profile's startup, the engine's state and the version line", async () => {
    const { user } = await openApp({
      config: emptyConfig(),
      isolated: true,
      profile: "/tmp/tidyframe-profile",
      status: { state: "starting", lastScan: null, issues: [], nativeWatches: 0 },
    });
    await user.click(screen.getByRole("button", { name: "Settings" }));
    expect(screen.getByRole("switch", { name: "Launch at login" })).toBeDisabled();
    expect(screen.getByRole("switch", { name: "Launch at login" })).not.toBeChecked();
    expect(
      screen.getByText(
        "Login startup is available in the packaged app's normal profile, not in development or isolated profiles.",
      ),
    ).toBeInTheDocument();
    expect(screen.getByText("Local profile: /tmp/tidyframe-profile")).toBeInTheDocument();
    expect(screen.getByText("Native watches: 0. Last reconciliation: starting.")).toBeInTheDocument();
    expect(
      screen.getByText(
        "Tidyframe 0.2.3 · Brenlox · Built with GTK and WebKitGTK for the desktop shell and Material UI (MUI) for the interface. OCR, Finder tags, scripts, and archive actions are not part of this version.",
      ),
    ).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Export rules" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Import rules" })).toBeEnabled();
  });

  it("switches login startup with its toasts and saves a new theme", async () => {
    const { core, user } = await openApp({
      config: sampleConfig(),
      generation: 3,
      status: { state: "watching", lastScan: "2026-12-17T04:00:00Z", issues: [], nativeWatches: 2 },
    });
    await user.click(screen.getByRole("button", { name: "Settings" }));
    expect(screen.queryByText(/packaged app's normal profile/)).toBeNull();
    expect(
      screen.getByText(`Native watches: 2. Last reconciliation: ${new Date("2026-12-17T04:00:00Z").toLocaleTimeString()}.`),
    ).toBeInTheDocument();
    await user.click(screen.getByRole("switch", { name: "Launch at login" }));
    await screen.findByText("Tidyframe will start hidden at login.");
    await waitFor(() => expect(screen.getByRole("switch", { name: "Launch at login" })).toBeChecked());
    await user.click(screen.getByRole("switch", { name: "Launch at login" }));
    await screen.findByText("Login startup is disabled.");
    expect(core.callsOf("set_startup").map((call) => call.args)).toEqual([{ enabled: true }, { enabled: false }]);

    await choose(user, within(document.body), "Theme", "Follow system");
    expect(core.callsOf("save_config")).toHaveLength(0);
    await choose(user, within(document.body), "Theme", "Dark");
    await waitFor(() => expect(core.config.theme).toBe("dark"));
    expect(core.callsOf("save_config")[0].args.generation).toBe(3);
    await waitFor(() => expect(screen.getByRole("combobox", { name: "Theme" })).toHaveTextContent("Dark"));
  });
});
