// Asks before a change that is hard to undo; the request's action closes the
// request itself when it succeeds, so a failure keeps the dialog open.

import Alert from "@mui/material/Alert";
import Button from "@mui/material/Button";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import Typography from "@mui/material/Typography";
import type { ConfirmationRequest, Operation } from "./useWorkspace";

export interface ConfirmDialogProps {
  request: ConfirmationRequest | null;
  disabled: boolean;
  actionError: string | null;
  onCancel: () => void;
  runAction: (operation: Operation) => Promise<unknown>;
}

export function ConfirmDialog({ request, disabled, actionError, onCancel, runAction }: ConfirmDialogProps) {
  const close = () => {
    if (!disabled) onCancel();
  };
  return (
    <Dialog open={request !== null} onClose={close} fullWidth maxWidth="xs">
      {request && (
        <>
          <DialogTitle>{request.title}</DialogTitle>
          <DialogContent>
            {actionError !== null && (
              <Alert severity="error" sx={{ mb: 2 }}>
                {actionError}
              </Alert>
            )}
            <Typography variant="body2">{request.text}</Typography>
          </DialogContent>
          <DialogActions sx={{ p: 2 }}>
            <Button onClick={onCancel} disabled={disabled}>
              Cancel
            </Button>
            <Button
              variant="contained"
              color={request.dangerous ? "error" : "primary"}
              disabled={disabled}
              onClick={() => void runAction(request.action)}
            >
              {request.label}
            </Button>
          </DialogActions>
        </>
      )}
    </Dialog>
  );
}
