import { act, render, screen, waitFor } from "@testing-library/react";
import { buildTheme, PALETTES, resolveDarkMode } from "../../src/app/theme";
import { WorkspaceApp } from "../../src/app/WorkspaceApp";
import { installFakeCore, sampleConfig } from "../fakeCore";
import { setSystemPrefersDark } from "../mediaQuery";

function bodyBackground(): string {
  return getComputedStyle(document.body).backgroundColor;
}

const LIGHT_BODY = "rgb(247, 247, 251)";
const DARK_BODY = "rgb(16, 19, 30)";

describe("theme", () => {
  it.each([
    [false, "light", "#704CCD", "#258F88", "#F7F7FB", "#FFFFFF", "#27283C", "#74758A", "#E9E8F1"],
    [true, "dark", "#AB93FF", "#258F88", "#10131E", "#191E2C", "#EDF0FA", "#A4AEC3", "#2B3244"],
  ])("darkMode %s builds the %s palette", (dark, mode, primary, secondary, background, paper, text, textSecondary, divider) => {
    const theme = buildTheme(dark);
    expect(theme.palette.mode).toBe(mode);
    expect(theme.palette.primary.main).toBe(primary);
    expect(theme.palette.secondary.main).toBe(secondary);
    expect(theme.palette.background).toEqual({ default: background, paper });
    expect(theme.palette.text.primary).toBe(text);
    expect(theme.palette.text.secondary).toBe(textSecondary);
    expect(theme.palette.divider).toBe(divider);
    expect(theme.components?.MuiTableCell?.styleOverrides?.root).toEqual({ borderColor: divider });
    expect(PALETTES[mode as "light" | "dark"].paper).toBe(paper);
  });

  it("sets the shape, type and component defaults", () => {
    const theme = buildTheme(false);
    expect(theme.shape.borderRadius).toBe(12);
    expect(theme.typography.fontFamily).toBe('-apple-system,BlinkMacSystemFont,"Segoe UI",sans-serif');
    expect(theme.typography.h4).toMatchObject({ fontWeight: 750, letterSpacing: "-0.9px" });
    expect(theme.typography.h6).toMatchObject({ fontWeight: 700, letterSpacing: "-0.3px" });
    expect(theme.typography.button).toMatchObject({ textTransform: "none", fontWeight: 650 });
    expect(theme.typography.body2).toMatchObject({ lineHeight: 1.65 });
    expect(theme.components?.MuiButton?.defaultProps).toEqual({ disableElevation: true });
    expect(theme.components?.MuiButton?.styleOverrides?.root).toEqual({ borderRadius: 9 });
    expect(theme.components?.MuiPaper?.styleOverrides?.root).toEqual({ backgroundImage: "none" });
    expect(theme.components?.MuiDialogTitle?.styleOverrides?.root).toEqual({ fontWeight: 700 });
  });

  it.each<[string | undefined, boolean, boolean]>([
    ["dark", false, true],
    ["dark", true, true],
    ["light", true, false],
    ["light", false, false],
    ["system", true, true],
    ["system", false, false],
    [undefined, true, false],
  ])("preference %s with system dark %s gives dark %s", (preference, prefersDark, dark) => {
    expect(resolveDarkMode(preference, prefersDark)).toBe(dark);
  });
});

describe("theme on the page", () => {
  it("stays light before the first snapshot even when the system prefers dark", async () => {
    setSystemPrefersDark(true);
    const core = installFakeCore(window, { config: { ...sampleConfig(), theme: "system" } });
    core.holding = true;
    render(<WorkspaceApp />);
    expect(screen.getByLabelText("Loading Tidyframe")).toBeInTheDocument();
    expect(bodyBackground()).toBe(LIGHT_BODY);
    core.holding = false;
    await act(async () => core.release());
    await waitFor(() => expect(bodyBackground()).toBe(DARK_BODY));
  });

  it("follows the system at once with the preference \"system\"", async () => {
    installFakeCore(window, { config: { ...sampleConfig(), theme: "system" } });
    render(<WorkspaceApp />);
    await screen.findByRole("heading", { name: "Watched folders" });
    expect(bodyBackground()).toBe(LIGHT_BODY);
    act(() => setSystemPrefersDark(true));
    expect(bodyBackground()).toBe(DARK_BODY);
    act(() => setSystemPrefersDark(false));
    expect(bodyBackground()).toBe(LIGHT_BODY);
  });

  it.each([
    ["light", LIGHT_BODY],
    ["dark", DARK_BODY],
  ] as const)("ignores the system with the preference %s", async (theme, colour) => {
    installFakeCore(window, { config: { ...sampleConfig(), theme } });
    render(<WorkspaceApp />);
    await screen.findByRole("heading", { name: "Watched folders" });
    expect(bodyBackground()).toBe(colour);
    act(() => setSystemPrefersDark(theme === "light"));
    expect(bodyBackground()).toBe(colour);
  });
});
