// A user's whole road through the built page against the fake core: add a
// folder, create a rule, preview and run it, read the activity, export,
// import with a re-pointed folder, and switch to the dark theme. Screenshots
// of every view and dialog, light and dark, are kept as artifacts.

import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { SaveDialogOptions } from "../../src/api/engineApi";
import { emptyConfig, type FakeCore, type FakeCoreOptions } from "../fakeCore";
import { ARTIFACTS_DIR, fakeCoreInitScript, launchChromium, startPageServer, type PageServer } from "./harness";

let browser: Browser;
let server: PageServer;
let context: BrowserContext;
let page: Page;
const problems: string[] = [];

const OPTIONS: FakeCoreOptions = {
  config: { ...emptyConfig(), theme: "light" },
  status: { state: "idle", lastScan: "2026-12-17T04:00:00Z", issues: [], nativeWatches: 1 },
  previewEntries: [
    {
      source: "/home/ada/Downloads/invoice-2026-03.pdf",
      bytes: 1280,
      steps: [
        {
          kind: "move",
          source: "/home/ada/Downloads/invoice-2026-03.pdf",
          destination: "/home/ada/Paperwork/invoice-2026-03.pdf",
          noOp: false,
        },
      ],
      blocked: "",
      previouslyProcessed: false,
      resuming: false,
    },
    {
      source: "/home/ada/Downloads/manual.pdf",
      bytes: 3 * 1048576,
      steps: [
        { kind: "move", source: "/home/ada/Downloads/manual.pdf", destination: "/home/ada/Paperwork/manual.pdf", noOp: false },
      ],
      blocked: null,
      previouslyProcessed: false,
      resuming: false,
    },
    {
      source: "/home/ada/Downloads/contract.pdf",
      bytes: 52000,
      steps: [
        { kind: "move", source: "/home/ada/Downloads/contract.pdf", destination: "/home/ada/Paperwork/contract.pdf", noOp: false },
      ],
      blocked: "A file with that name already exists at the destination.",
      previouslyProcessed: false,
      resuming: false,
    },
  ],
};

beforeAll(async () => {
  server = await startPageServer();
  browser = await launchChromium();
  context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  page = await context.newPage();
  page.on("console", (message) => {
    if (message.type() === "error" || message.type() === "warning") problems.push(`${message.type()}: ${message.text()}`);
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  await page.addInitScript((fakeOptions) => {
    (window as unknown as { __tidyframeFakeOptions: unknown }).__tidyframeFakeOptions = fakeOptions;
  }, OPTIONS);
  await page.addInitScript(await fakeCoreInitScript());
  mkdirSync(ARTIFACTS_DIR, { recursive: true });
});

afterAll(async () => {
  await context?.close();
  await browser?.close();
  await server?.close();
});

async function shot(name: string): Promise<void> {
  // Let transitions settle so the picture shows the final state.
  await page.waitForTimeout(350);
  await page.screenshot({ path: join(ARTIFACTS_DIR, `${name}.png`) });
}

async function answerNextPicker(reply: string | null): Promise<void> {
  await page.evaluate((value) => {
    (window as unknown as { __tidyframeFake: { dialogReplies: unknown[] } }).__tidyframeFake.dialogReplies.push(value);
  }, reply);
}

/** Runs `read` on the fake core inside the page; it travels as source text. */
function fake<T>(read: (core: FakeCore) => T): Promise<T> {
  return page.evaluate(`(${read.toString()})(window.__tidyframeFake)`) as Promise<T>;
}

async function visible(text: string | RegExp): Promise<void> {
  await expect.poll(() => page.getByText(text).first().isVisible(), { timeout: 10000 }).toBe(true);
}

const dialog = () => page.getByRole("dialog");

describe("a user's road", () => {
  it("adds a folder, creates, previews and runs a rule, exports, imports and switches the theme", async () => {
    await page.goto(server.url);
    await visible("Start with one folder");
    await shot("rules-empty");

    // Add a folder through the picker.
    await page.getByRole("button", { name: "Add your first folder" }).click();
    await visible("Choose where files arrive");
    expect(await dialog().getByRole("button", { name: "Add folder" }).isDisabled()).toBe(true);
    await answerNextPicker("/home/ada/Downloads");
    await page.getByRole("button", { name: "Browse for watched folder" }).click();
    await expect.poll(() => page.getByLabel("Display name").inputValue()).toBe("Downloads");
    expect(await page.getByLabel("Folder path").inputValue()).toBe("/home/ada/Downloads");
    await shot("folder-dialog");
    await dialog().getByRole("button", { name: "Add folder" }).click();
    await visible("Folder saved. Its rules remain disabled until you enable them.");
    await visible("A little rule goes a long way");
    expect(await page.getByRole("heading", { name: "Downloads", level: 1 }).isVisible()).toBe(true);

    // Create a rule.
    await page.getByRole("button", { name: "New rule" }).click();
    await visible("Create a rule");
    const save = dialog().getByRole("button", { name: "Save rule" });
    expect(await save.isDisabled()).toBe(true);
    await page.getByLabel("Rule name").fill("File PDFs");
    expect(await save.isDisabled()).toBe(true);
    await page.getByLabel("Destination folder").fill("/home/ada/Paperwork");
    await expect.poll(() => save.isEnabled()).toBe(true);
    await shot("rule-editor");
    await save.click();
    await visible("Rule saved, disabled for review. Preview it before enabling.");
    await visible("Move to Paperwork");
    expect(await page.getByText("Extension: pdf").isVisible()).toBe(true);
    const stored = await fake((core) => core.config.rules[0]);
    expect(stored).toMatchObject({ name: "File PDFs", enabled: false, conditions: [{ field: "extension", value: "pdf" }] });
    expect(stored.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    await shot("rules");

    // Preview and run it.
    await page.getByRole("button", { name: "Preview", exact: true }).click();
    await visible("Preview: File PDFs");
    await visible("Nothing has changed. 2 files have planned changes.");
    expect(await dialog().getByText("1.3 KiB").isVisible()).toBe(true);
    expect(await dialog().getByText("Blocked", { exact: true }).isVisible()).toBe(true);
    await shot("preview-dialog");
    const token = await fake((core) => core.callsOf("preview_rule").length);
    expect(token).toBe(1);
    await dialog().getByRole("button", { name: "Run 2 planned changes" }).click();
    await visible("2 completed, 1 skipped, 0 failed. Review activity for details.");
    await visible("A clear paper trail");
    expect(await page.getByTestId("activity-row").count()).toBe(2);
    expect(await page.getByText("To: /home/ada/Paperwork/manual.pdf").isVisible()).toBe(true);
    const runs = await fake((core) => core.callsOf("run_preview").map((call) => call.args.token));
    const previews = await fake((core) => core.callsOf("preview_rule").length);
    expect(runs).toHaveLength(1);
    expect(previews).toBe(1);
    await shot("activity");

    // Export from the settings view.
    await page.getByRole("button", { name: "Settings" }).click();
    await visible("Quietly working for you");
    await shot("settings");
    await answerNextPicker("/home/ada/tidyframe-rules.json");
    await page.getByRole("button", { name: "Export rules" }).click();
    await visible("Rules exported. Keep this JSON file somewhere safe.");
    const saveOptions = await fake((core) => core.callsOf("plugin:dialog|save")[0].args.options as SaveDialogOptions);
    expect(saveOptions.defaultPath).toMatch(/^tidyframe-rules-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.json$/);

    // Import it back with the folder re-pointed.
    await answerNextPicker("/home/ada/tidyframe-rules.json");
    await page.getByRole("button", { name: "Import rules" }).click();
    await visible("Bring your rules along");
    await visible("1 rule across 1 folder. Review every path, especially when switching computers or operating systems.");
    const folderField = dialog().getByRole("textbox", { name: "Downloads" });
    await folderField.fill("/home/ada/Incoming");
    await shot("import-dialog");
    await dialog().getByRole("button", { name: "Import disabled rules" }).click();
    await visible("Rules imported and disabled. Review their paths and previews before enabling.");
    await visible("Your rules");
    expect(await page.getByTestId("rule-card").count()).toBe(2);
    const config = await fake((core) => core.config);
    expect(config.folders.map((folder: { path: string }) => folder.path)).toEqual([
      "/home/ada/Downloads",
      "/home/ada/Incoming",
    ]);
    expect(config.rules.every((rule: { enabled: boolean }) => !rule.enabled)).toBe(true);
    expect(new Set(config.rules.map((rule: { id: string }) => rule.id)).size).toBe(2);

    // Switch the theme to dark.
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("combobox", { name: "Theme" }).click();
    await page.getByRole("option", { name: "Dark" }).click();
    const body = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await expect.poll(body, { timeout: 10000 }).toBe("rgb(16, 19, 30)");
    expect(await fake((core) => core.config.theme)).toBe("dark");
    await shot("settings-dark");
    await page.getByRole("button", { name: "Activity" }).click();
    await visible("A clear paper trail");
    await shot("activity-dark");
    await page.getByRole("button", { name: "All rules" }).click();
    await visible("Your rules");
    await shot("rules-dark");
    await page.getByRole("button", { name: "Edit", exact: true }).first().click();
    await visible("Edit rule");
    await shot("rule-editor-dark");
    await dialog().getByRole("button", { name: "Preview", exact: true }).click();
    await visible("Preview: File PDFs");
    await shot("preview-dialog-dark");
    await page.getByRole("button", { name: "Close preview" }).click();
    await expect.poll(() => page.getByText("Preview: File PDFs").count()).toBe(0);
    expect(await fake((core) => core.callsOf("discard_preview").length)).toBe(1);
    await page.getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => dialog().count()).toBe(0);
    await page.getByRole("button", { name: "Add watched folder" }).click();
    await visible("Choose where files arrive");
    await shot("folder-dialog-dark");
    await page.getByRole("button", { name: "Cancel" }).click();
    await answerNextPicker("/home/ada/tidyframe-rules.json");
    await page.getByRole("button", { name: "Import", exact: true }).click();
    await visible("Bring your rules along");
    await shot("import-dialog-dark");
    await page.getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => dialog().count()).toBe(0);

    expect(problems).toEqual([]);
    const violations = await page.evaluate(
      () => (window as unknown as { __tidyframePolicyViolations?: string[] }).__tidyframePolicyViolations ?? [],
    );
    expect(violations).toEqual([]);
  }, 120000);
});
