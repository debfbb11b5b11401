// What the browser tests need around the built page: a tiny local server that
// sends the page with the program's content security policy, the fake core
// as an injectable script, and headless Chromium.

import { createHash } from "node:crypto";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { dirname, extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type Browser } from "playwright-core";
import { build } from "vite";

export const UI_DIR = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const DIST_DIR = join(UI_DIR, "dist");
export const ARTIFACTS_DIR = join(UI_DIR, "artifacts");

const MEDIA_TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

/** The base64 SHA-256 script source of the built bundle. */
export function bundleScriptSource(): { file: string; source: string } {
  const assets = readdirSync(join(DIST_DIR, "assets")).filter((name) => name.endsWith(".js"));
  if (assets.length !== 1) throw new Error(`expected one script bundle, found ${assets.length}`);
  const bytes = readFileSync(join(DIST_DIR, "assets", assets[0]));
  return {
    file: `/assets/${assets[0]}`,
    source: `'sha256-${createHash("sha256").update(bytes).digest("base64")}'`,
  };
}

/** The policy the desktop program sends with the host document. */
export function contentSecurityPolicy(scriptSource: string): string {
  return [
    "default-src 'self'",
    `script-src 'self' ${scriptSource}`,
    "connect-src 'none'",
    "img-src 'self' data:",
    "style-src 'self' 'unsafe-inline'",
    "font-src 'self' data:",
    "object-src 'none'",
    "frame-src 'none'",
    "base-uri 'none'",
  ].join("; ");
}

export interface PageServer {
  url: string;
  policy: string;
  close: () => Promise<void>;
}

/** Serves dist/ on 127.0.0.1; every other path answers the host document. */
export async function startPageServer(): Promise<PageServer> {
  if (!existsSync(join(DIST_DIR, "index.html"))) {
    throw new Error("The page is not built: run the production build first.");
  }
  const policy = contentSecurityPolicy(bundleScriptSource().source);
  const files = new Map<string, Buffer>();
  files.set("/index.html", readFileSync(join(DIST_DIR, "index.html")));
  for (const name of readdirSync(join(DIST_DIR, "assets"))) {
    files.set(`/assets/${name}`, readFileSync(join(DIST_DIR, "assets", name)));
  }
  const server: Server = createServer((request, response) => {
    const path = new URL(request.url ?? "/", "http://127.0.0.1").pathname;
    const key = files.has(path) ? path : "/index.html";
    const headers: Record<string, string> = {
      "Content-Type": MEDIA_TYPES[extname(key)] ?? "application/octet-stream",
      "Cache-Control": "no-store",
    };
    if (key.endsWith(".html")) headers["Content-Security-Policy"] = policy;
    response.writeHead(200, headers);
    response.end(files.get(key));
  });
  await new Promise<void>((ready) => server.listen(0, "127.0.0.1", ready));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/index.html`,
    policy,
    close: () => new Promise<void>((done) => server.close(() => done())),
  };
}

let fakeCoreScript: string | null = null;

/** The fake core bundled as one classic script for page.addInitScript. */
export async function fakeCoreInitScript(): Promise<string> {
  if (fakeCoreScript !== null) return fakeCoreScript;
  const result = await build({
    configFile: false,
    logLevel: "silent",
    root: UI_DIR,
    build: {
      write: false,
      minify: false,
      lib: {
        entry: join(UI_DIR, "test/browser/injectFakeCore.ts"),
        formats: ["iife"],
        name: "TidyframeFakeCore",
        fileName: () => "fake-core.js",
      },
    },
  });
  const outputs = Array.isArray(result) ? result : [result];
  for (const output of outputs) {
    if ("output" in output) {
      for (const chunk of output.output) {
        if (chunk.type === "chunk") {
          fakeCoreScript = chunk.code;
          return chunk.code;
        }
      }
    }
  }
  throw new Error("the fake core did not build");
}

export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

export function chromiumPath(): string {
  const path = process.env.TIDYFRAME_CHROMIUM ?? "/usr/bin/chromium";
  if (!existsSync(path)) {
    throw new Error(`Chromium is missing at ${path}: run scripts/install-deps.sh (package chromium).`);
  }
  return path;
}

export function launchChromium(): Promise<Browser> {
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args: CHROMIUM_ARGS });
}
