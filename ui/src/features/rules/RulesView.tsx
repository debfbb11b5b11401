// The main view: the rules of all folders or of one, with their summaries,
// the counts, the search, and every command that acts on one rule.

import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Card from "@mui/material/Card";
import Chip from "@mui/material/Chip";
import Divider from "@mui/material/Divider";
import IconButton from "@mui/material/IconButton";
import InputAdornment from "@mui/material/InputAdornment";
import Switch from "@mui/material/Switch";
import TextField from "@mui/material/TextField";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import { alpha } from "@mui/material/styles";
import Add from "@mui/icons-material/Add";
import ArrowDownward from "@mui/icons-material/ArrowDownward";
import ArrowUpward from "@mui/icons-material/ArrowUpward";
import AutoAwesomeOutlined from "@mui/icons-material/AutoAwesomeOutlined";
import BoltOutlined from "@mui/icons-material/BoltOutlined";
import CheckCircleOutlined from "@mui/icons-material/CheckCircleOutlined";
import ContentCopy from "@mui/icons-material/ContentCopy";
import DeleteOutlined from "@mui/icons-material/DeleteOutlined";
import DownloadOutlined from "@mui/icons-material/DownloadOutlined";
import DriveFileMoveOutlined from "@mui/icons-material/DriveFileMoveOutlined";
import EditOutlined from "@mui/icons-material/EditOutlined";
import FolderOpenOutlined from "@mui/icons-material/FolderOpenOutlined";
import FolderOutlined from "@mui/icons-material/FolderOutlined";
import Search from "@mui/icons-material/Search";
import UploadOutlined from "@mui/icons-material/UploadOutlined";
import VisibilityOutlined from "@mui/icons-material/VisibilityOutlined";
import type { ReactNode } from "react";
import type { Folder, Rule, Snapshot } from "../../api/types";
import type { RuleOperations } from "./useRuleOperations";
import { describeAction, describeCondition } from "./ruleSummary";

export interface RulesViewProps extends RuleOperations {
  snapshot: Snapshot;
  disabled: boolean;
  selectedFolder: Folder | null;
  search: string;
  onSearch: (text: string) => void;
  visibleRules: Rule[];
  openRuleEditor: (rule?: Rule) => void;
  openFolderDialog: (folder?: Folder) => void;
  previewRule: (rule: Rule) => unknown;
  exportRules: () => unknown;
  importRules: () => unknown;
}

function Badge({ size, children }: { size: number; children: ReactNode }) {
  return (
    <Box
      sx={(theme) => ({
        width: size,
        height: size,
        flexShrink: 0,
        borderRadius: size >= 42 ? "14px" : "10px",
        display: "grid",
        placeItems: "center",
        color: "primary.main",
        bgcolor: alpha(theme.palette.primary.main, 0.08),
      })}
    >
      {children}
    </Box>
  );
}

function CountCard({ label, value, icon, caption }: { label: string; value: number; icon: ReactNode; caption: string }) {
  return (
    <Card variant="outlined" sx={{ p: 2.5 }}>
      <Box sx={{ display: "flex", justifyContent: "space-between", alignItems: "center" }}>
        <Typography variant="body2" sx={{ color: "text.secondary" }}>
          {label}
        </Typography>
        <Badge size={32}>{icon}</Badge>
      </Box>
      <Typography sx={{ fontSize: 32, fontWeight: 750, lineHeight: 1.2, mt: 1 }}>{value}</Typography>
      <Typography variant="caption" sx={{ color: "text.secondary" }}>
        {caption}
      </Typography>
    </Card>
  );
}

function actionIcon(rule: Rule) {
  switch (rule.actions[0]?.kind) {
    case "copy":
      return <ContentCopy />;
    case "rename":
      return <EditOutlined />;
    case "trash":
      return <DeleteOutlined />;
    default:
      return <DriveFileMoveOutlined />;
  }
}

interface RuleCardProps {
  rule: Rule;
  folder: Folder | undefined;
  disabled: boolean;
  first: boolean;
  last: boolean;
  props: RulesViewProps;
}

function RuleCard({ rule, folder, disabled, first, last, props }: RuleCardProps) {
  return (
    <Card
      variant="outlined"
      data-testid="rule-card"
      sx={{
        borderLeft: "3px solid",
        borderLeftColor: rule.enabled ? "primary.main" : "divider",
        transition: "border-color 0.2s",
      }}
    >
      <Box sx={{ display: "flex", gap: 2, p: 2.5, alignItems: "flex-start" }}>
        <Badge size={42}>{actionIcon(rule)}</Badge>
        <Box sx={{ flex: 1, minWidth: 0 }}>
          <Box sx={{ display: "flex", alignItems: "center", gap: 1, flexWrap: "wrap" }}>
            <Typography component="h3" sx={{ fontWeight: 700, m: 0, overflowWrap: "anywhere" }}>
              {rule.name}
            </Typography>
            {!rule.enabled && <Chip size="small" label="Disabled" />}
          </Box>
          <Typography variant="caption" component="div" sx={{ color: "text.secondary" }}>
            {`${folder?.name ?? ""} · ${rule.matchMode === "all" ? "All" : "Any"} conditions`}
          </Typography>
          <Box sx={{ display: "flex", flexWrap: "wrap", gap: 0.75, my: 1 }}>
            {rule.conditions.map((condition, index) => (
              <Chip
                key={index}
                size="small"
                variant="outlined"
                label={describeCondition(condition)}
                sx={{
                  height: "auto",
                  // Long labels wrap inside the chip, at any character when
                  // they hold no break point.
                  "& .MuiChip-label": { whiteSpace: "normal", overflowWrap: "anywhere", py: "2px" },
                }}
              />
            ))}
          </Box>
          <Typography variant="body2" sx={{ color: "text.secondary", overflowWrap: "anywhere" }}>
            {rule.actions.map(describeAction).join("  →  ")}
          </Typography>
        </Box>
        <Switch
          checked={rule.enabled}
          disabled={disabled}
          onChange={() => props.toggleRuleEnabled(rule)}
          slotProps={{ input: { "aria-label": `${rule.enabled ? "Disable" : "Enable"} ${rule.name}` } }}
        />
      </Box>
      <Divider />
      <Box sx={{ display: "flex", alignItems: "center", justifyContent: "space-between", px: 1.5, py: 1 }}>
        <Box sx={{ display: "flex", gap: 0.5, alignItems: "center" }}>
          <Button size="small" startIcon={<VisibilityOutlined />} disabled={disabled} onClick={() => void props.previewRule(rule)}>
            Preview
          </Button>
          <Button size="small" startIcon={<EditOutlined />} disabled={disabled} onClick={() => props.openRuleEditor(rule)}>
            Edit
          </Button>
          <Tooltip title="Duplicate as a disabled rule">
            <span>
              <IconButton size="small" aria-label={`Duplicate ${rule.name}`} disabled={disabled} onClick={() => props.duplicateRule(rule)}>
                <ContentCopy fontSize="small" />
              </IconButton>
            </span>
          </Tooltip>
        </Box>
        <Box sx={{ display: "flex", gap: 0.5 }}>
          <Tooltip title="Higher priority">
            <span>
              <IconButton size="small" aria-label={`Move ${rule.name} up`} disabled={disabled || first} onClick={() => props.moveRule(rule, -1)}>
                <ArrowUpward fontSize="small" />
              </IconButton>
            </span>
          </Tooltip>
          <Tooltip title="Lower priority">
            <span>
              <IconButton size="small" aria-label={`Move ${rule.name} down`} disabled={disabled || last} onClick={() => props.moveRule(rule, 1)}>
                <ArrowDownward fontSize="small" />
              </IconButton>
            </span>
          </Tooltip>
          <Tooltip title="Remove rule">
            <span>
              <IconButton size="small" aria-label={`Remove ${rule.name}`} disabled={disabled} onClick={() => props.confirmRemoveRule(rule)}>
                <DeleteOutlined fontSize="small" />
              </IconButton>
            </span>
          </Tooltip>
        </Box>
      </Box>
    </Card>
  );
}

function EmptyCard({ children }: { children: ReactNode }) {
  return (
    <Card
      variant="outlined"
      sx={{
        borderStyle: "dashed",
        p: 5,
        display: "flex",
        flexDirection: "column",
        alignItems: "center",
        textAlign: "center",
        gap: 1.5,
      }}
    >
      {children}
    </Card>
  );
}

export function RulesView(props: RulesViewProps) {
  const { snapshot, disabled, selectedFolder, search, onSearch, visibleRules } = props;
  const { config } = snapshot;
  const noFolders = config.folders.length === 0;
  const allRules = config.rules;
  const enabledCount = allRules.filter((rule) => rule.enabled).length;

  return (
    <Box sx={{ display: "flex", flexDirection: "column", gap: 3 }}>
      <Box sx={{ display: "flex", justifyContent: "space-between", alignItems: "flex-start", gap: 2 }}>
        <Box sx={{ minWidth: 0 }}>
          <Typography variant="h4" component="h1">
            {selectedFolder ? selectedFolder.name : "Your rules"}
          </Typography>
          <Typography variant="body2" sx={{ color: "text.secondary", wordBreak: "break-all" }}>
            {selectedFolder ? selectedFolder.path : "Give every file a place. Let Tidyframe take it from there."}
          </Typography>
        </Box>
        {selectedFolder && (
          <Box sx={{ display: "flex", gap: 0.5, flexShrink: 0 }}>
            <Tooltip title="Edit folder">
              <span>
                <IconButton aria-label="Edit watched folder" disabled={disabled} onClick={() => props.openFolderDialog(selectedFolder)}>
                  <EditOutlined />
                </IconButton>
              </span>
            </Tooltip>
            <Tooltip title="Stop watching folder">
              <span>
                <IconButton aria-label="Remove watched folder" disabled={disabled} onClick={() => props.confirmStopWatching(selectedFolder)}>
                  <DeleteOutlined />
                </IconButton>
              </span>
            </Tooltip>
          </Box>
        )}
      </Box>

      <Box sx={{ display: "grid", gridTemplateColumns: "repeat(3, minmax(0, 1fr))", gap: 2 }}>
        <CountCard label="Watched folders" value={config.folders.length} icon={<FolderOutlined fontSize="small" />} caption="Only the folders you choose" />
        <CountCard
          label="Enabled rules"
          value={enabledCount}
          icon={<BoltOutlined fontSize="small" />}
          caption={config.paused ? "Automatic processing is paused" : "Ready for incoming files"}
        />
        <CountCard label="Files handled" value={snapshot.processedCount} icon={<CheckCircleOutlined fontSize="small" />} caption="In your retained activity" />
      </Box>

      <Box sx={{ display: "flex", alignItems: "center", justifyContent: "space-between", gap: 2, flexWrap: "wrap" }}>
        <TextField
          size="small"
          placeholder="Find a rule..."
          value={search}
          onChange={(event) => onSearch(event.target.value)}
          sx={{ flex: 1, maxWidth: 350 }}
          slotProps={{
            htmlInput: { "aria-label": "Search rules" },
            input: {
              startAdornment: (
                <InputAdornment position="start">
                  <Search fontSize="small" />
                </InputAdornment>
              ),
            },
          }}
        />
        <Box sx={{ display: "flex", gap: 1 }}>
          <Button startIcon={<DownloadOutlined />} disabled={disabled} onClick={() => void props.importRules()}>
            Import
          </Button>
          <Button startIcon={<UploadOutlined />} disabled={disabled || noFolders} onClick={() => void props.exportRules()}>
            Export
          </Button>
          <Button variant="contained" startIcon={<Add />} disabled={disabled || noFolders} onClick={() => props.openRuleEditor()}>
            New rule
          </Button>
        </Box>
      </Box>

      {noFolders ? (
        <EmptyCard>
          <Badge size={64}>
            <FolderOpenOutlined sx={{ fontSize: 32 }} />
          </Badge>
          <Typography variant="h6" component="h2">
            Start with one folder
          </Typography>
          <Typography variant="body2" sx={{ color: "text.secondary", maxWidth: 480 }}>
            Downloads, screenshots, incoming documents. Choose where files arrive, then create a rule that puts them in
            the right place.
          </Typography>
          <Button variant="contained" startIcon={<Add />} disabled={disabled} onClick={() => props.openFolderDialog()}>
            Add your first folder
          </Button>
          <Typography variant="caption" sx={{ color: "text.secondary" }}>
            Nothing moves until you explicitly run or enable a rule.
          </Typography>
        </EmptyCard>
      ) : visibleRules.length === 0 ? (
        <EmptyCard>
          <AutoAwesomeOutlined sx={{ fontSize: 36, color: "primary.main" }} />
          <Typography variant="h6" component="h2">
            {search !== "" ? "No rules match that search" : "A little rule goes a long way"}
          </Typography>
          <Typography variant="body2" sx={{ color: "text.secondary" }}>
            Match a filename, type, size, or age. Preview the results before turning it on.
          </Typography>
          {search === "" && (
            <Button variant="outlined" startIcon={<Add />} disabled={disabled} onClick={() => props.openRuleEditor()}>
              Create your first rule
            </Button>
          )}
        </EmptyCard>
      ) : (
        <Box sx={{ display: "flex", flexDirection: "column", gap: 1.5 }}>
          {visibleRules.map((rule) => (
            <RuleCard
              key={rule.id}
              rule={rule}
              folder={config.folders.find((folder) => folder.id === rule.folderId)}
              disabled={disabled}
              first={allRules[0]?.id === rule.id}
              last={allRules[allRules.length - 1]?.id === rule.id}
              props={props}
            />
          ))}
          <Typography variant="caption" sx={{ color: "text.secondary" }}>
            Rules run from top to bottom. The first matching enabled rule handles each file.
          </Typography>
        </Box>
      )}
    </Box>
  );
}
