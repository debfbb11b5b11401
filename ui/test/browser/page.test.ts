// The built page in headless Chromium, served with the program's content
// security policy, talking to the fake core injected before it loads.

import { mkdirSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { OFFLINE_TEXT, sampleConfig, type FakeCoreOptions } from "../fakeCore";
import {
  ARTIFACTS_DIR,
  DIST_DIR,
  bundleScriptSource,
  fakeCoreInitScript,
  launchChromium,
  startPageServer,
  type PageServer,
} from "./harness";

let browser: Browser;
let server: PageServer;
let context: BrowserContext;
let page: Page;
let problems: string[];

beforeAll(async () => {
  server = await startPageServer();
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

beforeEach(async () => {
  context = await browser.newContext({ viewport: { width: 1220, height: 820 } });
  page = await context.newPage();
  problems = [];
  page.on("console", (message) => {
    if (message.type() === "error" || message.type() === "warning") {
      problems.push(`${message.type()}: ${message.text()}`);
    }
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
});

afterEach(async () => {
  await context?.close();
});

/** Opens the page with the fake core installed, or without any bridge. */
async function openPage(options: FakeCoreOptions | null): Promise<void> {
  if (options !== null) {
    await page.addInitScript((fakeOptions) => {
      (window as unknown as { __tidyframeFakeOptions: unknown }).__tidyframeFakeOptions = fakeOptions;
    }, options);
    await page.addInitScript(await fakeCoreInitScript());
  }
  await page.goto(server.url);
}

async function setOnline(online: boolean): Promise<void> {
  await page.evaluate((value) => {
    (window as unknown as { __tidyframeFake: { online: boolean } }).__tidyframeFake.online = value;
  }, online);
}

async function policyViolations(): Promise<string[]> {
  return page.evaluate(
    () => (window as unknown as { __tidyframePolicyViolations?: string[] }).__tidyframePolicyViolations ?? [],
  );
}

describe("the served page", () => {
  it("is built as one host document, one script bundle and one style sheet, without test code", () => {
    expect(readdirSync(DIST_DIR).sort()).toEqual(["assets", "index.html"]);
    const assets = readdirSync(join(DIST_DIR, "assets"));
    expect(assets).toHaveLength(2);
    expect(assets.filter((name) => /^index-[A-Za-z0-9_-]{8}\.js$/.test(name))).toHaveLength(1);
    expect(assets.filter((name) => /^index-[A-Za-z0-9_-]{8}\.css$/.test(name))).toHaveLength(1);
    const bundle = readFileSync(join(DIST_DIR, bundleScriptSource().file), "utf8");
    expect(bundle).not.toContain(OFFLINE_TEXT);
    expect(bundle).not.toContain("__tidyframeFake");
    expect(bundle).toContain("The native engine is unavailable.");
  });

  it("carries the program's policy with the bundle's hash and names one script and one sheet", async () => {
    const response = await page.goto(server.url);
    const policy = response?.headers()["content-security-policy"] ?? "";
    const { file, source } = bundleScriptSource();
    expect(policy).toBe(server.policy);
    expect(policy).toContain(`script-src 'self' ${source}`);
    const html = await response!.text();
    expect(html).toContain(`<script type="module" crossorigin src="${file}"></script>`);
    expect(html.match(/<link rel="stylesheet" crossorigin href="\/assets\/index-[A-Za-z0-9_-]{8}\.css">/g)).toHaveLength(1);
    expect(html).not.toMatch(/<script(?![^>]*\bsrc=)[^>]*>/);
  });
});

describe("connecting", () => {
  it("shows the splash error without a bridge, and the explanation and retry", async () => {
    await openPage(null);
    await expect.poll(() => page.getByText("Retry connection").isVisible()).toBe(true);
    await expect(page.getByText(/browser page alone cannot watch folders/).isVisible()).resolves.toBe(true);
    await expect(page.getByText("Tidyframe", { exact: true }).isVisible()).resolves.toBe(true);
    mkdirSync(ARTIFACTS_DIR, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS_DIR, "splash.png") });
    expect(problems).toEqual([]);
  });

  it("goes from the splash's error to the frame once the core answers", async () => {
    await openPage({ config: sampleConfig(), online: false });
    await expect.poll(() => page.getByText(OFFLINE_TEXT).isVisible()).toBe(true);
    await setOnline(true);
    await expect
      .poll(() => page.getByRole("button", { name: "Pause watching" }).isVisible(), { timeout: 8000 })
      .toBe(true);
    await expect(page.getByText("Retry connection").count()).resolves.toBe(0);
    expect(problems).toEqual([]);
    expect(await policyViolations()).toEqual([]);
  });

  it("reconnects by the retry button", async () => {
    await openPage({ config: sampleConfig(), online: false });
    await expect.poll(() => page.getByText("Retry connection").isVisible()).toBe(true);
    await setOnline(true);
    await page.getByText("Retry connection").click();
    await expect.poll(() => page.getByRole("heading", { name: "Watched folders" }).isVisible()).toBe(true);
  });
});

describe("the workspace frame", () => {
  it("shows its texts, pauses, survives a lost connection and keeps the policy", async () => {
    await openPage({
      config: sampleConfig(),
      status: { state: "watching", lastScan: "2026-12-17T04:00:00Z", issues: [], nativeWatches: 2 },
    });
    const pause = page.getByRole("button", { name: "Pause watching" });
    await expect.poll(() => pause.isVisible()).toBe(true);

    for (const text of ["Workspace", "Activity", "Watched folders", "Downloads", "Scans", "Settings"]) {
      expect(await page.getByText(text, { exact: true }).first().isVisible(), text).toBe(true);
    }
    expect(await page.getByTestId("all-rules-count").textContent()).toBe("2");
    expect(await page.getByTestId("status-chip").textContent()).toBe("Watching");
    expect(await page.getByTestId("breadcrumb").textContent()).toMatch(/^Workspace\s*\/\s*All rules$/);
    expect(
      await page
        .getByText("You can close this window. Tidyframe keeps working from your menu bar / system tray.")
        .isVisible(),
    ).toBe(true);

    mkdirSync(ARTIFACTS_DIR, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS_DIR, "workspace.png") });

    await page.getByText("Downloads", { exact: true }).click();
    expect(await page.getByTestId("breadcrumb").textContent()).toMatch(/Downloads$/);

    await pause.click();
    await expect.poll(() => page.getByRole("button", { name: "Resume watching" }).isVisible()).toBe(true);
    const paused = await page.evaluate(
      () => (window as unknown as { __tidyframeFake: { config: { paused: boolean } } }).__tidyframeFake.config.paused,
    );
    expect(paused).toBe(true);

    await setOnline(false);
    await expect
      .poll(() => page.getByText(`${OFFLINE_TEXT} Changes are disabled until the engine reconnects.`).isVisible(), {
        timeout: 8000,
      })
      .toBe(true);
    expect(await page.getByTestId("status-chip").textContent()).toBe("Disconnected");
    expect(await page.getByRole("button", { name: "Resume watching" }).isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "Add watched folder" }).isDisabled()).toBe(true);

    await setOnline(true);
    await expect
      .poll(() => page.getByRole("button", { name: "Resume watching" }).isEnabled(), { timeout: 8000 })
      .toBe(true);
    expect(await page.getByTestId("status-chip").textContent()).toBe("Paused");
    expect(problems).toEqual([]);
    expect(await policyViolations()).toEqual([]);
  });

  it("stays light on the splash, then follows the system with the preference \"system\"", async () => {
    await page.emulateMedia({ colorScheme: "dark" });
    await openPage({ config: { ...sampleConfig(), theme: "system" }, online: false });
    await expect.poll(() => page.getByText("Retry connection").isVisible()).toBe(true);
    const body = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    expect(await body()).toBe("rgb(247, 247, 251)");
    await setOnline(true);
    await expect.poll(body, { timeout: 8000 }).toBe("rgb(16, 19, 30)");
    await page.emulateMedia({ colorScheme: "light" });
    await expect.poll(body).toBe("rgb(247, 247, 251)");
    expect(problems).toEqual([]);
  });

  it("uses the dark palette when the stored preference is dark", async () => {
    await openPage({ config: { ...sampleConfig(), theme: "dark" } });
    await expect.poll(() => page.getByRole("heading", { name: "Watched folders" }).isVisible()).toBe(true);
    const colours = await page.evaluate(() => ({
      body: getComputedStyle(document.body).backgroundColor,
      sidebar: getComputedStyle(document.querySelector("nav")!).backgroundColor,
    }));
    expect(colours).toEqual({ body: "rgb(16, 19, 30)", sidebar: "rgb(25, 30, 44)" });
    mkdirSync(ARTIFACTS_DIR, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS_DIR, "workspace-dark.png") });
    expect(problems).toEqual([]);
  });
});

describe("the sidebar's folder entries", () => {
  it("show the path at the right without catching a click on the rule card beneath it", async () => {
    // A long path, whose tooltip reaches over the rule cards, and enough
    // rules that the list scrolls.
    const config = sampleConfig();
    const downloads = config.folders[0];
    downloads.path = "/home/ada/Documents/Office/Incoming from the scanner on the second floor/Downloads";
    for (let i = 0; i < 6; i += 1) {
      config.rules.push({ ...config.rules[1], id: `3c5e7a9b-1d2f-4a6c-8e0b-${String(i).padStart(12, "0")}`, name: `Rule ${i}` });
    }
    await openPage({ config });
    // Found by its text: its accessible name has a test of its own.
    const entry = page.getByRole("navigation", { name: "Workspace" }).getByText(downloads.name, { exact: true });
    await expect.poll(() => entry.isVisible()).toBe(true);
    // The list scrolled so that the first card's buttons sit beside the entry.
    const edit = page.getByTestId("rule-card").first().getByRole("button", { name: "Edit", exact: true });
    const middle = async (element: typeof entry) => {
      const box = (await element.boundingBox())!;
      return box.y + box.height / 2;
    };
    const offset = (await middle(edit)) - (await middle(entry));
    await page.locator("main").evaluate((main, by) => main.scrollBy(0, by), offset);
    await expect.poll(async () => Math.abs((await middle(edit)) - (await middle(entry)))).toBeLessThan(2);

    await entry.hover();
    const tooltip = page.getByRole("tooltip");
    await expect.poll(() => tooltip.textContent()).toBe(downloads.path);
    expect(await tooltip.getAttribute("data-popper-placement")).toBe("right");
    const [tip, button] = [(await tooltip.boundingBox())!, (await edit.boundingBox())!];
    const covers = tip.x < button.x + button.width && button.x < tip.x + tip.width &&
      tip.y < button.y + button.height && button.y < tip.y + tip.height;
    expect(covers, "the tooltip lies over Edit").toBe(true);
    mkdirSync(ARTIFACTS_DIR, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS_DIR, "folder-tooltip.png") });

    // A person's click where Edit shows (not the test tool's, which scrolls
    // the button elsewhere until nothing covers it).
    await page.mouse.move(button.x + button.width / 2, button.y + button.height / 2, { steps: 5 });
    await page.mouse.down();
    await page.mouse.up();
    await expect.poll(() => page.getByRole("dialog").getByText("Edit rule", { exact: true }).isVisible()).toBe(true);
    expect(problems).toEqual([]);
  });
});

describe("the views", () => {
  /** Many rules and activity rows, so that every view scrolls. */
  function crowdedOptions(): FakeCoreOptions {
    const config = sampleConfig();
    const [first] = config.rules;
    for (let i = 0; i < 24; i += 1) {
      config.rules.push({ ...first, id: `2f3e5a7c-9b2d-4c6e-8a0f-${String(i).padStart(12, "0")}`, name: `Rule ${i}` });
    }
    const activity = Array.from({ length: 40 }, (_, i) => ({
      id: i + 1,
      timestamp: "2026-12-17T04:00:00Z",
      ruleName: "Invoices to Paperwork",
      source: `/home/ada/Downloads/file-${i}.pdf`,
      outcome: "success",
      message: "Completed",
      destinations: [`/home/ada/Paperwork/file-${i}.pdf`],
    }));
    return { config, activity, processedCount: 40 };
  }

  it("opens a newly chosen view or folder at its top, wherever the last one was scrolled", async () => {
    await openPage(crowdedOptions());
    await expect.poll(() => page.getByRole("heading", { name: "Your rules" }).isVisible()).toBe(true);
    const main = page.locator("main");
    const scrollToBottom = async () => {
      await main.evaluate((element) => element.scrollTo(0, element.scrollHeight));
      await expect.poll(() => main.evaluate((element) => element.scrollTop)).toBeGreaterThan(150);
    };
    const steps: Array<{ choose: () => Promise<void>; heading: string }> = [
      { choose: () => page.getByRole("button", { name: "Activity" }).click(), heading: "A clear paper trail" },
      { choose: () => page.getByRole("button", { name: "Settings" }).click(), heading: "Quietly working for you" },
      { choose: () => page.getByText("Downloads", { exact: true }).click(), heading: "Downloads" },
      { choose: () => page.getByRole("button", { name: "Settings" }).click(), heading: "Quietly working for you" },
      { choose: () => page.getByRole("button", { name: "All rules" }).click(), heading: "Your rules" },
      { choose: () => page.getByText("Scans", { exact: true }).click(), heading: "Scans" },
    ];
    for (const step of steps) {
      await scrollToBottom();
      await step.choose();
      const heading = page.getByRole("heading", { name: step.heading, level: 1 });
      await expect.poll(() => heading.isVisible()).toBe(true);
      expect(await main.evaluate((element) => element.scrollTop), step.heading).toBe(0);
      const top = await heading.evaluate((element) => element.getBoundingClientRect().top);
      expect(top, step.heading).toBeGreaterThanOrEqual(0);
    }
    expect(problems).toEqual([]);
  });

  it("wraps a long condition inside its chip, at any character when it has no break", async () => {
    const config = sampleConfig();
    const long = "x".repeat(200);
    config.rules[0].conditions = [
      { field: "name", operator: "contains", value: long, caseSensitive: false },
      { field: "name", operator: "is", value: `${"spaced words ".repeat(20)}end`, caseSensitive: false },
    ];
    await openPage({ config });
    const chips = page.getByTestId("rule-card").first().locator(".MuiChip-label");
    await expect.poll(() => chips.count()).toBe(2);
    for (let index = 0; index < 2; index += 1) {
      const fits = await chips.nth(index).evaluate((label) => {
        const card = label.closest("[data-testid=rule-card]")!.getBoundingClientRect();
        const box = label.getBoundingClientRect();
        return {
          overflow: label.scrollWidth - label.clientWidth,
          inside: box.left >= card.left && box.right <= card.right,
          lines: Math.round(box.height / parseFloat(getComputedStyle(label).lineHeight)),
        };
      });
      expect(fits.overflow, `chip ${index}`).toBeLessThanOrEqual(0);
      expect(fits.inside, `chip ${index}`).toBe(true);
      expect(fits.lines, `chip ${index}`).toBeGreaterThan(1);
    }
    expect(await chips.first().textContent()).toBe(`Name contains "${long}"`);
    mkdirSync(ARTIFACTS_DIR, { recursive: true });
    await page.getByTestId("rule-card").first().screenshot({ path: join(ARTIFACTS_DIR, "long-condition.png") });
    expect(problems).toEqual([]);
  });
});
