// The alerts at the top of the content area, in their fixed order.

import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import type { ScanStatus } from "../api/types";

export const DISCONNECTED_SUFFIX = " Changes are disabled until the engine reconnects.";
export const ISOLATED_TEXT =
  "Isolated profile. This window does not use your normal Tidyframe configuration.";

export interface ContentAlertsProps {
  connectionError: string | null;
  /** The action error, or null while a dialog shows it instead. */
  actionError: string | null;
  isolated: boolean;
  status: ScanStatus;
  onCloseActionError: () => void;
}

export function ContentAlerts({
  connectionError,
  actionError,
  isolated,
  status,
  onCloseActionError,
}: ContentAlertsProps) {
  const issueSeverity = status.state === "error" ? "error" : "warning";
  return (
    <>
      {connectionError !== null && (
        <Alert severity="error" sx={{ mb: 2 }}>
          {connectionError + DISCONNECTED_SUFFIX}
        </Alert>
      )}
      {actionError !== null && (
        <Alert severity="error" sx={{ mb: 2 }} onClose={onCloseActionError}>
          {actionError}
        </Alert>
      )}
      {isolated && (
        <Alert severity="info" sx={{ mb: 2 }}>
          {ISOLATED_TEXT}
        </Alert>
      )}
      {status.issues.length > 0 && (
        <Box sx={{ display: "flex", flexDirection: "column", gap: 1, mb: 2 }}>
          {status.issues.map((issue, index) => (
            <Alert key={`${index}:${issue}`} severity={issueSeverity}>
              {issue}
            </Alert>
          ))}
        </Box>
      )}
    </>
  );
}
