import { render, screen } from "@testing-library/react";
import type { ScanStatus } from "../../src/api/types";
import { StatusChip } from "../../src/app/StatusChip";
import { statusChipModel } from "../../src/app/statusChipModel";

function status(state: string, issues: string[] = []): ScanStatus {
  return { state, lastScan: null, issues, nativeWatches: 0 };
}

describe("status chip", () => {
  it.each<[string, string | null, ScanStatus, string, string, boolean]>([
    ["disconnected wins over everything", "gone", status("error", ["Engine stopped: x."]), "Disconnected", "warning", false],
    ["disconnected while paused keeps the pause symbol", "gone", status("paused"), "Disconnected", "warning", true],
    ["engine stopped", null, status("error", ["Engine stopped: x."]), "Engine stopped", "warning", false],
    ["an issue while watching", null, status("watching", ["Filesystem watcher: x"]), "Needs attention", "warning", false],
    ["an issue while paused", null, status("paused", ["x"]), "Needs attention", "warning", true],
    ["paused", null, status("paused"), "Paused", "default", true],
    ["working", null, status("working"), "Filing", "success", false],
    ["watching", null, status("watching"), "Watching", "success", false],
    ["starting", null, status("starting"), "Ready", "default", false],
    ["idle", null, status("idle"), "Ready", "default", false],
  ])("%s", (_name, connectionError, scan, label, color, pausedIcon) => {
    expect(statusChipModel(connectionError, scan)).toEqual({ label, color, pausedIcon });
  });

  it("draws a dot, or the pause symbol when paused", () => {
    const { rerender } = render(<StatusChip connectionError={null} status={status("watching")} />);
    expect(screen.getByTestId("status-chip")).toHaveTextContent("Watching");
    expect(screen.getByTestId("status-dot")).toBeInTheDocument();
    expect(screen.queryByTestId("status-paused-icon")).toBeNull();
    rerender(<StatusChip connectionError={null} status={status("paused")} />);
    expect(screen.getByTestId("status-paused-icon")).toBeInTheDocument();
    expect(screen.queryByTestId("status-dot")).toBeNull();
  });
});
