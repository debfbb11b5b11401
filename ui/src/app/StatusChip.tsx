// The header's small outlined chip that sums up the connection and the engine.

import Box from "@mui/material/Box";
import Chip from "@mui/material/Chip";
import PauseRounded from "@mui/icons-material/PauseRounded";
import type { ScanStatus } from "../api/types";
import { statusChipModel } from "./statusChipModel";

export function StatusChip({
  connectionError,
  status,
}: {
  connectionError: string | null;
  status: ScanStatus | null | undefined;
}) {
  const model = statusChipModel(connectionError, status);
  const dotColour = model.color === "default" ? "text.secondary" : `${model.color}.main`;
  const icon = model.pausedIcon ? (
    <PauseRounded fontSize="small" data-testid="status-paused-icon" />
  ) : (
    <Box
      component="span"
      data-testid="status-dot"
      sx={{ width: 7, height: 7, borderRadius: "50%", bgcolor: dotColour, flexShrink: 0, ml: "8px !important" }}
    />
  );
  return (
    <Chip
      size="small"
      variant="outlined"
      color={model.color}
      icon={icon}
      label={model.label}
      data-testid="status-chip"
      data-color={model.color}
      sx={{ fontWeight: 650 }}
    />
  );
}
