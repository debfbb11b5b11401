import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { WorkspaceApp } from "../../src/app/WorkspaceApp";
import { installFakeCore, OFFLINE_TEXT, sampleConfig, type FakeCoreOptions } from "../fakeCore";

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function openApp(options: FakeCoreOptions) {
  const core = installFakeCore(window, options);
  render(<WorkspaceApp />);
  await advance(0);
  return core;
}

function alerts(): string[] {
  return screen.queryAllByRole("alert").map((alert) => alert.textContent ?? "");
}

function breadcrumb(): string {
  return (screen.getByTestId("breadcrumb").textContent ?? "").replace(/\s+/g, " ").trim();
}

const SECONDARY_TEXT = "rgb(116, 117, 138)";

beforeEach(() => {
  vi.useFakeTimers();
});

describe("connection splash", () => {
  it("shows the spinner, then the error with its explanation, then the frame once the core answers", async () => {
    const core = installFakeCore(window, { config: sampleConfig(), online: false });
    core.holding = true;
    render(<WorkspaceApp />);
    expect(screen.getByLabelText("Loading Tidyframe")).toBeInTheDocument();
    expect(screen.getByText("Tidyframe")).toBeInTheDocument();
    core.holding = false;
    await act(async () => core.release());
    expect(screen.queryByLabelText("Loading Tidyframe")).toBeNull();
    expect(alerts()).toEqual([OFFLINE_TEXT]);
    const explanation = screen.getByText(
      "The native engine is unavailable. Open the desktop app; the browser page alone cannot watch folders.",
    );
    expect(getComputedStyle(explanation).color).toBe(SECONDARY_TEXT);
    expect(screen.getByRole("button", { name: "Retry connection" })).toBeInTheDocument();

    core.online = true;
    await advance(2500);
    expect(screen.getByRole("heading", { name: "Watched folders" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Retry connection" })).toBeNull();
  });

  it("keeps a failed retry's text for the page alert once the frame shows", async () => {
    const core = await openApp({ config: sampleConfig(), online: false });
    fireEvent.click(screen.getByRole("button", { name: "Retry connection" }));
    await advance(0);
    expect(core.callsOf("get_snapshot")).toHaveLength(2);
    expect(alerts()).toEqual([OFFLINE_TEXT]);
    core.online = true;
    await advance(2500);
    // The frame shows the retry's own failure, not a lost connection.
    expect(alerts()).toEqual([OFFLINE_TEXT]);
    fireEvent.click(within(screen.getByRole("alert")).getByRole("button", { name: /close/i }));
    expect(alerts()).toEqual([]);
  });
});

describe("workspace frame", () => {
  it("lists the folders, counts the rules and follows the sidebar in the breadcrumb", async () => {
    await openApp({ config: sampleConfig() });
    const nav = screen.getByRole("navigation", { name: "Workspace" });
    expect(within(nav).getByTestId("all-rules-count")).toHaveTextContent("2");
    expect(breadcrumb()).toBe("Workspace / All rules");

    fireEvent.click(within(nav).getByText("Scans"));
    expect(breadcrumb()).toBe("Workspace / Scans");
    expect(within(nav).getByText("Scans").closest("[role=button],a,div.MuiListItemButton-root")).toHaveClass("Mui-selected");

    fireEvent.click(within(nav).getByText("Activity"));
    expect(breadcrumb()).toBe("Workspace / Activity");
    fireEvent.click(within(nav).getByText("Settings"));
    expect(breadcrumb()).toBe("Workspace / Settings");
    // The folder filter survives a visit to Activity or Settings.
    fireEvent.click(within(nav).getByText("Activity"));
    expect(within(nav).getByText("Scans").closest(".MuiListItemButton-root")).not.toHaveClass("Mui-selected");

    fireEvent.click(within(nav).getByText("All rules"));
    expect(breadcrumb()).toBe("Workspace / All rules");
    expect(getComputedStyle(screen.getByTestId("breadcrumb")).color).toBe(SECONDARY_TEXT);
    expect(getComputedStyle(screen.getByTestId("all-rules-count")).color).toBe(SECONDARY_TEXT);
    const footer = screen.getByText(
      "You can close this window. Tidyframe keeps working from your menu bar / system tray.",
    );
    expect(getComputedStyle(footer).color).toBe(SECONDARY_TEXT);
  });

  it("names each folder entry by the folder's name and describes it by its path, also while its tooltip shows", async () => {
    await openApp({ config: sampleConfig() });
    const nav = screen.getByRole("navigation", { name: "Workspace" });
    const [downloads, scans] = sampleConfig().folders;
    for (const folder of [downloads, scans]) {
      expect(within(nav).getByRole("button", { name: folder.name })).toHaveAccessibleDescription(folder.path);
    }
    const entry = within(nav).getByRole("button", { name: downloads.name });
    fireEvent.mouseOver(entry);
    await advance(1000);
    const tooltip = screen.getByRole("tooltip");
    expect(tooltip).toHaveTextContent(downloads.path);
    expect(tooltip).toHaveAttribute("data-popper-placement", "right");
    expect(entry).toHaveAccessibleName(downloads.name);
    expect(entry).toHaveAccessibleDescription(downloads.path);
  });

  it("shows All rules when the filtered folder is removed elsewhere", async () => {
    const core = await openApp({ config: sampleConfig() });
    fireEvent.click(screen.getByText("Scans"));
    expect(breadcrumb()).toBe("Workspace / Scans");
    core.config = { ...core.config, folders: core.config.folders.slice(0, 1), rules: core.config.rules.slice(0, 1) };
    await advance(2500);
    expect(breadcrumb()).toBe("Workspace / All rules");
    expect(document.querySelectorAll(".Mui-selected")).toHaveLength(0);
  });

  it("says so when nothing is watched", async () => {
    await openApp({});
    expect(screen.getByText("Add a folder to begin.")).toBeInTheDocument();
    expect(screen.getByText("Nothing is watched yet.")).toBeInTheDocument();
    expect(screen.getByTestId("all-rules-count")).toHaveTextContent("0");
    expect(screen.getByTestId("status-chip")).toHaveTextContent("Ready");
  });

  it("shows the isolated profile and the engine's issues with their severity", async () => {
    const core = await openApp({
      config: sampleConfig(),
      isolated: true,
      status: { state: "watching", lastScan: null, issues: ["Filesystem watcher: a", "Filesystem watcher: b"], nativeWatches: 1 },
    });
    expect(alerts()).toEqual([
      "Isolated profile. This window does not use your normal Tidyframe configuration.",
      "Filesystem watcher: a",
      "Filesystem watcher: b",
    ]);
    const [isolated, first] = screen.getAllByRole("alert");
    expect(isolated.className).toMatch(/colorInfo/);
    expect(first.className).toMatch(/colorWarning/);
    expect(screen.getByTestId("status-chip")).toHaveTextContent("Needs attention");

    core.status = {
      state: "error",
      lastScan: null,
      issues: ["Engine stopped: disk I/O error. Restart Tidyframe after resolving the error."],
      nativeWatches: 0,
    };
    await advance(2500);
    expect(screen.getAllByRole("alert")[1].className).toMatch(/colorError/);
    expect(screen.getByTestId("status-chip")).toHaveTextContent("Engine stopped");
  });

  it("disables every change while disconnected and keeps the last snapshot", async () => {
    const core = await openApp({ config: sampleConfig() });
    const pause = screen.getByRole("button", { name: "Pause watching" });
    expect(pause).toBeEnabled();
    core.online = false;
    await advance(2500);
    expect(alerts()).toEqual([`${OFFLINE_TEXT} Changes are disabled until the engine reconnects.`]);
    expect(screen.getByTestId("status-chip")).toHaveTextContent("Disconnected");
    expect(screen.getByTestId("status-chip")).toHaveAttribute("data-color", "warning");
    expect(pause).toBeDisabled();
    expect(screen.getByRole("button", { name: "Add watched folder" })).toBeDisabled();
    expect(screen.getByText("Downloads")).toBeInTheDocument();
    core.online = true;
    await advance(2500);
    expect(alerts()).toEqual([]);
    expect(pause).toBeEnabled();
  });

  it("pauses and resumes from the header, with a spinner while the change runs", async () => {
    const core = await openApp({ config: sampleConfig(), status: { state: "watching", lastScan: null, issues: [], nativeWatches: 1 } });
    core.holding = true;
    fireEvent.click(screen.getByRole("button", { name: "Pause watching" }));
    await advance(0);
    expect(screen.getByLabelText("Working")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Pause watching" })).toBeDisabled();
    core.holding = false;
    await act(async () => core.release());
    await advance(0);
    expect(screen.queryByLabelText("Working")).toBeNull();
    expect(core.callsOf("save_config")[0].args).toEqual({ config: { ...sampleConfig(), paused: true }, generation: 0 });
    const resume = screen.getByRole("button", { name: "Resume watching" });
    expect(screen.getByTestId("status-chip")).toHaveTextContent("Paused");
    expect(screen.getByTestId("status-paused-icon")).toBeInTheDocument();

    fireEvent.mouseOver(resume.parentElement!);
    await advance(1000);
    expect(screen.getByRole("tooltip")).toHaveTextContent("Resume automatic processing");
  });

  it("shows a failed pause as a closable page alert", async () => {
    const core = await openApp({ config: sampleConfig() });
    core.failNext("save_config", "Configuration changed elsewhere. Refresh and review before saving or running.");
    fireEvent.click(screen.getByRole("button", { name: "Pause watching" }));
    await advance(0);
    expect(alerts()).toEqual(["Configuration changed elsewhere. Refresh and review before saving or running."]);
    expect(core.config.paused).toBe(false);
  });
});
