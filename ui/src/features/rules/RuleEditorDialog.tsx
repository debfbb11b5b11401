// Creates or changes one rule on a private draft, checked on every change;
// previews the unsaved draft or saves it, always disabled, into the
// configuration the editor was opened on.

import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Checkbox from "@mui/material/Checkbox";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import Divider from "@mui/material/Divider";
import FormControlLabel from "@mui/material/FormControlLabel";
import IconButton from "@mui/material/IconButton";
import MenuItem from "@mui/material/MenuItem";
import Stack from "@mui/material/Stack";
import TextField from "@mui/material/TextField";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import Add from "@mui/icons-material/Add";
import ArrowDownward from "@mui/icons-material/ArrowDownward";
import ArrowUpward from "@mui/icons-material/ArrowUpward";
import Close from "@mui/icons-material/Close";
import DeleteOutlined from "@mui/icons-material/DeleteOutlined";
import FolderOpen from "@mui/icons-material/FolderOpen";
import VisibilityOutlined from "@mui/icons-material/VisibilityOutlined";
import { useState, type ReactNode } from "react";
import { pickFolder } from "../../api/engineApi";
import { errorText } from "../../api/format";
import type { Action, Condition, Folder, Rule } from "../../api/types";
import { NumberEntryField } from "./NumberEntryField";
import {
  ACTION_CHOICES,
  AGE_OPERATOR_CHOICES,
  COLLISION_CHOICES,
  MATCH_MODE_CHOICES,
  MAX_CONDITIONS,
  NAME_OPERATOR_CHOICES,
  PROPERTY_CHOICES,
  SIZE_OPERATOR_CHOICES,
  ageEntryText,
  ageFromEntry,
  canAddAction,
  defaultAction,
  defaultCondition,
  offered,
  sizeEntryText,
  sizeFromEntry,
  validateRuleDraft,
  type Choice,
} from "./ruleDraft";

export const EDITOR_NOTICE =
  "Saving leaves this rule disabled for review. Preview it, then enable it from the rule list. Destinations cannot be watched folders. Subfolder destinations are allowed when that watched folder's Include subfolders setting is off.";
export const TEMPLATE_HELP =
  "{name}, {name:lower}, {name:upper}, {name:snake}, {name:kebab}, {ext}, {year}, {month}, {day}. {ext} includes the dot; dates use the file's last-modified date.";

export interface RuleEditorDialogProps {
  initial: Rule;
  folders: Folder[];
  busy: boolean;
  error: string | null;
  onClose: () => void;
  onPreview: (rule: Rule) => unknown;
  onSave: (rule: Rule) => unknown;
}

function ChoiceField<T extends string>({
  label,
  value,
  choices,
  onChoose,
  minWidth = 150,
  ariaLabel,
}: {
  label?: string;
  value: string;
  choices: readonly Choice<T>[];
  onChoose: (value: T) => void;
  minWidth?: number;
  ariaLabel?: string;
}) {
  return (
    <TextField
      select
      size="small"
      label={label}
      value={value}
      onChange={(event) => {
        const chosen = offered(choices, event.target.value);
        if (chosen !== null) onChoose(chosen);
      }}
      sx={{ minWidth }}
      slotProps={ariaLabel ? { htmlInput: { "aria-label": ariaLabel } } : undefined}
    >
      {choices.map((choice) => (
        <MenuItem key={choice.value} value={choice.value}>
          {choice.label}
        </MenuItem>
      ))}
    </TextField>
  );
}

function RowBox({ children }: { children: ReactNode }) {
  return (
    <Box sx={{ border: 1, borderColor: "divider", borderRadius: 2, p: 1.5 }} data-testid="editor-row">
      {children}
    </Box>
  );
}

function replaceAt<T>(list: T[], index: number, item: T): T[] {
  return list.map((existing, position) => (position === index ? item : existing));
}

function removeAt<T>(list: T[], index: number): T[] {
  return list.filter((_, position) => position !== index);
}

function swap<T>(list: T[], a: number, b: number): T[] {
  const next = [...list];
  [next[a], next[b]] = [next[b], next[a]];
  return next;
}

export function RuleEditorDialog({ initial, folders, busy, error, onClose, onPreview, onSave }: RuleEditorDialogProps) {
  const [draft, setDraft] = useState<Rule>(() => structuredClone(initial));
  const [pickerError, setPickerError] = useState<string | null>(null);
  const [title] = useState(initial.name !== "" ? "Edit rule" : "Create a rule");
  const message = validateRuleDraft(draft);
  const shownError = pickerError ?? error;

  const close = () => {
    if (!busy) onClose();
  };
  const setCondition = (index: number, condition: Condition) =>
    setDraft((rule) => ({ ...rule, conditions: replaceAt(rule.conditions, index, condition) }));
  const setAction = (index: number, action: Action) =>
    setDraft((rule) => ({ ...rule, actions: replaceAt(rule.actions, index, action) }));

  const chooseDestination = async (index: number) => {
    const action = draft.actions[index];
    if (action.kind !== "move" && action.kind !== "copy") return;
    try {
      const path = await pickFolder(action.destination !== "" ? action.destination : undefined);
      if (path === null || path === undefined) return;
      setDraft((rule) => {
        const current = rule.actions[index];
        if (current?.kind !== "move" && current?.kind !== "copy") return rule;
        return { ...rule, actions: replaceAt(rule.actions, index, { ...current, destination: path }) };
      });
    } catch (failure) {
      setPickerError(errorText(failure));
    }
  };

  const conditionControls = (condition: Condition, index: number) => {
    switch (condition.field) {
      case "name":
        return (
          <>
            <ChoiceField
              label="Comparison"
              value={condition.operator}
              choices={NAME_OPERATOR_CHOICES}
              onChoose={(operator) => setCondition(index, { ...condition, operator })}
            />
            <TextField
              size="small"
              label={condition.operator === "matches" ? "Regular expression" : "Text"}
              value={condition.value}
              onChange={(event) => setCondition(index, { ...condition, value: event.target.value })}
              sx={{ flex: 1, minWidth: 160 }}
            />
          </>
        );
      case "extension":
        return (
          <TextField
            size="small"
            label="Extensions"
            value={condition.value}
            helperText="Comma-separated, for example: pdf, jpg, tar.gz"
            onChange={(event) => setCondition(index, { ...condition, value: event.target.value })}
            sx={{ flex: 1, minWidth: 160 }}
          />
        );
      case "size":
        return (
          <>
            <ChoiceField
              label="Comparison"
              value={condition.operator}
              choices={SIZE_OPERATOR_CHOICES}
              onChoose={(operator) => setCondition(index, { ...condition, operator })}
            />
            <NumberEntryField
              label="Size (MiB)"
              value={condition.value}
              fromEntry={sizeFromEntry}
              toEntry={sizeEntryText}
              onChange={(value) => setCondition(index, { ...condition, value })}
            />
          </>
        );
      case "modifiedAge":
        return (
          <>
            <ChoiceField
              label="Comparison"
              value={condition.operator}
              choices={AGE_OPERATOR_CHOICES}
              onChoose={(operator) => setCondition(index, { ...condition, operator })}
            />
            <NumberEntryField
              label="Age (days)"
              value={condition.value}
              fromEntry={ageFromEntry}
              toEntry={ageEntryText}
              onChange={(value) => setCondition(index, { ...condition, value })}
            />
          </>
        );
    }
  };

  const actionControls = (action: Action, index: number) => {
    switch (action.kind) {
      case "move":
      case "copy":
        return (
          <>
            <TextField
              size="small"
              label="Destination folder"
              value={action.destination}
              onChange={(event) => setAction(index, { ...action, destination: event.target.value })}
              sx={{ flex: 1, minWidth: 180 }}
            />
            <Tooltip title="Choose destination">
              <IconButton aria-label={`Choose destination ${index + 1}`} onClick={() => void chooseDestination(index)}>
                <FolderOpen />
              </IconButton>
            </Tooltip>
          </>
        );
      case "rename":
        return (
          <TextField
            size="small"
            label="Filename template"
            value={action.template}
            onChange={(event) => setAction(index, { ...action, template: event.target.value })}
            sx={{ flex: 1, minWidth: 180 }}
          />
        );
      case "trash":
        return (
          <Typography variant="body2" sx={{ color: "text.secondary", flex: 1 }}>
            Uses the OS Trash / Recycle Bin. Never permanently deletes.
          </Typography>
        );
    }
  };

  return (
    <Dialog open onClose={close} fullWidth maxWidth="md" aria-labelledby="rule-editor-title">
      <DialogTitle id="rule-editor-title" sx={{ display: "flex", alignItems: "center", justifyContent: "space-between" }}>
        {title}
        <IconButton aria-label="Close rule editor" disabled={busy} onClick={close}>
          <Close />
        </IconButton>
      </DialogTitle>
      <DialogContent dividers>
        <Stack spacing={2.5}>
          {shownError !== null && <Alert severity="error">{shownError}</Alert>}
          <Box sx={{ display: "flex", gap: 2, flexWrap: "wrap" }}>
            <TextField
              autoFocus
              label="Rule name"
              placeholder="File my PDF documents"
              value={draft.name}
              onChange={(event) => setDraft((rule) => ({ ...rule, name: event.target.value }))}
              sx={{ flex: 2, minWidth: 220 }}
            />
            <TextField
              select
              label="Watched folder"
              value={folders.some((folder) => folder.id === draft.folderId) ? draft.folderId : ""}
              onChange={(event) => {
                const folderId = event.target.value;
                if (folders.some((folder) => folder.id === folderId)) setDraft((rule) => ({ ...rule, folderId }));
              }}
              sx={{ flex: 1, minWidth: 180 }}
            >
              {folders.map((folder) => (
                <MenuItem key={folder.id} value={folder.id}>
                  {folder.name}
                </MenuItem>
              ))}
            </TextField>
          </Box>

          <Box sx={{ display: "flex", alignItems: "center", gap: 1.5, flexWrap: "wrap" }}>
            <Typography sx={{ fontWeight: 700 }}>When</Typography>
            <ChoiceField
              value={draft.matchMode}
              choices={MATCH_MODE_CHOICES}
              ariaLabel="Condition matching"
              onChoose={(matchMode) => setDraft((rule) => ({ ...rule, matchMode }))}
            />
            <Typography variant="body2" sx={{ color: "text.secondary" }}>
              match a file
            </Typography>
          </Box>
          {draft.conditions.map((condition, index) => (
            <RowBox key={index}>
              <Box sx={{ display: "flex", gap: 1.5, alignItems: "flex-start", flexWrap: "wrap" }}>
                <ChoiceField
                  label="Property"
                  value={condition.field}
                  choices={PROPERTY_CHOICES}
                  onChoose={(field) => {
                    if (field !== condition.field) setCondition(index, defaultCondition(field));
                  }}
                />
                {conditionControls(condition, index)}
                <IconButton
                  aria-label={`Remove condition ${index + 1}`}
                  disabled={draft.conditions.length <= 1}
                  onClick={() => setDraft((rule) => ({ ...rule, conditions: removeAt(rule.conditions, index) }))}
                >
                  <DeleteOutlined />
                </IconButton>
              </Box>
              {condition.field === "name" && (
                <FormControlLabel
                  sx={{ mt: 0.5 }}
                  control={
                    <Checkbox
                      size="small"
                      checked={condition.caseSensitive}
                      onChange={(event) => setCondition(index, { ...condition, caseSensitive: event.target.checked })}
                    />
                  }
                  label={<Typography variant="body2">Case-sensitive</Typography>}
                />
              )}
            </RowBox>
          ))}
          <Box>
            <Button
              startIcon={<Add />}
              disabled={draft.conditions.length >= MAX_CONDITIONS}
              onClick={() => setDraft((rule) => ({ ...rule, conditions: [...rule.conditions, defaultCondition("name")] }))}
            >
              Add condition
            </Button>
          </Box>

          <Divider />

          <Typography sx={{ fontWeight: 700 }}>Then do this, in order</Typography>
          {draft.actions.map((action, index) => (
            <RowBox key={index}>
              <Box sx={{ display: "flex", gap: 1.5, alignItems: "center", flexWrap: "wrap" }}>
                <Typography variant="body2" sx={{ color: "text.secondary", minWidth: 16 }}>
                  {index + 1}
                </Typography>
                <ChoiceField
                  label="Action"
                  value={action.kind}
                  choices={ACTION_CHOICES}
                  onChoose={(kind) => {
                    if (kind !== action.kind) setAction(index, defaultAction(kind));
                  }}
                />
                {actionControls(action, index)}
                <Box sx={{ display: "flex" }}>
                  <IconButton
                    size="small"
                    aria-label={`Move action ${index + 1} up`}
                    disabled={index === 0}
                    onClick={() => setDraft((rule) => ({ ...rule, actions: swap(rule.actions, index, index - 1) }))}
                  >
                    <ArrowUpward fontSize="small" />
                  </IconButton>
                  <IconButton
                    size="small"
                    aria-label={`Move action ${index + 1} down`}
                    disabled={index === draft.actions.length - 1}
                    onClick={() => setDraft((rule) => ({ ...rule, actions: swap(rule.actions, index, index + 1) }))}
                  >
                    <ArrowDownward fontSize="small" />
                  </IconButton>
                  <IconButton
                    size="small"
                    aria-label={`Remove action ${index + 1}`}
                    disabled={draft.actions.length <= 1}
                    onClick={() => setDraft((rule) => ({ ...rule, actions: removeAt(rule.actions, index) }))}
                  >
                    <DeleteOutlined fontSize="small" />
                  </IconButton>
                </Box>
              </Box>
              {action.kind === "rename" && (
                <Typography variant="caption" component="p" sx={{ color: "text.secondary", mt: 1 }}>
                  {TEMPLATE_HELP}
                </Typography>
              )}
            </RowBox>
          ))}
          <Box>
            <Button
              startIcon={<Add />}
              disabled={!canAddAction(draft)}
              onClick={() => setDraft((rule) => ({ ...rule, actions: [...rule.actions, defaultAction("rename")] }))}
            >
              Add action
            </Button>
          </Box>

          <TextField
            select
            label="If a destination file already exists"
            value={draft.collision}
            onChange={(event) => {
              const collision = offered(COLLISION_CHOICES, event.target.value);
              if (collision !== null) setDraft((rule) => ({ ...rule, collision }));
            }}
          >
            {COLLISION_CHOICES.map((choice) => (
              <MenuItem key={choice.value} value={choice.value}>
                {choice.label}
              </MenuItem>
            ))}
          </TextField>
          <Alert severity="info">{EDITOR_NOTICE}</Alert>
        </Stack>
      </DialogContent>
      <DialogActions sx={{ px: 3, py: 2, justifyContent: "space-between" }}>
        <Tooltip title={message ?? "Inspect matches without changing files"}>
          <span>
            <Button
              startIcon={<VisibilityOutlined />}
              disabled={busy || message !== null}
              onClick={() => void onPreview(structuredClone(draft))}
            >
              Preview
            </Button>
          </span>
        </Tooltip>
        <Box sx={{ display: "flex", gap: 1 }}>
          <Button disabled={busy} onClick={close}>
            Cancel
          </Button>
          <Tooltip title={message ?? ""}>
            <span>
              <Button
                variant="contained"
                disabled={busy || message !== null}
                onClick={() => void onSave({ ...structuredClone(draft), enabled: false })}
              >
                Save rule
              </Button>
            </span>
          </Tooltip>
        </Box>
      </DialogActions>
    </Dialog>
  );
}
