// Follows the system's "(prefers-color-scheme: dark)" preference live.

import { useEffect, useState } from "react";

export const PREFERS_DARK_QUERY = "(prefers-color-scheme: dark)";

function queryList(): MediaQueryList | null {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return null;
  return window.matchMedia(PREFERS_DARK_QUERY);
}

export function usePrefersDark(): boolean {
  const [prefersDark, setPrefersDark] = useState(() => queryList()?.matches ?? false);
  useEffect(() => {
    const list = queryList();
    if (!list) return undefined;
    const follow = () => setPrefersDark(list.matches);
    follow();
    list.addEventListener("change", follow);
    return () => list.removeEventListener("change", follow);
  }, []);
  return prefersDark;
}
