// Fills the window until the first snapshot arrives: a spinner while
// connecting, then the connection error with a way to retry.

import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import CircularProgress from "@mui/material/CircularProgress";
import Typography from "@mui/material/Typography";
import { AppLogo } from "./AppLogo";

export const ENGINE_UNAVAILABLE_TEXT =
  "The native engine is unavailable. Open the desktop app; the browser page alone cannot watch folders.";

export function ConnectionSplash({
  pollFailed,
  connectionError,
  onRetry,
}: {
  pollFailed: boolean;
  connectionError: string | null;
  onRetry: () => void;
}) {
  const showError = pollFailed && connectionError !== null;
  return (
    <Box
      component="main"
      sx={{ display: "grid", placeItems: "center", minHeight: "100vh", height: "100vh", boxSizing: "border-box" }}
    >
      <Box
        sx={{
          display: "flex",
          flexDirection: "column",
          alignItems: "center",
          gap: "24px",
          maxWidth: 640,
          p: "32px",
          textAlign: "center",
        }}
      >
        <AppLogo size={80} />
        <Typography variant="h6" component="h1">
          Tidyframe
        </Typography>
        {showError ? (
          <>
            <Alert severity="error" sx={{ textAlign: "left", alignSelf: "stretch" }}>
              {connectionError}
            </Alert>
            <Typography variant="body2" sx={{ color: "text.secondary" }}>
              {ENGINE_UNAVAILABLE_TEXT}
            </Typography>
            <Button variant="text" onClick={onRetry}>
              Retry connection
            </Button>
          </>
        ) : (
          <CircularProgress size={24} aria-label="Loading Tidyframe" />
        )}
      </Box>
    </Box>
  );
}
