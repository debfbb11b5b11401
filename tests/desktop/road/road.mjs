// A user's whole road through the real program: the test shell started by
// WebKitWebDriver on an isolated profile, driven through its window and its
// tray menu, on real folders. Each step says what it shows; the road stops at
// the first step that breaks and names it. A screenshot of every step is kept.
//
// Usage: node road.mjs TEST_SHELL WORK_DIR ARTIFACTS_DIR
// (run by road.sh, inside its own virtual display and session bus).

import { createHash, randomBytes } from "node:crypto";
import {
  appendFileSync,
  existsSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  renameSync,
  writeFileSync,
} from "node:fs";
import { join } from "node:path";
import { Tray, startDriver, waitFor } from "./driver.mjs";

const [shell, work, artifacts] = process.argv.slice(2);
const LIMIT_SECONDS = 180;
// A file is handled once it has stayed the same for this long.
const SETTLE_MS = 3000;
// Longest a settled file may take to arrive: the settle time, the passes
// about every second while files settle, and the test's own polling.
const ARRIVAL_MS = 6000;
const DARK_BACKGROUND = "rgb(16, 19, 30)";
// How long the closed window stays hidden while the engine works on.
const HIDDEN_MS = 15000;

const files = join(work, "files");
const inbox = join(files, "inbox");
const sorted = join(files, "sorted");
const second = join(files, "second");
const sortedSecond = join(files, "sorted-second");
const bundlePath = join(files, "tidyframe-rules.json");
const pickAnswer = join(work, "pick-answer");
process.env.TIDYFRAME_TEST_PICK_FILE = pickAnswer;

for (const folder of [inbox, sorted, second, sortedSecond, artifacts]) mkdirSync(folder, { recursive: true });

const driver = await startDriver(join(artifacts, "program-output.log"));
let tray = null;
let shotNumber = 0;

// ---------------------------------------------------------------------------
// Helpers of the road.

function expect(condition, what) {
  if (!condition) throw new Error(what);
}

/** JSON text with every object's keys in order, so that equal values read the same. */
function canonical(value) {
  if (Array.isArray(value)) return `[${value.map(canonical).join(",")}]`;
  if (value !== null && typeof value === "object") {
    return `{${Object.keys(value).sort().map((key) => `${JSON.stringify(key)}:${canonical(value[key])}`).join(",")}}`;
  }
  return JSON.stringify(value);
}

function equal(actual, expected, what) {
  const a = canonical(actual);
  const e = canonical(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

async function shot(detail) {
  shotNumber += 1;
  const name = `${String(shotNumber).padStart(2, "0")}-${detail.replace(/[^a-z0-9]+/gi, "-").toLowerCase()}.png`;
  await driver.screenshot(join(artifacts, name));
}

/** The answer of the next pick: the test shell answers its n-th pick with
 *  the n-th line (counted afresh by each run of the program). */
function answerNextPick(answer) {
  appendFileSync(pickAnswer, `${answer}\n`);
}

/** Writes a file of `size` random bytes; returns its bytes. */
function drop(path, size = 2000) {
  const bytes = randomBytes(size);
  writeFileSync(path, bytes);
  return bytes;
}

const digest = (bytes) => createHash("sha256").update(bytes).digest("hex");
const fileDigest = (path) => digest(readFileSync(path));
const listing = (folder) => readdirSync(folder).sort();

/** A fingerprint of a folder's files: name and content digest. */
function contents(folder) {
  return Object.fromEntries(listing(folder).map((name) => [name, fileDigest(join(folder, name))]));
}

/** The program's output since `offset`. */
const outputSince = (offset) => driver.output().slice(offset);

/** Waits until the program reports `text` (as "tidyframe-test: text") in its
 *  output after `offset`. */
async function programSays(text, offset, { timeout = 20000 } = {}) {
  await waitFor(`the program reports "${text}"`, () => outputSince(offset).includes(`tidyframe-test: ${text}`), {
    timeout,
  });
}

/** Watches the named files until each has arrived at `folder`; returns each
 *  one's arrival time. Fails as soon as one is overdue. */
async function arrivals(folder, lastWrites) {
  const arrived = {};
  for (;;) {
    const now = Date.now();
    for (const [name, written] of Object.entries(lastWrites)) {
      if (arrived[name] !== undefined) continue;
      if (existsSync(join(folder, name))) arrived[name] = now;
      else if (now - written > ARRIVAL_MS) throw new Error(`${name} has not arrived ${now - written} ms after its last write`);
    }
    if (Object.keys(arrived).length === Object.keys(lastWrites).length) return arrived;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** Keeps checking for `ms` that the named files stay where they are. */
async function stayPut(folder, names, ms) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    for (const name of names) expect(existsSync(join(folder, name)), `${name} moved while watching was paused`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** Waits for the toast saying `text`, then closes it, as a person does
 *  before reaching for what it covers. */
async function seeToast(text) {
  await driver.seeText(text);
  await driver.clickOn("button", "Close", { within: ".MuiSnackbar-root" });
  await waitFor(`the toast "${text}" closes`, async () =>
    !(await driver.run("function (text) { return findText(text, false).length > 0; }", text)));
}

/** The core's snapshot, asked for through the page's own bridge. */
async function coreSnapshot() {
  const reply = await driver.runAsync(`function () {
    return window.webkit.messageHandlers.tidyframe.postMessage(JSON.stringify({ cmd: "get_snapshot", args: {} }));
  }`);
  expect(typeof reply === "string", `the snapshot: ${JSON.stringify(reply)}`);
  return JSON.parse(reply);
}

async function statusChip() {
  return driver.run("function () { return document.querySelector('[data-testid=status-chip]')?.textContent ?? null; }");
}

async function seeStatus(label, timeout = 10000) {
  await waitFor(`the header's status reads "${label}"`, async () => (await statusChip()) === label, { timeout });
}

async function activityRows() {
  return driver.run(
    "function () { return [...document.querySelectorAll(SELECTORS.row)].map((row) => row.innerText.replace(/\\s+/g, ' ').trim()); }",
  );
}

async function inputValue(label, within) {
  const element = await driver.find("textbox", label, { within });
  return driver.run("function (element) { return element.value; }", element);
}

/** Answers the next pick with `path`, presses `button` in the dialog and
 *  waits until the picked path fills its field `field`. */
async function pickInto(button, path, field) {
  answerNextPick(path);
  await driver.clickOn("button", button, { within: "dialog" });
  await waitFor(`the picked path fills "${field}"`, async () => (await inputValue(field, "dialog")) === path);
}

async function bodyBackground() {
  return driver.run("function () { return getComputedStyle(document.body).backgroundColor; }");
}

/** Fails when the page reported console errors or warnings, uncaught
 *  errors, failed loads or security-policy refusals since the last check
 *  (the test shell records them from the page's first moment). */
async function checkPageProblems() {
  const problems = await driver.run("function () { return window.__tidyframeTestProblems.splice(0); }");
  expect(problems.length === 0, `the page reported problems:\n${problems.join("\n")}`);
}

// ---------------------------------------------------------------------------
// The road.

const steps = [];
const step = (name, body) => steps.push({ name, body });

step("start hidden in the background", async () => {
  await driver.startProgram(shell, ["--background"]);
  tray = await Tray.find();
  await programSays("ready", 0);
  await waitFor("the page has loaded", async () =>
    (await driver.run("function () { return document.readyState; }")) === "complete");
  // Seen from the page as well: nothing shows it.
  equal(await driver.run("function () { return document.visibilityState; }"), "hidden", "the page's visibility");
  expect(!driver.output().includes("window-mapped"), "the window was shown at a background start");
});

step("open the window from the tray: the empty workspace", async () => {
  const offset = driver.output().length;
  tray.click("Open Tidyframe");
  await programSays("window-mapped", offset);
  await waitFor("the page is visible", async () =>
    (await driver.run("function () { return document.visibilityState; }")) === "visible");
  await driver.seeText("Start with one folder");
  await driver.find("button", "Add your first folder");
  await driver.seeText("Add a folder to begin.");
  await shot("empty workspace");
  await checkPageProblems();
  // The record of problems catches what it must: a console error and a
  // script the page's security policy refuses.
  await driver.run(`function () {
    console.error("road probe");
    try { eval("1"); } catch { /* refused */ }
  }`);
  const recorded = await driver.run("function () { return window.__tidyframeTestProblems.splice(0); }");
  equal(recorded, ["console error: road probe", "security policy: script-src refused eval"], "the probe's problems");
  await programSays("page-problem security policy: script-src refused eval", 0);
});

step("add a watched folder through the picker", async () => {
  await driver.clickOn("button", "Add your first folder");
  await driver.seeText("Choose where files arrive");
  await pickInto("Browse for watched folder", inbox, "Folder path");
  equal(await inputValue("Display name", "dialog"), "inbox", "the display name");
  await shot("folder dialog");
  await driver.clickOn("button", "Add folder", { within: "dialog" });
  await seeToast("Folder saved. Its rules remain disabled until you enable them.");
  await driver.seeText("A little rule goes a long way");
  await shot("folder added");
});

step("create a rule: extension pdf, move to another folder; it is saved disabled", async () => {
  await driver.clickOn("button", "New rule");
  await driver.seeText("Create a rule");
  await driver.fill("Rule name", "File PDFs", { within: "dialog" });
  await pickInto("Choose destination 1", sorted, "Destination folder");
  equal(await inputValue("Extensions", "dialog"), "pdf", "the new rule's extension condition");
  await shot("rule editor");
  await driver.clickOn("button", "Save rule", { within: "dialog" });
  await seeToast("Rule saved, disabled for review. Preview it before enabling.");
  await driver.seeText("Extension: pdf");
  await driver.find("switch", "Enable File PDFs");
  await driver.seeText("Disabled");
  await shot("rule saved disabled");
});

const previewFiles = {};
step("preview it with five matching files and two others present", async () => {
  for (let i = 1; i <= 5; i += 1) previewFiles[`invoice-${i}.pdf`] = digest(drop(join(inbox, `invoice-${i}.pdf`)));
  drop(join(inbox, "notes.txt"));
  drop(join(inbox, "photo.png"));
  await driver.clickOn("button", "Preview", { within: "first card" });
  await driver.seeText("Preview: File PDFs");
  await driver.seeText("Nothing has changed. 5 files have planned changes.", { contains: true });
  const listed = await driver.run("function () { return scope('dialog').innerText; }");
  for (const name of Object.keys(previewFiles)) expect(listed.includes(name), `the preview lists ${name}`);
  for (const name of ["notes.txt", "photo.png"]) expect(!listed.includes(name), `the preview leaves out ${name}`);
  await shot("preview dialog");
});

step("run the preview: the five files arrive with their bytes, the others stay, five Completed rows", async () => {
  const others = contents(inbox);
  for (const name of Object.keys(previewFiles)) delete others[name];
  await driver.clickOn("button", "Run 5 planned changes", { within: "dialog" });
  await seeToast("5 completed, 0 skipped, 0 failed. Review activity for details.");
  equal(contents(sorted), previewFiles, "the destination after the run");
  equal(contents(inbox), others, "the watched folder after the run");
  await driver.seeText("A clear paper trail");
  const rows = await activityRows();
  equal(rows.length, 5, "activity rows");
  for (const row of rows) expect(row.includes("Completed") && row.includes("File PDFs"), `a Completed row: ${row}`);
  await shot("activity after the run");
});

step("enable the rule", async () => {
  await driver.clickOn("button", "All rules");
  await driver.clickOn("switch", "Enable File PDFs");
  await driver.seeText('Enable "File PDFs"?');
  await shot("confirm enabling");
  await driver.clickOn("button", "Enable rule", { within: "dialog" });
  await driver.find("switch", "Disable File PDFs");
  await seeStatus("Watching");
  await shot("rule enabled");
});

step("twenty files arrive: each match 3 to 6 s after its last write, the clash skipped, nothing overwritten", async () => {
  const before = contents(sorted);
  const lastWrites = {};
  const expected = {};
  const others = {};
  for (let i = 1; i <= 10; i += 1) {
    const name = `scan-${String(i).padStart(2, "0")}.pdf`;
    expected[name] = digest(drop(join(inbox, name)));
    lastWrites[name] = Date.now();
  }
  for (const name of ["a.txt", "b.txt", "c.png", "d.jpg", "e.docx", "f.md", "pdf-notes.txt", "archive.pdf.zip"]) {
    others[name] = digest(drop(join(inbox, name)));
  }
  // The same name as a file already filed, with other bytes.
  const clash = digest(drop(join(inbox, "invoice-3.pdf")));
  // One that keeps growing for several seconds.
  const growing = join(inbox, "growing.pdf");
  let grown = drop(growing, 1000);
  for (let round = 0; round < 9; round += 1) {
    await new Promise((resolve) => setTimeout(resolve, 450));
    expect(!existsSync(join(sorted, "growing.pdf")), "growing.pdf was moved while it grew");
    const more = randomBytes(1000);
    appendFileSync(growing, more);
    grown = Buffer.concat([grown, more]);
  }
  expected["growing.pdf"] = digest(grown);
  lastWrites["growing.pdf"] = Date.now();

  const arrived = await arrivals(sorted, lastWrites);
  const delays = Object.entries(arrived).map(([name, when]) => [name, when - lastWrites[name]]);
  for (const [name, after] of delays) {
    expect(after >= SETTLE_MS - 50, `${name} arrived ${after} ms after its last write, before it settled`);
  }
  const spans = delays.map(([, after]) => after);
  console.log(`  ${delays.length} files arrived ${Math.min(...spans)} to ${Math.max(...spans)} ms after their last writes`);
  for (const [name, sum] of Object.entries(expected)) equal(fileDigest(join(sorted, name)), sum, `the bytes of ${name}`);

  await driver.clickOn("button", "Activity");
  await waitFor("a Skipped row for the clash", async () =>
    (await activityRows()).some((row) => row.startsWith("invoice-3.pdf") && row.includes("Skipped")), { timeout: 15000 });
  // Nothing overwritten, nothing else moved.
  equal(contents(sorted), { ...before, ...expected }, "the destination");
  equal(fileDigest(join(inbox, "invoice-3.pdf")), clash, "the clashing file stays");
  for (const [name, sum] of Object.entries(others)) equal(fileDigest(join(inbox, name)), sum, `${name} stays`);
  await shot("activity with the skipped clash");
});

step("pause from the header: nothing moves; resume from the tray: the waiting file moves", async () => {
  await driver.clickOn("button", "Pause watching");
  await seeStatus("Paused");
  await driver.find("button", "Resume watching");
  drop(join(inbox, "while-paused-1.pdf"));
  await stayPut(inbox, ["while-paused-1.pdf"], SETTLE_MS + 2000);
  await shot("paused from the header");
  tray.click("Pause / resume watching");
  const resumed = Date.now();
  const arrived = await arrivals(sorted, { "while-paused-1.pdf": resumed });
  expect(arrived["while-paused-1.pdf"] - resumed >= SETTLE_MS - 50, "the waiting file moved before settling again");
  await seeStatus("Watching");
});

step("pause from the tray: nothing moves; resume from the header: the waiting file moves", async () => {
  tray.click("Pause / resume watching");
  await seeStatus("Paused");
  drop(join(inbox, "while-paused-2.pdf"));
  await stayPut(inbox, ["while-paused-2.pdf"], SETTLE_MS + 2000);
  await shot("paused from the tray");
  await driver.clickOn("button", "Resume watching");
  const resumed = Date.now();
  await arrivals(sorted, { "while-paused-2.pdf": resumed });
  await seeStatus("Watching");
});

step("the watched folder is renamed away and made anew: a file dropped there is handled within 6 s", async () => {
  renameSync(inbox, `${inbox}-emptied`);
  mkdirSync(inbox);
  const moved = Date.now();
  // The move wakes the engine. Once that pass has run, only the new folder's
  // own watch can tell the engine of a file dropped there before the next
  // 60-second pass.
  await waitFor("a pass of the engine after the move", async () =>
    Date.parse((await coreSnapshot()).status.lastScan) >= moved, { timeout: 5000 });
  const dropped = digest(drop(join(inbox, "after-rename.pdf")));
  await arrivals(sorted, { "after-rename.pdf": Date.now() });
  equal(fileDigest(join(sorted, "after-rename.pdf")), dropped, "the bytes of after-rename.pdf");
  await driver.clickOn("button", "All rules");
  await seeStatus("Watching");
  await shot("rules after the folder was renamed away");
});

/** Waits `ms`, checking all the while that the program still runs. */
async function keepRunning(ms, what) {
  const until = Date.now() + ms;
  for (;;) {
    expect(tray.running(), `the program ended ${what}`);
    const left = until - Date.now();
    if (left <= 0) return;
    await new Promise((resolve) => setTimeout(resolve, Math.min(left, 250)));
  }
}

step("closed, the window stays hidden 15 s while the engine files a dropped file; reopened, the activity shows it", async () => {
  let offset = driver.output().length;
  process.kill(tray.pid(), "SIGUSR2");  // the test shell's stand-in for the close button
  await programSays("window-unmapped", offset);
  const hidden = Date.now();
  const dropped = digest(drop(join(inbox, "while-hidden.pdf")));
  await arrivals(sorted, { "while-hidden.pdf": Date.now() });
  equal(fileDigest(join(sorted, "while-hidden.pdf")), dropped, "the bytes of while-hidden.pdf");
  // About 10 s after the window went away, the script engine behind the
  // page's messages lets go of its state; that must not end the program.
  await keepRunning(hidden + HIDDEN_MS - Date.now(), "while its window was hidden");
  expect(!outputSince(offset).includes("tidyframe-test: window-mapped"), "the window showed while it was to stay hidden");

  offset = driver.output().length;
  tray.click("Open Tidyframe");
  await programSays("window-mapped", offset);
  await driver.clickOn("button", "Activity");
  await waitFor("a Completed row for the file dropped while the window was hidden", async () =>
    (await activityRows()).some((row) => row.startsWith("while-hidden.pdf") && row.includes("Completed")));
  await shot("activity after the window was hidden");
  await driver.clickOn("button", "All rules");
});

/** How far the view is scrolled, and whether `heading` lies within it. */
async function viewPlace(heading) {
  return driver.run(`function (heading) {
    const main = document.querySelector("main");
    const title = findAll("heading", heading, "main")[0];
    const view = main.getBoundingClientRect();
    const box = title ? title.getBoundingClientRect() : null;
    return { scrollTop: main.scrollTop, headingInView: !!box && box.top >= view.top && box.bottom <= view.bottom };
  }`, heading);
}

async function scrollViewToBottom() {
  const scrolled = await driver.run(`function () {
    const main = document.querySelector("main");
    main.scrollTo(0, main.scrollHeight);
    return main.scrollTop;
  }`);
  expect(scrolled > 100, `the view scrolls (it went to ${scrolled})`);
}

step("a newly chosen view opens at its top, wherever the last one was scrolled", async () => {
  await driver.clickOn("button", "Activity");
  await driver.seeText("A clear paper trail");
  await scrollViewToBottom();
  await driver.clickOn("button", "Settings");
  await driver.seeText("Quietly working for you");
  equal(await viewPlace("Quietly working for you"), { scrollTop: 0, headingInView: true }, "Settings after a scrolled Activity");
  await shot("settings");
  await scrollViewToBottom();
  await driver.clickOn("button", "Activity");
  await driver.seeText("A clear paper trail");
  equal(await viewPlace("A clear paper trail"), { scrollTop: 0, headingInView: true }, "Activity after a scrolled Settings");
  await driver.find("button", "Retry failures");
  await driver.find("button", "Clear");
});

step("export the rules", async () => {
  await driver.clickOn("button", "Settings");
  await driver.seeText("Quietly working for you");
  answerNextPick(bundlePath);
  await driver.clickOn("button", "Export rules");
  await seeToast("Rules exported. Keep this JSON file somewhere safe.");
  const bundle = JSON.parse(readFileSync(bundlePath, "utf8"));
  equal(bundle.rules.map((rule) => rule.name), ["File PDFs"], "the exported rules");
  equal(bundle.folders.map((folder) => folder.path), [inbox], "the exported folders");
});

step("import them re-pointed: the imported rule is disabled; its preview and run touch only the new folder", async () => {
  const secondFiles = {
    "second-a.pdf": digest(drop(join(second, "second-a.pdf"))),
    "second-b.pdf": digest(drop(join(second, "second-b.pdf"))),
  };
  drop(join(second, "second-c.txt"));
  const untouched = { inbox: contents(inbox), sorted: contents(sorted) };

  answerNextPick(bundlePath);
  await driver.clickOn("button", "Import rules");
  await driver.seeText("Bring your rules along");
  await driver.fill("inbox", second, { within: "dialog" });
  await driver.fill("Destination 1", sortedSecond, { within: "dialog" });
  await shot("import dialog");
  await driver.clickOn("button", "Import disabled rules", { within: "dialog" });
  await seeToast("Rules imported and disabled. Review their paths and previews before enabling.");
  await driver.seeText("Your rules");
  await waitFor("two rule cards", async () => (await driver.run("function () { return findAll('card', null).length; }")) === 2);
  await driver.find("switch", "Enable File PDFs", { within: "last card" });
  await shot("imported rule disabled");

  await driver.clickOn("button", "Preview", { within: "last card" });
  await driver.seeText("Preview: File PDFs");
  await driver.seeText("Nothing has changed. 2 files have planned changes.", { contains: true });
  const listed = await driver.run("function () { return scope('dialog').innerText; }");
  expect(listed.includes("second-a.pdf") && listed.includes("second-b.pdf"), "the preview lists the new folder's files");
  expect(!listed.includes(inbox) && !listed.includes("second-c.txt"), `the preview lists only the new folder's matches: ${listed}`);
  await shot("preview of the imported rule");
  await driver.clickOn("button", "Run 2 planned changes", { within: "dialog" });
  await seeToast("2 completed, 0 skipped, 0 failed. Review activity for details.");
  equal(contents(sortedSecond), secondFiles, "the imported rule's destination");
  equal(listing(second), ["second-c.txt"], "the new folder after the run");
  equal({ inbox: contents(inbox), sorted: contents(sorted) }, untouched, "the first folder and destination");
});

step("switch to the dark theme", async () => {
  await driver.clickOn("button", "Settings");
  await driver.clickOn("combobox", "Theme");
  await driver.clickOn("option", "Dark");
  await waitFor("the dark palette", async () => (await bodyBackground()) === DARK_BACKGROUND);
  await shot("settings dark");
});

step("quit from the tray and start again: the theme is still dark", async () => {
  await checkPageProblems();
  tray.click("Quit Tidyframe (stops rules)");
  await waitFor("the program ends", () => !tray.running(), { timeout: 30000 });
  await driver.endSession();
  const offset = driver.output().length;
  writeFileSync(pickAnswer, "");  // the new run counts its picks from the first line
  await driver.startProgram(shell, []);
  tray = await Tray.find();
  await programSays("window-mapped", offset);
  await driver.seeText("Your rules");
  equal(await bodyBackground(), DARK_BACKGROUND, "the page's background after a restart");
  equal(await driver.run("function () { return findAll('card', null).length; }"), 2, "rule cards after a restart");
  await shot("rules dark after a restart");
  await driver.clickOn("button", "Activity");
  await driver.seeText("A clear paper trail");
  await shot("activity dark");
});

step("a long condition without a break shows whole on its card, wrapped", async () => {
  const long = "x".repeat(200);
  await driver.clickOn("button", "All rules");
  await driver.clickOn("button", "New rule");
  await driver.seeText("Create a rule");
  await driver.fill("Rule name", "Long condition", { within: "dialog" });
  await driver.clickOn("button", "Add condition", { within: "dialog" });
  await driver.paste(await driver.find("textbox", "Text", { within: "dialog" }), long);
  await driver.fill("Destination folder", sorted, { within: "dialog" });
  await driver.clickOn("button", "Save rule", { within: "dialog" });
  await seeToast("Rule saved, disabled for review. Preview it before enabling.");
  const chip = await driver.run(`function (text) {
    const label = [...document.querySelectorAll("[data-testid=rule-card] .MuiChip-label")].find((element) => element.textContent === text);
    if (!label) return null;
    label.scrollIntoView({ block: "center" });
    const card = label.closest("[data-testid=rule-card]").getBoundingClientRect();
    const box = label.getBoundingClientRect();
    return { cut: label.scrollWidth > label.clientWidth, insideCard: box.left >= card.left && box.right <= card.right };
  }`, `Name contains "${long}"`);
  equal(chip, { cut: false, insideCard: true }, "the long condition's chip");
  await shot("long condition wrapped");
});

step("a rule name that is not valid Unicode is refused with what is wrong", async () => {
  await driver.clickOn("button", "All rules");
  await driver.clickOn("button", "New rule");
  await driver.seeText("Create a rule");
  // A lone UTF-16 surrogate, as a broken paste leaves it; no keyboard types it.
  // (Made in the page: the text crosses to it as JSON, where a lone
  // surrogate need not survive.)
  const name = await driver.find("textbox", "Rule name", { within: "dialog" });
  await driver.run(`function (element) {
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    element.focus();
    set.call(element, "Broken " + String.fromCharCode(0xd800) + " name");
    element.dispatchEvent(new Event("input", { bubbles: true }));
  }`, name);
  await driver.fill("Destination folder", sorted, { within: "dialog" });
  await driver.clickOn("button", "Save rule", { within: "dialog" });
  const notUnicode = "A command message is not valid Unicode text: lone leading surrogate in hex escape at line 1 column ";
  await driver.seeText(notUnicode, { contains: true });
  await shot("not valid unicode");
  // The same answer straight from the bridge.
  const answer = await driver.runAsync(`function () {
    const message = JSON.stringify({ cmd: "get_snapshot", args: { note: String.fromCharCode(0xd800) } });
    return window.webkit.messageHandlers.tidyframe.postMessage(message).then(() => "answered", (e) => String(e.message ?? e));
  }`);
  expect(answer.startsWith(notUnicode), `the bridge's answer: ${answer}`);
});

step("close the window with the rule editor open, reopen it from the tray: the draft is still there", async () => {
  await driver.fill("Rule name", "Half-written draft", { within: "dialog" });
  let offset = driver.output().length;
  process.kill(tray.pid(), "SIGUSR2");  // the test shell's stand-in for the close button
  await programSays("window-unmapped", offset);
  expect(tray.running(), "closing the window ended the program");
  offset = driver.output().length;
  tray.click("Open Tidyframe");
  await programSays("window-mapped", offset);
  await driver.seeText("Create a rule");
  equal(await inputValue("Rule name", "dialog"), "Half-written draft", "the draft's name");
  equal(await inputValue("Destination folder", "dialog"), sorted, "the draft's destination");
  await shot("draft kept");
  await driver.clickOn("button", "Cancel", { within: "dialog" });
});

// ---------------------------------------------------------------------------

const started = Date.now();
let failed = false;
for (const [index, { name, body }] of steps.entries()) {
  const stepName = `${index + 1} "${name}"`;
  const stepStarted = Date.now();
  try {
    await body();
    await checkPageProblems();
    expect((Date.now() - started) / 1000 <= LIMIT_SECONDS, `the road took longer than ${LIMIT_SECONDS} s`);
  } catch (failure) {
    console.log(`FAIL at step ${stepName}: ${failure.message}`);
    try {
      await shot(`failed at step ${index + 1}`);
    } catch {
      // No picture of a window that is gone.
    }
    failed = true;
    break;
  }
  console.log(`ok step ${stepName} (${((Date.now() - stepStarted) / 1000).toFixed(1)} s)`);
}
await driver.stop();
const seconds = ((Date.now() - started) / 1000).toFixed(1);
if (failed) {
  console.log(`--- last lines of the program's output (${join(artifacts, "program-output.log")})`);
  console.log(driver.output().split("\n").filter((line) => !line.includes("dbus-daemon")).slice(-40).join("\n"));
  console.log(`The road failed after ${seconds} s; screenshots in ${artifacts}`);
  process.exit(1);
}
console.log(`The road passed in ${seconds} s; screenshots in ${artifacts}`);
