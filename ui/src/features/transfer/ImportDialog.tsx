// Reviews a rule bundle before it is imported: every watched-folder path and
// every move or copy destination can be re-pointed; the rules go in disabled.

import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Checkbox from "@mui/material/Checkbox";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import FormControlLabel from "@mui/material/FormControlLabel";
import IconButton from "@mui/material/IconButton";
import Stack from "@mui/material/Stack";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import FolderOpen from "@mui/icons-material/FolderOpen";
import { useMemo, useState } from "react";
import { pickFolder } from "../../api/engineApi";
import { errorText } from "../../api/format";
import type { RuleBundle } from "../../api/types";
import { bundleSummary, destinationList, importReady, mappedBundle } from "./importModel";

export const IMPORT_NOTICE =
  "Imported rules get new IDs and stay disabled until you enable them. Login startup and activity are not imported. Your files will not be changed by importing.";
export const REPLACE_LABEL = "Replace my current folders and rules instead of adding copies";
export const REPLACE_WARNING =
  "Your current rule definitions will be replaced. Export them first if you want to keep a copy. Files in those folders will not be deleted.";

export interface ImportDialogProps {
  initial: RuleBundle;
  busy: boolean;
  error: string | null;
  onClose: () => void;
  onImport: (bundle: RuleBundle, replace: boolean) => unknown;
}

function PathRow({
  label,
  value,
  original,
  buttonLabel,
  onChange,
  onPick,
}: {
  label: string;
  value: string;
  original: string;
  buttonLabel: string;
  onChange: (text: string) => void;
  onPick: () => void;
}) {
  return (
    <Box sx={{ display: "flex", gap: 1, alignItems: "flex-start" }}>
      <TextField
        fullWidth
        label={label}
        value={value}
        helperText={`Originally: ${original}`}
        onChange={(event) => onChange(event.target.value)}
      />
      <IconButton aria-label={buttonLabel} onClick={onPick} sx={{ mt: 1 }}>
        <FolderOpen />
      </IconButton>
    </Box>
  );
}

export function ImportDialog({ initial, busy, error, onClose, onImport }: ImportDialogProps) {
  const destinations = useMemo(() => destinationList(initial), [initial]);
  const [folderPaths, setFolderPaths] = useState<Record<string, string>>(() =>
    Object.fromEntries(initial.folders.map((folder) => [folder.id, folder.path])),
  );
  const [destinationPaths, setDestinationPaths] = useState<Record<string, string>>(() =>
    Object.fromEntries(destinations.map((destination) => [destination, destination])),
  );
  const [replace, setReplace] = useState(false);
  const [pickerError, setPickerError] = useState<string | null>(null);
  const shownError = pickerError ?? error;
  const ready = importReady(folderPaths, destinationPaths);

  const close = () => {
    if (!busy) onClose();
  };

  const pickInto = async (apply: (path: string) => void) => {
    try {
      const path = await pickFolder();
      if (path !== null && path !== undefined) apply(path);
    } catch (failure) {
      setPickerError(errorText(failure));
    }
  };

  return (
    <Dialog open onClose={close} fullWidth maxWidth="md" aria-labelledby="import-dialog-title">
      <DialogTitle id="import-dialog-title">Bring your rules along</DialogTitle>
      <DialogContent dividers>
        <Stack spacing={2.5}>
          {shownError !== null && <Alert severity="error">{shownError}</Alert>}
          <Typography variant="body2">{bundleSummary(initial)}</Typography>
          <Alert severity="info">{IMPORT_NOTICE}</Alert>
          <Typography sx={{ fontWeight: 700 }}>Watched folders</Typography>
          {initial.folders.map((folder) => (
            <PathRow
              key={folder.id}
              label={folder.name}
              value={folderPaths[folder.id] ?? ""}
              original={folder.path}
              buttonLabel={`Map ${folder.name}`}
              onChange={(text) => setFolderPaths((paths) => ({ ...paths, [folder.id]: text }))}
              onPick={() => void pickInto((path) => setFolderPaths((paths) => ({ ...paths, [folder.id]: path })))}
            />
          ))}
          {destinations.length > 0 && <Typography sx={{ fontWeight: 700 }}>Action destinations</Typography>}
          {destinations.map((destination, index) => (
            <PathRow
              key={destination}
              label={`Destination ${index + 1}`}
              value={destinationPaths[destination] ?? ""}
              original={destination}
              buttonLabel={`Map destination ${index + 1}`}
              onChange={(text) => setDestinationPaths((paths) => ({ ...paths, [destination]: text }))}
              onPick={() =>
                void pickInto((path) => setDestinationPaths((paths) => ({ ...paths, [destination]: path })))
              }
            />
          ))}
          <FormControlLabel
            control={<Checkbox checked={replace} onChange={(event) => setReplace(event.target.checked)} />}
            label={REPLACE_LABEL}
          />
          {replace && <Alert severity="warning">{REPLACE_WARNING}</Alert>}
        </Stack>
      </DialogContent>
      <DialogActions sx={{ p: 2 }}>
        <Button disabled={busy} onClick={close}>
          Cancel
        </Button>
        <Button
          variant="contained"
          disabled={busy || !ready}
          onClick={() => void onImport(mappedBundle(initial, folderPaths, destinationPaths), replace)}
        >
          Import disabled rules
        </Button>
      </DialogActions>
    </Dialog>
  );
}
