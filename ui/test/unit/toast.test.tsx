import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import type { ToastState } from "../../src/shared/workspace";
import { TOAST_DURATION_MS, WorkspaceToast } from "../../src/shared/WorkspaceToast";

let show: (toast: ToastState | null) => void;
let closed = 0;

function Harness() {
  const [toast, setToast] = useState<ToastState | null>(null);
  show = setToast;
  return (
    <div>
      <p>elsewhere</p>
      <WorkspaceToast
        toast={toast}
        onClose={() => {
          closed += 1;
          setToast(null);
        }}
      />
    </div>
  );
}

beforeEach(() => {
  closed = 0;
  vi.useFakeTimers();
});

function toastAlert() {
  return screen.queryByRole("alert");
}

describe("toast", () => {
  it("closes after 6,500 ms", async () => {
    render(<Harness />);
    act(() => show({ message: "Rules exported. Keep this JSON file somewhere safe.", severity: "success" }));
    expect(toastAlert()).toHaveTextContent("Rules exported. Keep this JSON file somewhere safe.");
    expect(toastAlert()!.className).toMatch(/MuiAlert-colorSuccess.*MuiAlert-filled/);
    expect(TOAST_DURATION_MS).toBe(6500);
    act(() => vi.advanceTimersByTime(6499));
    expect(closed).toBe(0);
    act(() => vi.advanceTimersByTime(1));
    expect(closed).toBe(1);
  });

  it("is info without a severity, and a new toast replaces the text", () => {
    render(<Harness />);
    act(() => show({ message: "first" }));
    expect(toastAlert()!.className).toMatch(/MuiAlert-colorInfo.*MuiAlert-filled/);
    act(() => show({ message: "Failed and skipped files can be reconsidered.", severity: "info" }));
    expect(screen.queryByText("first")).toBeNull();
    expect(toastAlert()).toHaveTextContent("Failed and skipped files can be reconsidered.");
  });

  it("keeps its text while it slides out after closing", () => {
    render(<Harness />);
    act(() => show({ message: "Login startup is disabled.", severity: "success" }));
    act(() => show(null));
    expect(screen.getByText("Login startup is disabled.")).toBeInTheDocument();
    act(() => vi.runAllTimers());
    expect(screen.queryByText("Login startup is disabled.")).toBeNull();
  });

  it.each([
    ["its close button", () => fireEvent.click(screen.getByRole("button", { name: /close/i }))],
    ["Escape", () => fireEvent.keyDown(document.body, { key: "Escape" })],
  ])("closes by %s", (_name, closeIt) => {
    render(<Harness />);
    act(() => show({ message: "Login startup is disabled.", severity: "success" }));
    act(() => closeIt());
    expect(closed).toBe(1);
  });

  it("closes by a click elsewhere in the page", () => {
    render(<Harness />);
    act(() => show({ message: "Login startup is disabled.", severity: "success" }));
    // The snackbar listens for clicks away only after the showing click ended.
    act(() => vi.advanceTimersByTime(0));
    act(() => {
      fireEvent.mouseDown(screen.getByText("elsewhere"));
      fireEvent.mouseUp(screen.getByText("elsewhere"));
      fireEvent.click(screen.getByText("elsewhere"));
    });
    expect(closed).toBe(1);
  });
});
