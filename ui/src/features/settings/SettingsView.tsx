// The application's few settings: start at login, the colour theme, rule
// export and import, and where and how the engine works.

import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Divider from "@mui/material/Divider";
import MenuItem from "@mui/material/MenuItem";
import Paper from "@mui/material/Paper";
import Stack from "@mui/material/Stack";
import Switch from "@mui/material/Switch";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import DownloadOutlined from "@mui/icons-material/DownloadOutlined";
import ImportExport from "@mui/icons-material/ImportExport";
import UploadOutlined from "@mui/icons-material/UploadOutlined";
import type { ReactNode } from "react";
import type { Snapshot } from "../../api/types";

export const APP_VERSION = "0.2.3";
export const BUILT_WITH =
  "Built with GTK and WebKitGTK for the desktop shell and Material UI (MUI) for the interface.";

export const THEME_OPTIONS = [
  { value: "light", label: "Light" },
  { value: "dark", label: "Dark" },
  { value: "system", label: "Follow system" },
] as const;

export interface SettingsViewProps {
  snapshot: Snapshot;
  disabled: boolean;
  setStartup: (enabled: boolean) => unknown;
  exportRules: () => unknown;
  importRules: () => unknown;
  setThemePreference: (value: string) => unknown;
}

/** The end of the last pass as a time of day, or "starting" before one. */
export function lastScanText(lastScan: string | null): string {
  if (lastScan === null) return "starting";
  const date = new Date(lastScan);
  return Number.isNaN(date.getTime()) ? lastScan : date.toLocaleTimeString();
}

function Card({ children }: { children: ReactNode }) {
  return (
    <Paper variant="outlined" sx={{ p: 3 }}>
      <Stack spacing={1.5}>{children}</Stack>
    </Paper>
  );
}

export function SettingsView({
  snapshot,
  disabled,
  setStartup,
  exportRules,
  importRules,
  setThemePreference,
}: SettingsViewProps) {
  const { startup, config, status } = snapshot;

  return (
    <Stack spacing={2.5}>
      <Box>
        <Typography variant="h4" component="h1">
          Quietly working for you
        </Typography>
        <Typography variant="body2" sx={{ color: "text.secondary" }}>
          A few thoughtful defaults. You stay in control.
        </Typography>
      </Box>

      <Card>
        <Typography variant="h6" component="h2">
          Background &amp; startup
        </Typography>
        <Box
          component="label"
          sx={{ display: "flex", alignItems: "center", justifyContent: "space-between", gap: 2, cursor: "pointer" }}
        >
          <Box>
            <Typography variant="body2" sx={{ fontWeight: 650 }}>
              Launch at login
            </Typography>
            <Typography variant="caption" sx={{ color: "text.secondary" }}>
              Start in the menu bar / system tray, without opening this window.
            </Typography>
          </Box>
          <Switch
            checked={startup.enabled}
            disabled={disabled || !startup.available}
            onChange={(event) => void setStartup(event.target.checked)}
            slotProps={{ input: { "aria-label": "Launch at login" } }}
          />
        </Box>
        {typeof startup.message === "string" && startup.message !== "" && (
          <Alert severity="info">{startup.message}</Alert>
        )}
        <Divider />
        <Typography variant="body2" sx={{ color: "text.secondary" }}>
          Closing this window keeps the engine running. Choose <strong>Quit Tidyframe</strong> from its tray menu to
          stop all processing. This is a per-user background app, not a system service.
        </Typography>
        <Typography variant="caption" sx={{ color: "text.secondary" }}>
          Move the packaged app to a stable location before enabling login startup. If you move it later, turn the
          setting off and on again.
        </Typography>
      </Card>

      <Paper variant="outlined" sx={{ p: 3 }}>
        <Box sx={{ display: "flex", alignItems: "center", justifyContent: "space-between", gap: 2 }}>
          <Box>
            <Typography sx={{ fontWeight: 700 }}>Appearance</Typography>
            <Typography variant="body2" sx={{ color: "text.secondary" }}>
              Make yourself at home.
            </Typography>
          </Box>
          <TextField
            select
            size="small"
            label="Theme"
            value={config.theme}
            disabled={disabled}
            sx={{ minWidth: 170 }}
            onChange={(event) => {
              if (event.target.value !== config.theme) void setThemePreference(event.target.value);
            }}
          >
            {THEME_OPTIONS.map((option) => (
              <MenuItem key={option.value} value={option.value}>
                {option.label}
              </MenuItem>
            ))}
          </TextField>
        </Box>
      </Paper>

      <Card>
        <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
          <ImportExport sx={{ color: "primary.main" }} />
          <Typography variant="h6" component="h2">
            Your rules, anywhere
          </Typography>
        </Box>
        <Typography variant="body2" sx={{ color: "text.secondary" }}>
          Export a versioned JSON file and import it on another computer. Review paths before enabling imported rules.
          Exports do not include activity, login registrations, or credentials.
        </Typography>
        <Box sx={{ display: "flex", gap: 1 }}>
          <Button
            variant="outlined"
            startIcon={<UploadOutlined />}
            disabled={disabled || config.folders.length === 0}
            onClick={() => void exportRules()}
          >
            Export rules
          </Button>
          <Button startIcon={<DownloadOutlined />} disabled={disabled} onClick={() => void importRules()}>
            Import rules
          </Button>
        </Box>
      </Card>

      <Card>
        <Typography variant="h6" component="h2">
          Local by design
        </Typography>
        <Typography variant="body2" sx={{ color: "text.secondary" }}>
          Only the folders you choose are inspected. There are no analytics. Network-folder rules use your existing
          operating-system access.
        </Typography>
        <Typography variant="caption" sx={{ color: "text.secondary", wordBreak: "break-all" }}>
          {`Local profile: ${snapshot.profile}`}
        </Typography>
        <Typography variant="caption" sx={{ color: "text.secondary" }}>
          {`Native watches: ${status.nativeWatches}. Last reconciliation: ${lastScanText(status.lastScan)}.`}
        </Typography>
        <Typography variant="caption" sx={{ color: "text.secondary" }}>
          {`Tidyframe ${APP_VERSION} · Brenlox · ${BUILT_WITH} OCR, Finder tags, scripts, and archive actions are not part of this version.`}
        </Typography>
      </Card>
    </Stack>
  );
}
