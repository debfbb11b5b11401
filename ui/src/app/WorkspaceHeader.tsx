// The header above the content: breadcrumb, busy spinner, status chip and
// the pause and resume button.

import Box from "@mui/material/Box";
import CircularProgress from "@mui/material/CircularProgress";
import IconButton from "@mui/material/IconButton";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import PauseRounded from "@mui/icons-material/PauseRounded";
import PlayArrowRounded from "@mui/icons-material/PlayArrowRounded";
import type { Folder, ScanStatus } from "../api/types";
import { StatusChip } from "./StatusChip";
import type { WorkspaceView } from "../shared/workspace";

export function breadcrumbLabel(view: WorkspaceView, selectedFolder: Folder | null): string {
  if (view === "activity") return "Activity";
  if (view === "settings") return "Settings";
  return selectedFolder ? selectedFolder.name : "All rules";
}

export interface WorkspaceHeaderProps {
  view: WorkspaceView;
  selectedFolder: Folder | null;
  actionRunning: boolean;
  connectionError: string | null;
  status: ScanStatus;
  paused: boolean;
  disabled: boolean;
  onTogglePaused: () => void;
}

export function WorkspaceHeader({
  view,
  selectedFolder,
  actionRunning,
  connectionError,
  status,
  paused,
  disabled,
  onTogglePaused,
}: WorkspaceHeaderProps) {
  return (
    <Box
      component="header"
      sx={{
        height: 64,
        flexShrink: 0,
        boxSizing: "border-box",
        px: "32px",
        borderBottom: 1,
        borderColor: "divider",
        bgcolor: "background.paper",
        display: "flex",
        alignItems: "center",
        justifyContent: "space-between",
        gap: 2,
      }}
    >
      <Typography
        variant="body2"
        component="div"
        data-testid="breadcrumb"
        sx={{ color: "text.secondary", minWidth: 0, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}
      >
        Workspace{" "}
        <Box component="span" sx={{ color: "divider", mx: 0.5 }}>
          /
        </Box>{" "}
        <Box component="span" sx={{ color: "text.primary" }}>
          {breadcrumbLabel(view, selectedFolder)}
        </Box>
      </Typography>
      <Box sx={{ display: "flex", alignItems: "center", gap: "12px", flexShrink: 0 }}>
        {actionRunning && <CircularProgress size={16} aria-label="Working" />}
        <StatusChip connectionError={connectionError} status={status} />
        <Tooltip title={paused ? "Resume automatic processing" : "Pause automatic processing"}>
          <span>
            <IconButton
              size="small"
              disabled={disabled}
              onClick={onTogglePaused}
              aria-label={paused ? "Resume watching" : "Pause watching"}
            >
              {paused ? <PlayArrowRounded fontSize="small" /> : <PauseRounded fontSize="small" />}
            </IconButton>
          </span>
        </Tooltip>
      </Box>
    </Box>
  );
}
