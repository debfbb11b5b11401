// Runs every test of the page: the lint, the unit tests, the production build
// and the browser tests against it. Ends with one line "N passed, N failed"
// totalling both test suites, where a failed lint (any error or warning) and a
// failed build each count as one failure, and exits non-zero when anything
// failed.

import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const artifacts = join(uiDir, "artifacts");
mkdirSync(artifacts, { recursive: true });
const bin = (name) => join(uiDir, "node_modules", ".bin", name);

function run(title, command, args) {
  console.log(`\n== ${title}`);
  const result = spawnSync(command, args, { cwd: uiDir, stdio: "inherit", env: process.env });
  return result.status === 0;
}

function vitestSuite(title, configArgs, resultFile) {
  const outputFile = join(artifacts, resultFile);
  rmSync(outputFile, { force: true });
  const ok = run(title, bin("vitest"), [
    "run",
    ...configArgs,
    "--reporter=default",
    "--reporter=json",
    `--outputFile.json=${outputFile}`,
  ]);
  if (!existsSync(outputFile)) return { passed: 0, failed: 1 };
  const report = JSON.parse(readFileSync(outputFile, "utf8"));
  const passed = report.numPassedTests ?? 0;
  let failed = report.numFailedTests ?? 0;
  // A file that fails to load fails no single test; count it all the same.
  if (failed === 0 && (report.numFailedTestSuites ?? 0) > 0) failed = report.numFailedTestSuites;
  if (failed === 0 && !ok) failed = 1;
  return { passed, failed };
}

let passed = 0;
let failed = 0;
const add = (counts) => {
  passed += counts.passed;
  failed += counts.failed;
};

if (!run("Lint of the page (ESLint)", "npm", ["run", "--silent", "lint"])) failed += 1;
add(vitestSuite("Page unit tests", [], "unit-results.json"));
if (run("Production build of the page", "npm", ["run", "--silent", "build"])) {
  add(vitestSuite("Page browser tests", ["-c", "vitest.browser.config.ts"], "browser-results.json"));
} else {
  failed += 1;
}

console.log(`\nPage tests (unit and browser):`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
