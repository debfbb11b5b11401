import { act, renderHook } from "@testing-library/react";
import { POLL_INTERVAL_MS, useSnapshotPolling } from "../../src/app/useSnapshotPolling";
import { installFakeCore, OFFLINE_TEXT, sampleConfig } from "../fakeCore";

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

beforeEach(() => {
  vi.useFakeTimers();
});

describe("snapshot polling", () => {
  it("reads once at mount and then every 2,500 ms", async () => {
    const core = installFakeCore(window, { config: sampleConfig(), generation: 5 });
    const { result } = renderHook(() => useSnapshotPolling());
    expect(POLL_INTERVAL_MS).toBe(2500);
    await advance(0);
    expect(core.callsOf("get_snapshot")).toHaveLength(1);
    expect(result.current.currentSnapshot?.generation).toBe(5);

    await advance(2499);
    expect(core.callsOf("get_snapshot")).toHaveLength(1);
    await advance(1);
    expect(core.callsOf("get_snapshot")).toHaveLength(2);
    await advance(2500 * 2);
    expect(core.callsOf("get_snapshot")).toHaveLength(4);
  });

  it("reads nothing while the page is hidden and reads at once when it is shown again", async () => {
    let state: DocumentVisibilityState = "hidden";
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => state);
    const turn = async (next: DocumentVisibilityState) => {
      state = next;
      await act(async () => {
        document.dispatchEvent(new Event("visibilitychange"));
      });
    };
    const core = installFakeCore(window, { config: sampleConfig(), generation: 5 });
    const { result } = renderHook(() => useSnapshotPolling());
    // Started in the background: no read at all.
    await advance(2500 * 4);
    expect(core.callsOf("get_snapshot")).toHaveLength(0);
    expect(result.current.currentSnapshot).toBeNull();

    await turn("visible");
    await advance(0);
    expect(core.callsOf("get_snapshot")).toHaveLength(1);
    expect(result.current.currentSnapshot?.generation).toBe(5);
    await advance(2500);
    expect(core.callsOf("get_snapshot")).toHaveLength(2);

    await turn("hidden");
    core.generation = 6;
    await advance(2500 * 4);
    expect(core.callsOf("get_snapshot")).toHaveLength(2);

    // Shown again: the change made meanwhile is on screen at once.
    await turn("visible");
    await advance(0);
    expect(core.callsOf("get_snapshot")).toHaveLength(3);
    expect(result.current.currentSnapshot?.generation).toBe(6);
    // A second "visible" does not start a second timer.
    await turn("visible");
    await advance(2500);
    expect(core.callsOf("get_snapshot")).toHaveLength(4);
  });

  it("keeps the snapshot on screen while the replies read the same", async () => {
    const core = installFakeCore(window, { config: sampleConfig(), generation: 5 });
    const { result } = renderHook(() => useSnapshotPolling());
    await advance(0);
    const first = result.current.currentSnapshot;
    await advance(2500 * 2);
    expect(core.callsOf("get_snapshot")).toHaveLength(3);
    expect(result.current.currentSnapshot).toBe(first);
    core.generation = 6;
    await advance(2500);
    expect(result.current.currentSnapshot).not.toBe(first);
    expect(result.current.currentSnapshot?.generation).toBe(6);
  });

  it("skips ticks while a read is in flight instead of queueing them", async () => {
    const core = installFakeCore(window, { config: sampleConfig() });
    core.holding = true;
    const { result } = renderHook(() => useSnapshotPolling());
    await advance(2500 * 3);
    expect(core.callsOf("get_snapshot")).toHaveLength(1);
    expect(result.current.currentSnapshot).toBeNull();

    core.holding = false;
    await act(async () => core.release());
    expect(result.current.currentSnapshot).not.toBeNull();
    expect(core.callsOf("get_snapshot")).toHaveLength(1);
    await advance(2500);
    expect(core.callsOf("get_snapshot")).toHaveLength(2);
  });

  it("keeps the last snapshot on a failed read and clears the error on the next success", async () => {
    const core = installFakeCore(window, { config: sampleConfig(), generation: 1 });
    const { result } = renderHook(() => useSnapshotPolling());
    await advance(0);
    const first = result.current.currentSnapshot;
    expect(first?.generation).toBe(1);
    expect(result.current.pollFailed).toBe(false);

    core.online = false;
    await advance(2500);
    expect(result.current.connectionError).toBe(OFFLINE_TEXT);
    expect(result.current.pollFailed).toBe(true);
    expect(result.current.currentSnapshot).toBe(first);

    core.online = true;
    core.generation = 2;
    await advance(2500);
    expect(result.current.connectionError).toBeNull();
    expect(result.current.currentSnapshot?.generation).toBe(2);
  });

  it("stops at unmount and drops replies that arrive later", async () => {
    const core = installFakeCore(window, { config: sampleConfig() });
    core.holding = true;
    const { result, unmount } = renderHook(() => useSnapshotPolling());
    await advance(0);
    unmount();
    core.holding = false;
    await act(async () => core.release());
    await advance(2500 * 4);
    expect(core.callsOf("get_snapshot")).toHaveLength(1);
    expect(result.current.currentSnapshot).toBeNull();
    expect(result.current.connectionError).toBeNull();
  });

  it("lets refreshSnapshot store a reply and pass a failure to its caller", async () => {
    const core = installFakeCore(window, { config: sampleConfig(), generation: 3 });
    const { result } = renderHook(() => useSnapshotPolling());
    await advance(0);
    core.generation = 8;
    await act(async () => {
      await result.current.refreshSnapshot();
    });
    expect(result.current.currentSnapshot?.generation).toBe(8);
    core.failNext("get_snapshot", "Activity count is invalid.");
    await act(async () => {
      await expect(result.current.refreshSnapshot()).rejects.toThrow("Activity count is invalid.");
    });
    expect(result.current.connectionError).toBeNull();
  });
});
