// A controllable stand-in for window.matchMedia("(prefers-color-scheme: dark)").

type Listener = (event: MediaQueryListEvent) => void;

let systemDark = false;
const lists = new Set<{ listeners: Set<Listener>; list: MediaQueryList }>();

export function setSystemPrefersDark(dark: boolean): void {
  systemDark = dark;
  for (const entry of lists) {
    for (const listener of entry.listeners) {
      listener({ matches: dark, media: entry.list.media } as MediaQueryListEvent);
    }
  }
}

export function installMatchMedia(target: Window): void {
  target.matchMedia = (query: string): MediaQueryList => {
    const listeners = new Set<Listener>();
    const list = {
      media: query,
      get matches() {
        return query.includes("prefers-color-scheme: dark") ? systemDark : false;
      },
      onchange: null,
      addEventListener: (_type: string, listener: Listener) => listeners.add(listener),
      removeEventListener: (_type: string, listener: Listener) => listeners.delete(listener),
      addListener: (listener: Listener) => listeners.add(listener),
      removeListener: (listener: Listener) => listeners.delete(listener),
      dispatchEvent: () => true,
    } as unknown as MediaQueryList;
    lists.add({ listeners, list });
    return list;
  };
}

export function resetMatchMedia(): void {
  systemDark = false;
  lists.clear();
}
