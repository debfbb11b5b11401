// Shared set-up of the unit tests.
import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import { removeFakeCore } from "./fakeCore";
import { installMatchMedia, resetMatchMedia } from "./mediaQuery";

// Waiting for the page is bounded by the test's own timeout, not by a guess
// of how fast a busy machine renders.
configure({ asyncUtilTimeout: 15000 });

beforeEach(() => {
  installMatchMedia(window);
});

afterEach(() => {
  cleanup();
  removeFakeCore(window);
  resetMatchMedia();
  vi.useRealTimers();
  vi.restoreAllMocks();
});
