// The record of what the rules did, newest first, with the log's two
// maintenance commands: retry failures and clear.

import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Chip from "@mui/material/Chip";
import Paper from "@mui/material/Paper";
import Table from "@mui/material/Table";
import TableBody from "@mui/material/TableBody";
import TableCell from "@mui/material/TableCell";
import TableHead from "@mui/material/TableHead";
import TableRow from "@mui/material/TableRow";
import Typography from "@mui/material/Typography";
import HistoryRounded from "@mui/icons-material/HistoryRounded";
import { baseName } from "../../api/format";
import type { ActivityEntry, Snapshot } from "../../api/types";

export const ACTIVITY_FOOTNOTE =
  "Showing up to 200 of the latest 1,000 activity entries. Activity is not a file backup or an Undo system.";

export interface ActivityViewProps {
  snapshot: Snapshot;
  disabled: boolean;
  /** Asks whether to retry failed and skipped files. */
  confirmRetry: () => void;
  /** Asks whether to clear the log. */
  confirmClear: () => void;
}

export function outcomeChip(outcome: string): { label: string; color: "success" | "error" | "warning" } {
  if (outcome === "success") return { label: "Completed", color: "success" };
  if (outcome === "error") return { label: "Failed", color: "error" };
  return { label: "Skipped", color: "warning" };
}

/** An RFC 3339 time as date and time in the user's zone and locale. */
export function localDateTime(timestamp: string): string {
  const date = new Date(timestamp);
  return Number.isNaN(date.getTime()) ? timestamp : date.toLocaleString();
}

function ActivityRow({ entry }: { entry: ActivityEntry }) {
  const chip = outcomeChip(entry.outcome);
  const captionSx = { color: "text.secondary", wordBreak: "break-all" } as const;
  return (
    <TableRow data-testid="activity-row">
      <TableCell sx={{ verticalAlign: "top", maxWidth: 450 }}>
        <Typography variant="body2" sx={{ fontWeight: 650, wordBreak: "break-all" }}>
          {baseName(entry.source)}
        </Typography>
        <Typography variant="caption" component="div" sx={{ color: "text.secondary" }}>
          {entry.ruleName}
        </Typography>
        <Typography variant="caption" component="div" sx={captionSx}>
          {entry.source}
        </Typography>
        {entry.destinations.map((destination, index) => (
          <Typography key={index} variant="caption" component="div" sx={captionSx}>
            {`To: ${destination}`}
          </Typography>
        ))}
        <Typography
          variant="caption"
          component="div"
          sx={{ wordBreak: "break-all", color: entry.outcome === "error" ? "error.main" : "text.secondary" }}
        >
          {entry.message}
        </Typography>
      </TableCell>
      <TableCell sx={{ verticalAlign: "top" }}>
        <Chip size="small" variant="outlined" label={chip.label} color={chip.color} />
      </TableCell>
      <TableCell sx={{ verticalAlign: "top" }}>
        <Typography variant="caption" sx={{ color: "text.secondary" }}>
          {localDateTime(entry.timestamp)}
        </Typography>
      </TableCell>
    </TableRow>
  );
}

export function ActivityView({ snapshot, disabled, confirmRetry, confirmClear }: ActivityViewProps) {
  const rows = snapshot.activity;

  return (
    <Box sx={{ display: "flex", flexDirection: "column", gap: 3 }}>
      <Box sx={{ display: "flex", justifyContent: "space-between", alignItems: "center", gap: 2 }}>
        <Box>
          <Typography variant="h4" component="h1">
            A clear paper trail
          </Typography>
          <Typography variant="body2" sx={{ color: "text.secondary" }}>
            See what happened, and what needs your attention.
          </Typography>
        </Box>
        <Box sx={{ display: "flex", gap: 1 }}>
          <Button disabled={disabled} onClick={confirmRetry}>
            Retry failures
          </Button>
          <Button color="inherit" disabled={disabled || rows.length === 0} onClick={confirmClear}>
            Clear
          </Button>
        </Box>
      </Box>
      {rows.length > 0 ? (
        <Paper variant="outlined" sx={{ overflow: "hidden" }}>
          <Table size="small">
            <TableHead>
              <TableRow>
                <TableCell>File / rule</TableCell>
                <TableCell>Result</TableCell>
                <TableCell>When</TableCell>
              </TableRow>
            </TableHead>
            <TableBody>
              {rows.map((entry) => (
                <ActivityRow key={entry.id} entry={entry} />
              ))}
            </TableBody>
          </Table>
        </Paper>
      ) : (
        <Paper
          variant="outlined"
          sx={{ p: 5, display: "flex", flexDirection: "column", alignItems: "center", textAlign: "center", gap: 1 }}
        >
          <HistoryRounded sx={{ fontSize: 38, color: "text.secondary" }} />
          <Typography variant="h6" component="h2">
            Nothing filed yet
          </Typography>
          <Typography variant="body2" sx={{ color: "text.secondary" }}>
            Completed, skipped, and failed actions will appear here. Previews do not change files.
          </Typography>
        </Paper>
      )}
      <Typography variant="caption" sx={{ color: "text.secondary" }}>
        {ACTIVITY_FOOTNOTE}
      </Typography>
    </Box>
  );
}
