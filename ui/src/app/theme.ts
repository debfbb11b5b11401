// The page's light and dark themes, built from one input: darkMode.

import { createTheme, type Theme } from "@mui/material/styles";

export const PALETTES = {
  light: {
    primary: "#704CCD",
    secondary: "#258F88",
    background: "#F7F7FB",
    paper: "#FFFFFF",
    textPrimary: "#27283C",
    textSecondary: "#74758A",
    divider: "#E9E8F1",
  },
  dark: {
    primary: "#AB93FF",
    secondary: "#258F88",
    background: "#10131E",
    paper: "#191E2C",
    textPrimary: "#EDF0FA",
    textSecondary: "#A4AEC3",
    divider: "#2B3244",
  },
} as const;

export const FONT_FAMILY = ["-apple-system", "BlinkMacSystemFont", '"Segoe UI"', "sans-serif"].join(",");

/** True for "dark", and for "system" while the system prefers dark; any
 *  other `ThemePreference` or text, or none, is light. */
export function resolveDarkMode(
  preference: string | null | undefined,
  prefersDark: boolean,
): boolean {
  return preference === "dark" || (preference === "system" && prefersDark);
}

export function buildTheme(darkMode: boolean): Theme {
  const mode = darkMode ? "dark" : "light";
  const colours = PALETTES[mode];
  return createTheme({
    palette: {
      mode,
      primary: { main: colours.primary },
      secondary: { main: colours.secondary },
      background: { default: colours.background, paper: colours.paper },
      text: { primary: colours.textPrimary, secondary: colours.textSecondary },
      divider: colours.divider,
    },
    shape: { borderRadius: 12 },
    typography: {
      fontFamily: FONT_FAMILY,
      h4: { fontWeight: 750, letterSpacing: "-0.9px" },
      h6: { fontWeight: 700, letterSpacing: "-0.3px" },
      button: { textTransform: "none", fontWeight: 650 },
      body2: { lineHeight: 1.65 },
    },
    components: {
      MuiButton: {
        defaultProps: { disableElevation: true },
        styleOverrides: { root: { borderRadius: 9 } },
      },
      MuiPaper: {
        styleOverrides: { root: { backgroundImage: "none" } },
      },
      MuiTableCell: {
        styleOverrides: { root: { borderColor: colours.divider } },
      },
      MuiDialogTitle: {
        styleOverrides: { root: { fontWeight: 700 } },
      },
    },
  });
}
