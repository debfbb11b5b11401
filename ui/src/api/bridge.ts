// The one road from the page to the desktop program: a message to the web
// view's "tidyframe" handler, answered with the reply as JSON text.

/** The message handler the desktop program installs in its web view. */
export interface TidyframeMessageHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { tidyframe?: TidyframeMessageHandler } };
  }
}

/** Command names of the native core, plus the dialog service's two. */
export type BridgeCommand =
  | "get_snapshot"
  | "save_config"
  | "preview_rule"
  | "run_preview"
  | "discard_preview"
  | "export_rules"
  | "recover_rules"
  | "read_import"
  | "import_rules"
  | "clear_activity"
  | "retry_failures"
  | "set_startup"
  | "plugin:dialog|open"
  | "plugin:dialog|save";

export const MISSING_BRIDGE_TEXT =
  "The Tidyframe command bridge is unavailable in this window.";

function findHandler(): TidyframeMessageHandler | undefined {
  return typeof window === "undefined"
    ? undefined
    : window.webkit?.messageHandlers?.tidyframe;
}

/**
 * Sends one command with its arguments object and resolves with the parsed
 * reply. A failed command rejects with an Error whose message is the
 * command's error text; a missing bridge rejects the same way.
 */
export async function invokeCommand<T>(
  cmd: BridgeCommand,
  args: Record<string, unknown>,
): Promise<T> {
  const handler = findHandler();
  if (!handler) throw new Error(MISSING_BRIDGE_TEXT);
  let reply: unknown;
  try {
    reply = await handler.postMessage(JSON.stringify({ cmd, args }));
  } catch (failure) {
    throw asError(failure);
  }
  if (typeof reply !== "string") return reply as T;
  return JSON.parse(reply) as T;
}

function asError(failure: unknown): Error {
  if (failure instanceof Error) return failure;
  if (typeof failure === "string") return new Error(failure);
  if (failure && typeof failure === "object" && "message" in failure) {
    if (typeof failure.message === "string") return new Error(failure.message);
  }
  return failure as Error;
}
