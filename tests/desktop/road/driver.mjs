// What the road needs to drive the real program: a small WebDriver client for
// WebKitWebDriver (which starts the test shell and automates its web view),
// page look-ups by role, label and text run inside the page, the tray menu
// over D-Bus, and polling for states.

import { execFileSync, spawn } from "node:child_process";
import { closeSync, openSync, readFileSync } from "node:fs";
import { createServer } from "node:net";

const ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";
const MENU_PATH = "/org/ayatana/NotificationItem/tidyframe/Menu";

/** Polls `read` every `interval` ms until it returns a value other than
 *  undefined, false or null, and returns it; fails with `what` after `timeout` ms. */
export async function waitFor(what, read, { timeout = 10000, interval = 100 } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await read();
      if (value !== undefined && value !== false && value !== null) return value;
      last = undefined;
    } catch (failure) {
      last = failure;
    }
    if (Date.now() > deadline) {
      throw new Error(`${what}: not so within ${timeout / 1000} s${last ? ` (${last.message})` : ""}`);
    }
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

/** WebKitWebDriver on a free local port, its output (and so the output of
 *  every test shell it starts) written to `logPath`. */
export async function startDriver(logPath) {
  const port = await freePort();
  const log = openSync(logPath, "a");
  const child = spawn("WebKitWebDriver", [`--port=${port}`], { stdio: ["ignore", log, log] });
  closeSync(log);
  const driver = new Driver(`http://127.0.0.1:${port}`, child, logPath);
  await waitFor("WebKitWebDriver answers", async () => (await fetch(`${driver.base}/status`)).ok, { timeout: 20000 });
  return driver;
}

export class Driver {
  constructor(base, child, logPath) {
    this.base = base;
    this.child = child;
    this.logPath = logPath;
    this.session = null;
  }

  async request(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const reply = JSON.parse(await response.text());
    if (!response.ok) {
      const { error, message } = reply.value ?? {};
      throw new Error(`WebDriver ${method} ${path}: ${error}${message ? `: ${message}` : ""}`);
    }
    return reply.value;
  }

  sessionPath(rest) {
    if (this.session === null) throw new Error("no WebDriver session");
    return `/session/${this.session}${rest}`;
  }

  /** Starts the test shell with `args` and automates its web view. */
  async startProgram(binary, args) {
    const created = await this.request("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
    });
    this.session = created.sessionId;
  }

  /** Forgets the session; the program may already have ended. */
  async endSession() {
    if (this.session === null) return;
    try {
      await this.request("DELETE", this.sessionPath(""));
    } catch {
      // The program quit by itself.
    }
    this.session = null;
  }

  async stop() {
    await this.endSession();
    this.child.kill("SIGTERM");
  }

  /** Runs `body` (a function's source, given `args`) in the page with the
   *  page helpers in scope; returns what it returns. */
  async run(body, ...args) {
    const script = `${PAGE_HELPERS}\nreturn (${body}).apply(null, arguments);`;
    return this.request("POST", this.sessionPath("/execute/sync"), { script, args });
  }

  /** Like run, for a body that returns a promise. */
  async runAsync(body, ...args) {
    const script = `${PAGE_HELPERS}\nconst done = arguments[arguments.length - 1];
Promise.resolve((${body}).apply(null, Array.prototype.slice.call(arguments, 0, -1))).then(done, (e) => done({ thrown: String(e && e.message || e) }));`;
    return this.request("POST", this.sessionPath("/execute/async"), { script, args });
  }

  /** Waits until the page's finite transitions (a dialog or toast moving in)
   *  have ended and the result is painted. */
  async settle() {
    await this.runAsync(`function () {
      const running = document.getAnimations().filter((animation) => animation.effect?.getTiming().iterations !== Infinity);
      const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      return Promise.all(running.map((animation) => animation.finished.catch(() => null))).then(painted).then(() => true);
    }`);
  }

  /** Writes a picture of the window to `path` (PNG) once the page has
   *  settled, through the test shell's own channel: WebDriver's screenshot
   *  waits for a composited frame, which the program's web view never draws. */
  async screenshot(path) {
    await this.settle();
    const written = await this.runAsync(
      "function (path) { return window.webkit.messageHandlers.tidyframeTestScreenshot.postMessage(path); }",
      path,
    );
    if (written !== true) throw new Error(`no picture of the window: ${JSON.stringify(written)}`);
  }

  /** Clicks the element once the page has settled, brought to the middle of
   *  its view first, clear of what lies along the window's edges (a toast, a
   *  sticky header). */
  async click(element) {
    await this.run("function (element) { element.scrollIntoView({ block: 'center', inline: 'nearest' }); }", element);
    await this.settle();
    await this.request("POST", this.sessionPath(`/element/${element[ELEMENT_KEY]}/click`), {});
  }

  /** Types `text` into a field in place of what it held, as a person does:
   *  select it all, delete, type (the page's fields follow key input, not a
   *  value set from outside). */
  async type(element, text) {
    await this.run("function (element) { element.focus(); element.select(); }", element);
    const backspace = "\uE003";
    await this.request("POST", this.sessionPath(`/element/${element[ELEMENT_KEY]}/value`), {
      text: backspace + text,
    });
  }

  /** Puts `text` into a field in place of what it held as a paste does: at
   *  once, with one input event (for long texts and characters no keyboard
   *  types). */
  async paste(element, text) {
    await this.run(`function (element, text) {
      const prototype = element instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      element.focus();
      Object.getOwnPropertyDescriptor(prototype, "value").set.call(element, text);
      element.dispatchEvent(new Event("input", { bubbles: true }));
    }`, element, text);
  }

  /** The one visible element of `role` named `name` (see PAGE_HELPERS),
   *  waiting until there is exactly one. */
  async find(role, name, { within = null, timeout = 10000 } = {}) {
    return waitFor(`a visible ${role} "${name}"${within ? ` in ${within}` : ""}`, async () => {
      const found = await this.run(
        "function (role, name, within) { const all = findAll(role, name, within); return all.length === 1 ? all[0] : null; }",
        role,
        name,
        within,
      );
      return found ?? undefined;
    }, { timeout });
  }

  async clickOn(role, name, options) {
    await this.click(await this.find(role, name, options));
  }

  async fill(label, text, options) {
    await this.type(await this.find("textbox", label, options), text);
  }

  /** Waits until the page shows `text` (a visible element whose own text is
   *  exactly it, or a string contained in such a text with {contains}). */
  async seeText(text, { contains = false, timeout = 10000 } = {}) {
    await waitFor(`the page shows "${text}"`, () =>
      this.run("function (text, contains) { return findText(text, contains).length > 0; }", text, contains),
    { timeout });
  }

  /** The output the driver and the program wrote so far. */
  output() {
    return readFileSync(this.logPath, "utf8");
  }
}

// Page-side helpers: elements by role and accessible name, by text, and
// visibility, as a person sees the page.
const PAGE_HELPERS = String.raw`
const SELECTORS = {
  button: "button, [role=button], [role=menuitem], a[href]",
  textbox: "input:not([type=checkbox]):not([type=radio]):not([type=hidden]), textarea",
  heading: "h1, h2, h3, h4, h5, h6",
  option: "[role=option]",
  combobox: "[role=combobox]",
  switch: "input[type=checkbox]",
  dialog: "[role=dialog]",
  alert: "[role=alert]",
  row: "[data-testid=activity-row]",
  card: "[data-testid=rule-card]",
};
function clean(text) { return (text || "").replace(/[\u2009\s]*\*$/, "").replace(/\s+/g, " ").trim(); }
function shown(element) {
  if (!element.isConnected) return false;
  const box = element.getBoundingClientRect();
  if (box.width === 0 && box.height === 0 && element.tagName !== "INPUT") return false;
  for (let node = element; node; node = node.parentElement) {
    const style = getComputedStyle(node);
    if (style.display === "none" || style.visibility === "hidden" || node.getAttribute("aria-hidden") === "true") return false;
  }
  return true;
}
function accessibleName(element) {
  const label = element.getAttribute("aria-label");
  if (label) return clean(label);
  const by = element.getAttribute("aria-labelledby");
  if (by) return clean(by.split(" ").map((id) => document.getElementById(id)?.textContent ?? "").join(" "));
  if (element.labels && element.labels.length > 0) return clean(element.labels[0].textContent);
  return clean(element.innerText);
}
function scope(within) {
  if (!within) return document;
  const dialogs = [...document.querySelectorAll(SELECTORS.dialog)].filter(shown);
  if (within === "dialog") return dialogs[dialogs.length - 1] ?? null;
  if (within === "last card") { const cards = [...document.querySelectorAll(SELECTORS.card)]; return cards[cards.length - 1] ?? null; }
  if (within === "first card") return document.querySelector(SELECTORS.card);
  return document.querySelector(within);
}
// The shown elements of a role whose accessible name is "name" (any name
// when null); failing that, those whose name starts with it and a blank (a
// sidebar entry followed by its count, a select followed by its value).
function findAll(role, name, within) {
  const root = scope(within);
  if (!root) return [];
  const candidates = [...root.querySelectorAll(SELECTORS[role] ?? role)].filter(shown);
  if (name === null) return candidates;
  const exact = candidates.filter((element) => accessibleName(element) === name);
  return exact.length > 0 ? exact : candidates.filter((element) => accessibleName(element).startsWith(name + " "));
}
function ownText(element) { return clean([...element.childNodes].filter((node) => node.nodeType === 3).map((node) => node.textContent).join(" ")); }
function findText(text, contains) {
  return [...document.body.querySelectorAll("*")].filter((element) => {
    const own = contains ? clean(element.textContent) : ownText(element);
    return (contains ? own.includes(text) && ![...element.children].some((child) => clean(child.textContent).includes(text)) : own === text) && shown(element);
  });
}
`;

/** The tray menu of the running program, over D-Bus: its item labels. */
export class Tray {
  /** Finds the bus name that serves the tray's menu. */
  static async find() {
    return waitFor("the tray menu on the session bus", () => {
      const names = busCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames")
        .match(/'[^']+'/g)
        .map((quoted) => quoted.slice(1, -1))
        .filter((name) => !name.startsWith(":") && !name.startsWith("org.freedesktop.") && !name.startsWith("org.a11y."));
      for (const name of names) {
        try {
          busCall(name, MENU_PATH, "com.canonical.dbusmenu.GetLayout", "0", "--", "-1", "[]");
          return new Tray(name);
        } catch {
          // Not the program.
        }
      }
      return undefined;
    }, { timeout: 20000 });
  }

  constructor(busName) {
    this.busName = busName;
  }

  /** The process id of the program. */
  pid() {
    const reply = busCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus.GetConnectionUnixProcessID", this.busName);
    return Number(/uint32 (\d+)/.exec(reply)[1]);
  }

  /** Clicks the item labelled `label`. */
  click(label) {
    const layout = busCall(this.busName, MENU_PATH, "com.canonical.dbusmenu.GetLayout", "0", "--", "-1", "[]");
    const escaped = label.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    const found = new RegExp(`\\((\\d+), \\{'label': <'${escaped}'>`).exec(layout);
    if (!found) throw new Error(`no tray item "${label}" in ${layout}`);
    busCall(this.busName, MENU_PATH, "com.canonical.dbusmenu.Event", found[1], "clicked", "<0>", "0");
  }

  /** True while the program holds its bus name. */
  running() {
    const reply = busCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
      this.busName);
    return reply.includes("true");
  }
}

function busCall(dest, path, method, ...args) {
  return execFileSync("gdbus", ["call", "--session", "--timeout", "5", "--dest", dest, "--object-path", path,
    "--method", method, ...args], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
}
