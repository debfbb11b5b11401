import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useEffect } from "react";
import { engineApi } from "../../src/api/engineApi";
import { ConfirmDialog } from "../../src/shared/ConfirmDialog";
import { useWorkspace, type WorkspaceState } from "../../src/app/useWorkspace";
import { installFakeCore, sampleConfig } from "../fakeCore";

let workspace: WorkspaceState;

function Harness() {
  const current = useWorkspace();
  useEffect(() => {
    workspace = current;
  });
  return (
    <ConfirmDialog
      request={current.confirmations.confirmation}
      disabled={current.disabled}
      actionError={current.actions.actionError}
      onCancel={() => current.confirmations.requestConfirmation(null)}
      runAction={current.actions.runAction}
    />
  );
}

async function setUp() {
  const core = installFakeCore(window, { config: sampleConfig() });
  render(<Harness />);
  await waitFor(() => expect(workspace.polling.currentSnapshot).not.toBeNull());
  return core;
}

function ask(options: { dangerous?: boolean; action: () => Promise<unknown> }) {
  act(() =>
    workspace.confirmations.requestConfirmation({
      title: "Clear activity?",
      text: "The activity log is emptied.",
      label: "Clear activity",
      dangerous: options.dangerous,
      action: options.action,
    }),
  );
}

describe("ConfirmDialog", () => {
  it("shows the request and runs its action, which closes it", async () => {
    const core = await setUp();
    const user = userEvent.setup();
    ask({
      action: async () => {
        await engineApi.clearActivity();
        workspace.confirmations.requestConfirmation(null);
      },
    });
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText("Clear activity?")).toBeInTheDocument();
    expect(within(dialog).getByText("The activity log is emptied.")).toBeInTheDocument();
    const confirm = within(dialog).getByRole("button", { name: "Clear activity" });
    expect(confirm.className).toMatch(/colorPrimary/);
    await user.click(confirm);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(core.callsOf("clear_activity")).toHaveLength(1);
  });

  it("stays open with the error when the action fails, and Cancel closes it", async () => {
    const core = await setUp();
    const user = userEvent.setup();
    core.failNext("clear_activity", "database is locked");
    ask({
      dangerous: true,
      action: async () => {
        await engineApi.clearActivity();
        workspace.confirmations.requestConfirmation(null);
      },
    });
    const confirm = screen.getByRole("button", { name: "Clear activity" });
    expect(confirm.className).toMatch(/colorError/);
    await user.click(confirm);
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("database is locked"));
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("cannot be dismissed or pressed while the action runs", async () => {
    const core = await setUp();
    const user = userEvent.setup();
    core.holding = true;
    ask({
      action: async () => {
        await engineApi.clearActivity();
        workspace.confirmations.requestConfirmation(null);
      },
    });
    await user.click(screen.getByRole("button", { name: "Clear activity" }));
    expect(screen.getByRole("button", { name: "Cancel" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Clear activity" })).toBeDisabled();
    await user.keyboard("{Escape}");
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    core.holding = false;
    await act(async () => core.release());
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("is dismissed by Escape when idle", async () => {
    await setUp();
    const user = userEvent.setup();
    ask({ action: async () => undefined });
    await user.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(workspace.confirmations.confirmation).toBeNull();
  });

  it("keeps the closed request's texts while it fades out", async () => {
    await setUp();
    ask({ action: async () => undefined });
    act(() => workspace.confirmations.requestConfirmation(null));
    // Still mounted for the closing transition, with the same texts.
    const fading = screen.getByRole("dialog", { hidden: true });
    expect(within(fading).getByText("Clear activity?")).toBeInTheDocument();
    expect(within(fading).getByRole("button", { name: "Clear activity", hidden: true })).toBeDisabled();
    await waitFor(() => expect(screen.queryByRole("dialog", { hidden: true })).toBeNull());
  });
});
