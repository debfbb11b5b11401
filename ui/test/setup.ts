// Shared set-up of the unit tests.
import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import { removeFakeCore } from "./fakeCore";
import { installMatchMedia, resetMatchMedia } from "./mediaQuery";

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
