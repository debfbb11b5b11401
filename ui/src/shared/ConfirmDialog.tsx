// Asks before a change that is hard to undo; the request's action closes the
// request itself when it succeeds, so a failure keeps the dialog open.

import Alert from "@mui/material/Alert";
import Button from "@mui/material/Button";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import Typography from "@mui/material/Typography";
import { useState } from "react";
import type { ConfirmationRequest, RunAction } from "./workspace";

export interface ConfirmDialogProps {
  request: ConfirmationRequest | null;
  disabled: boolean;
  actionError: string | null;
  onCancel: () => void;
  runAction: RunAction;
}

export function ConfirmDialog({ request, disabled, actionError, onCancel, runAction }: ConfirmDialogProps) {
  // Keeps the last request's texts on screen while the closing fade runs.
  const [last, setLast] = useState(request);
  if (request !== null && request !== last) setLast(request);
  const current = request ?? last;
  const close = () => {
    if (!disabled) onCancel();
  };
  return (
    <Dialog open={request !== null} onClose={close} fullWidth maxWidth="xs">
      {current && (
        <>
          <DialogTitle>{current.title}</DialogTitle>
          <DialogContent>
            {actionError !== null && (
              <Alert severity="error" sx={{ mb: 2 }}>
                {actionError}
              </Alert>
            )}
            <Typography variant="body2">{current.text}</Typography>
          </DialogContent>
          <DialogActions sx={{ p: 2 }}>
            <Button onClick={onCancel} disabled={disabled}>
              Cancel
            </Button>
            <Button
              variant="contained"
              color={current.dangerous ? "error" : "primary"}
              disabled={disabled || request === null}
              onClick={() => void runAction(current.action)}
            >
              {current.label}
            </Button>
          </DialogActions>
        </>
      )}
    </Dialog>
  );
}
