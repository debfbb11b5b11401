// Opens the whole page on a fake core for the view and dialog tests.
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { WorkspaceApp } from "../../src/app/WorkspaceApp";
import { installFakeCore, type FakeCoreOptions } from "../fakeCore";

export async function openApp(options: FakeCoreOptions) {
  const core = installFakeCore(window, options);
  const user = userEvent.setup();
  render(<WorkspaceApp />);
  await screen.findByRole("heading", { name: "Watched folders" });
  return { core, user };
}

export function dialog(): HTMLElement {
  const dialogs = screen.getAllByRole("dialog");
  return dialogs[dialogs.length - 1];
}

export const inDialog = () => within(dialog());

/** Waits until no dialog is open any more. */
export async function noDialog(): Promise<void> {
  await waitFor(() => expect(screen.queryAllByRole("dialog")).toHaveLength(0));
}

/** The tooltip text shown while the pointer rests on an element. */
export async function tooltipOf(user: ReturnType<typeof userEvent.setup>, element: HTMLElement): Promise<string> {
  await user.hover(element.parentElement ?? element);
  const tip = await screen.findByRole("tooltip");
  const text = tip.textContent ?? "";
  await user.unhover(element.parentElement ?? element);
  await waitFor(() => expect(screen.queryByRole("tooltip")).toBeNull());
  return text;
}

/** Picks an option of an MUI select named by its label. */
export async function choose(
  user: ReturnType<typeof userEvent.setup>,
  scope: ReturnType<typeof within>,
  label: string,
  option: string,
  index = 0,
): Promise<void> {
  await user.click(scope.getAllByRole("combobox", { name: label })[index]);
  const listbox = await screen.findByRole("listbox");
  await user.click(within(listbox).getByRole("option", { name: option }));
  await waitFor(() => expect(screen.queryByRole("listbox")).toBeNull());
}

/** Sets a text field's whole text, as typing or pasting would. */
export function setText(element: HTMLElement, text: string): void {
  fireEvent.change(element, { target: { value: text } });
}

/** Every dialog on screen, also those hidden beneath a newer one. */
export function allDialogs(): HTMLElement[] {
  return screen.queryAllByRole("dialog", { hidden: true });
}

/** The error alerts within an element. */
export function errorAlerts(scope: HTMLElement): string[] {
  return within(scope)
    .queryAllByRole("alert")
    .filter((alert) => alert.className.includes("colorError"))
    .map((alert) => alert.textContent ?? "");
}

/** The tooltip a wrapped button carries as its wrapper's name (the text
 *  that shows when the pointer rests on it). */
export function tipOf(element: HTMLElement): string | null {
  return element.parentElement?.getAttribute("aria-label") ?? null;
}
