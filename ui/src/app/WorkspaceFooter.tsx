// The footer line under the content area.

import Box from "@mui/material/Box";
import Typography from "@mui/material/Typography";
import InfoOutlined from "@mui/icons-material/InfoOutlined";

export const FOOTER_TEXT =
  "You can close this window. Tidyframe keeps working from your menu bar / system tray.";

export function WorkspaceFooter() {
  return (
    <Box
      component="footer"
      sx={{
        flexShrink: 0,
        borderTop: 1,
        borderColor: "divider",
        px: "32px",
        py: "9.6px",
        display: "flex",
        alignItems: "center",
        gap: 1,
        color: "text.secondary",
      }}
    >
      <InfoOutlined sx={{ fontSize: 15 }} />
      <Typography variant="caption" sx={{ color: "text.secondary" }}>
        {FOOTER_TEXT}
      </Typography>
    </Box>
  );
}
