// The short notice at the bottom left after a completed change.

import Alert from "@mui/material/Alert";
import Snackbar from "@mui/material/Snackbar";
import { useState } from "react";
import type { ToastState } from "./workspace";

export const TOAST_DURATION_MS = 6500;

export function WorkspaceToast({ toast, onClose }: { toast: ToastState | null; onClose: () => void }) {
  // Keeps the last text on screen while the closing transition runs.
  const [last, setLast] = useState(toast);
  if (toast !== null && toast !== last) setLast(toast);
  const current = toast ?? last;
  return (
    <Snackbar
      open={toast !== null}
      autoHideDuration={TOAST_DURATION_MS}
      onClose={() => onClose()}
      anchorOrigin={{ vertical: "bottom", horizontal: "left" }}
    >
      <Alert variant="filled" severity={current?.severity ?? "info"} onClose={onClose} sx={{ width: "100%" }}>
        {current?.message}
      </Alert>
    </Snackbar>
  );
}
