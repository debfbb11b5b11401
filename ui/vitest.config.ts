// Unit tests of the page: jsdom, Testing Library and the fake core.
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  test: {
    environment: "jsdom",
    globals: true,
    include: ["test/unit/**/*.test.{ts,tsx}"],
    setupFiles: ["test/setup.ts"],
    // The first render of a file pays for loading the widget library, which
    // on a cold, busy machine can take seconds.
    testTimeout: 20000,
    // A zone far from UTC shows that UTC-only texts stay UTC.
    env: { TZ: "Pacific/Kiritimati" },
  },
});
