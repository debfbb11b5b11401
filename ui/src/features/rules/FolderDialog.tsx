// Adds a watched folder or changes one: its path (typed or picked), its
// display name and whether its subfolders are watched.

import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import FormControlLabel from "@mui/material/FormControlLabel";
import IconButton from "@mui/material/IconButton";
import Stack from "@mui/material/Stack";
import Switch from "@mui/material/Switch";
import TextField from "@mui/material/TextField";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import FolderOpenOutlined from "@mui/icons-material/FolderOpenOutlined";
import { useState } from "react";
import { pickFolder } from "../../api/engineApi";
import { baseName, errorText } from "../../api/format";
import type { Folder } from "../../api/types";
import type { FolderSession } from "./useFolderEditor";

export const FOLDER_INTRO =
  "Start with a focused folder such as Downloads. Tidyframe never selects your home directory or enables automation on its own.";
export const FOLDER_NOTICE =
  "Hidden files, symbolic links, and incomplete downloads are excluded. Editing a folder disables its rules for another review.";

export interface FolderDialogProps {
  session: FolderSession;
  busy: boolean;
  error: string | null;
  onClose: () => void;
  onSave: (folder: Folder) => unknown;
}

export function FolderDialog({ session, busy, error, onClose, onSave }: FolderDialogProps) {
  const [folder, setFolder] = useState<Folder>(() => structuredClone(session.folder));
  const [pickerError, setPickerError] = useState<string | null>(null);
  const shownError = pickerError ?? error;
  const ready = folder.name.trim() !== "" && folder.path.trim() !== "";

  const close = () => {
    if (!busy) onClose();
  };

  const browseForFolder = async () => {
    try {
      const path = await pickFolder(folder.path !== "" ? folder.path : undefined);
      if (path === null || path === undefined) return;
      setFolder((current) => ({
        ...current,
        path,
        name: current.name === "" ? baseName(path) : current.name,
      }));
    } catch (failure) {
      setPickerError(errorText(failure));
    }
  };

  return (
    <Dialog open onClose={close} fullWidth maxWidth="sm" aria-labelledby="folder-dialog-title">
      <DialogTitle id="folder-dialog-title">{session.existing ? "Edit watched folder" : "Choose where files arrive"}</DialogTitle>
      <DialogContent>
        <Stack spacing={2.5} sx={{ pt: 0.5 }}>
          {shownError !== null && <Alert severity="error">{shownError}</Alert>}
          <Typography variant="body2" sx={{ color: "text.secondary" }}>
            {FOLDER_INTRO}
          </Typography>
          <Box sx={{ display: "flex", gap: 1, alignItems: "center" }}>
            <TextField
              fullWidth
              label="Folder path"
              value={folder.path}
              onChange={(event) => setFolder((current) => ({ ...current, path: event.target.value }))}
            />
            <Tooltip title="Choose folder">
              <IconButton aria-label="Browse for watched folder" onClick={() => void browseForFolder()}>
                <FolderOpenOutlined />
              </IconButton>
            </Tooltip>
          </Box>
          <TextField
            label="Display name"
            value={folder.name}
            onChange={(event) => setFolder((current) => ({ ...current, name: event.target.value }))}
          />
          <FormControlLabel
            control={
              <Switch
                checked={folder.recursive}
                onChange={(event) => setFolder((current) => ({ ...current, recursive: event.target.checked }))}
              />
            }
            label="Include subfolders"
          />
          <Alert severity="info">{FOLDER_NOTICE}</Alert>
        </Stack>
      </DialogContent>
      <DialogActions sx={{ px: 3, pb: 2 }}>
        <Button disabled={busy} onClick={close}>
          Cancel
        </Button>
        <Button variant="contained" disabled={busy || !ready} onClick={() => void onSave(structuredClone(folder))}>
          {session.existing ? "Save folder" : "Add folder"}
        </Button>
      </DialogActions>
    </Dialog>
  );
}
