// Shows what the core planned for each file of a rule's folder; runs exactly
// that plan by its token, or discards it.

import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Chip from "@mui/material/Chip";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import Paper from "@mui/material/Paper";
import Stack from "@mui/material/Stack";
import Typography from "@mui/material/Typography";
import { baseName } from "../../api/format";
import type { PreviewEntry, RulePreview } from "../../api/types";
import {
  entryChip,
  isBlocked,
  omittedText,
  plannedChangesText,
  runButtonLabel,
  runnableCount,
  sendsToTrash,
  stepLine,
} from "./previewModel";

export const TRUNCATED_TEXT =
  "This preview includes the first 250 runnable matches. Run this batch, then preview again for the next batch.";
export const TRASH_TEXT =
  "This run will send matching files to the OS Trash / Recycle Bin. Review the list carefully. No permanent deletion is used.";
export const NO_MATCHES_TEXT = "No matching files right now. This preview only inspects the selected folder.";
export const RESUME_TEXT = "Resume remaining actions. Completed actions will not be repeated.";

export interface PreviewDialogProps {
  preview: RulePreview;
  busy: boolean;
  error: string | null;
  onClose: () => unknown;
  onRun: () => unknown;
}

function EntryCard({ entry }: { entry: PreviewEntry }) {
  const chip = entryChip(entry);
  const blockedShown = isBlocked(entry) && !entry.previouslyProcessed;
  return (
    <Paper variant="outlined" sx={{ p: 2 }} data-testid="preview-entry">
      <Box sx={{ display: "flex", justifyContent: "space-between", alignItems: "flex-start", gap: 1 }}>
        <Typography sx={{ fontWeight: 650, wordBreak: "break-word" }}>{baseName(entry.source)}</Typography>
        <Chip size="small" label={chip.label} color={chip.color} />
      </Box>
      <Typography variant="caption" component="div" sx={{ color: "text.secondary", wordBreak: "break-all" }}>
        {entry.source}
      </Typography>
      {blockedShown && (
        <Typography variant="body2" sx={{ color: "warning.main" }}>
          {entry.blocked}
        </Typography>
      )}
      {entry.resuming && <Typography variant="body2">{RESUME_TEXT}</Typography>}
      {!entry.previouslyProcessed &&
        entry.steps.map((step, index) => (
          <Typography key={index} variant="body2" sx={{ color: "text.secondary", wordBreak: "break-all" }}>
            {stepLine(step, index)}
          </Typography>
        ))}
    </Paper>
  );
}

export function PreviewDialog({ preview, busy, error, onClose, onRun }: PreviewDialogProps) {
  const count = runnableCount(preview.entries);
  const trash = sendsToTrash(preview.entries);
  const close = () => {
    if (!busy) void onClose();
  };
  return (
    <Dialog open onClose={close} fullWidth maxWidth="md" aria-labelledby="preview-dialog-title">
      <DialogTitle id="preview-dialog-title">{`Preview: ${preview.ruleName}`}</DialogTitle>
      <DialogContent dividers>
        <Stack spacing={2}>
          {error !== null && <Alert severity="error">{error}</Alert>}
          <Alert severity="info">{plannedChangesText(count)}</Alert>
          {preview.truncated && <Alert severity="warning">{TRUNCATED_TEXT}</Alert>}
          {preview.omittedEntries > 0 && <Alert severity="warning">{omittedText(preview.omittedEntries)}</Alert>}
          {trash && <Alert severity="warning">{TRASH_TEXT}</Alert>}
          {preview.entries.length === 0 && (
            <Typography variant="body2" sx={{ color: "text.secondary", textAlign: "center", py: 2 }}>
              {NO_MATCHES_TEXT}
            </Typography>
          )}
          {preview.entries.map((entry, index) => (
            <EntryCard key={`${index}:${entry.source}`} entry={entry} />
          ))}
        </Stack>
      </DialogContent>
      <DialogActions sx={{ p: 2 }}>
        <Button disabled={busy} onClick={close}>
          Close preview
        </Button>
        <Button variant="contained" color={trash ? "warning" : "primary"} disabled={busy || count === 0} onClick={() => void onRun()}>
          {runButtonLabel(count)}
        </Button>
      </DialogActions>
    </Dialog>
  );
}
