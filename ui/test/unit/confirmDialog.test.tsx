import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useEffect } from "react";
import { engineApi } from "../../src/api/engineApi";
import { ConfirmDialog } from "../../src/app/ConfirmDialog";
import { useWorkspace, type Workspace } from "../../src/app/useWorkspace";
import { installFakeCore, sampleConfig } from "../fakeCore";

let workspace: Workspace;

function Harness() {
  const current = useWorkspace();
  useEffect(() => {
    workspace = current;
  });
  return (
    <ConfirmDialog
      request={current.confirmation}
      disabled={current.disabled}
      actionError={current.actionError}
      onCancel={() => current.requestConfirmation(null)}
      runAction={current.runAction}
    />
  );
}

async function setUp() {
  const core = installFakeCore(window, { config: sampleConfig() });
  render(<Harness />);
  await waitFor(() => expect(workspace.currentSnapshot).not.toBeNull());
  return core;
}

function ask(options: { dangerous?: boolean; action: () => Promise<unknown> }) {
  act(() =>
    workspace.requestConfirmation({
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
        workspace.requestConfirmation(null);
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
        workspace.requestConfirmation(null);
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
        workspace.requestConfirmation(null);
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
    expect(workspace.confirmation).toBeNull();
  });
});
