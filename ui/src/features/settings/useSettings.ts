// The settings that are changed in one step: start at login, the colour
// theme, and pausing and resuming automatic processing. Theme and pause build
// on the snapshot current at the click and save with its generation.

import { useCallback } from "react";
import { engineApi } from "../../api/engineApi";
import type { ThemePreference } from "../../api/types";
import type { Workspace } from "../../shared/workspace";

export const STARTUP_ON_TEXT = "Tidyframe will start hidden at login.";
export const STARTUP_OFF_TEXT = "Login startup is disabled.";

export const THEME_CHOICES: readonly ThemePreference[] = ["light", "dark", "system"];

function isThemePreference(value: string): value is ThemePreference {
  return (THEME_CHOICES as readonly string[]).includes(value);
}

export function useSettings({ snapshot, runAction, showToast }: Workspace) {
  const setStartup = useCallback(
    (enabled: boolean) =>
      runAction(async () => {
        await engineApi.setStartup(enabled);
        showToast(enabled ? STARTUP_ON_TEXT : STARTUP_OFF_TEXT, "success");
      }),
    [runAction, showToast],
  );

  /** The theme field's choice; values other than the three are ignored. */
  const setThemePreference = useCallback(
    (value: string) => {
      if (!snapshot || !isThemePreference(value)) return Promise.resolve(false);
      const { config, generation } = snapshot;
      return runAction(() => engineApi.save({ ...config, theme: value }, generation));
    },
    [snapshot, runAction],
  );

  /** The current configuration with `paused` inverted. */
  const togglePaused = useCallback(() => {
    if (!snapshot) return Promise.resolve(false);
    const { config, generation } = snapshot;
    return runAction(() => engineApi.save({ ...config, paused: !config.paused }, generation));
  }, [snapshot, runAction]);

  return { setStartup, setThemePreference, togglePaused };
}
