// The workspace's left column: logo, the rule and activity entries, the
// watched folders and the settings entry.

import Box from "@mui/material/Box";
import IconButton from "@mui/material/IconButton";
import List from "@mui/material/List";
import ListItemButton from "@mui/material/ListItemButton";
import ListItemIcon from "@mui/material/ListItemIcon";
import ListItemText from "@mui/material/ListItemText";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import AddRounded from "@mui/icons-material/AddRounded";
import FolderOutlined from "@mui/icons-material/FolderOutlined";
import GridViewRounded from "@mui/icons-material/GridViewRounded";
import HistoryRounded from "@mui/icons-material/HistoryRounded";
import SettingsOutlined from "@mui/icons-material/SettingsOutlined";
import type { ReactNode } from "react";
import type { Config } from "../api/types";
import { AppLogo } from "./AppLogo";
import type { WorkspaceView } from "../shared/workspace";

export const SIDEBAR_WIDTH = 238;

const entrySx = { borderRadius: "24px", mb: "2px" } as const;
const iconSx = { minWidth: 34 } as const;

function SectionHeading({ children }: { children: ReactNode }) {
  return (
    <Typography
      variant="overline"
      component="h2"
      sx={{ fontSize: 10, letterSpacing: "1.6px", color: "text.secondary", lineHeight: 2.4, m: 0, px: 1 }}
    >
      {children}
    </Typography>
  );
}

export interface SidebarProps {
  config: Config;
  view: WorkspaceView;
  folderFilter: string | null;
  disabled: boolean;
  onAllRules: () => void;
  onFolder: (folderId: string) => void;
  onView: (view: WorkspaceView) => void;
  onAddFolder: () => void;
}

export function Sidebar({
  config,
  view,
  folderFilter,
  disabled,
  onAllRules,
  onFolder,
  onView,
  onAddFolder,
}: SidebarProps) {
  return (
    <Box
      component="nav"
      aria-label="Workspace"
      sx={{
        width: SIDEBAR_WIDTH,
        flexShrink: 0,
        boxSizing: "border-box",
        borderRight: 1,
        borderColor: "divider",
        bgcolor: "background.paper",
        p: 2,
        display: "flex",
        flexDirection: "column",
        height: "100%",
        minHeight: 0,
      }}
    >
      <Box sx={{ display: "flex", alignItems: "center", gap: 1.5, p: 1, mb: 3 }}>
        <AppLogo size={43} />
        <Typography variant="h6" component="div" sx={{ fontSize: 19 }}>
          Tidyframe
        </Typography>
      </Box>

      <SectionHeading>Workspace</SectionHeading>
      <List dense disablePadding>
        <ListItemButton
          sx={entrySx}
          selected={view === "rules" && folderFilter === null}
          onClick={onAllRules}
        >
          <ListItemIcon sx={iconSx}>
            <GridViewRounded fontSize="small" />
          </ListItemIcon>
          <ListItemText primary="All rules" slotProps={{ primary: { sx: { fontWeight: 700 } } }} />
          <Typography variant="caption" sx={{ color: "text.secondary" }} data-testid="all-rules-count">
            {config.rules.length}
          </Typography>
        </ListItemButton>
        <ListItemButton sx={entrySx} selected={view === "activity"} onClick={() => onView("activity")}>
          <ListItemIcon sx={iconSx}>
            <HistoryRounded fontSize="small" />
          </ListItemIcon>
          <ListItemText primary="Activity" />
        </ListItemButton>
      </List>

      <Box sx={{ display: "flex", alignItems: "center", justifyContent: "space-between", mt: 3 }}>
        <SectionHeading>Watched folders</SectionHeading>
        <IconButton size="small" aria-label="Add watched folder" disabled={disabled} onClick={onAddFolder}>
          <AddRounded fontSize="small" />
        </IconButton>
      </Box>
      <Box sx={{ flex: 1, minHeight: 0, overflowY: "auto" }}>
        {config.folders.length === 0 ? (
          <Box sx={{ px: 1, py: 0.5 }}>
            <Typography variant="caption" component="p" sx={{ m: 0, color: "text.secondary" }}>
              Add a folder to begin.
            </Typography>
            <Typography variant="caption" component="p" sx={{ m: 0, color: "text.secondary" }}>
              Nothing is watched yet.
            </Typography>
          </Box>
        ) : (
          <List dense disablePadding>
            {config.folders.map((folder) => (
              // The path shows at the right and describes the entry, which is
              // named by the folder's name; the tooltip takes no pointer, so
              // it never stands in the way of what lies beneath it.
              <Tooltip key={folder.id} title={folder.path} placement="right" describeChild disableInteractive>
                <ListItemButton
                  sx={entrySx}
                  selected={view === "rules" && folderFilter === folder.id}
                  onClick={() => onFolder(folder.id)}
                >
                  <ListItemIcon sx={iconSx}>
                    <FolderOutlined fontSize="small" />
                  </ListItemIcon>
                  <ListItemText
                    primary={folder.name}
                    slotProps={{ primary: { noWrap: true, sx: { textOverflow: "ellipsis" } } }}
                    sx={{ minWidth: 0 }}
                  />
                </ListItemButton>
              </Tooltip>
            ))}
          </List>
        )}
      </Box>

      <List dense disablePadding sx={{ pt: 1 }}>
        <ListItemButton sx={entrySx} selected={view === "settings"} onClick={() => onView("settings")}>
          <ListItemIcon sx={iconSx}>
            <SettingsOutlined fontSize="small" />
          </ListItemIcon>
          <ListItemText primary="Settings" />
        </ListItemButton>
      </List>
    </Box>
  );
}
