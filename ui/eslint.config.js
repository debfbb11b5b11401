// Lint of the page and its tests. Every file gets ESLint's recommended rules;
// TypeScript files typescript-eslint's recommended rules and React's rules of
// hooks; the page's own code also the type-aware rules (floating promises,
// unsafe any) and the React Compiler's checks, and the direction of its
// imports: features use the shared module and the command client, never the
// app or one another; the app wires them. Run with --max-warnings 0, so a
// warning fails as an error does.

import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

/** Imports a folder of src/ may not make: a message and the patterns of the
 *  import paths it covers. */
function forbiddenImports(...rules) {
  const patterns = rules.flatMap(([message, ...regexes]) => regexes.map((regex) => ({ regex, message })));
  return { "no-restricted-imports": ["error", { patterns }] };
}

const APP = "(^|/)app/";
const FEATURES = "(^|/)features/";
const SHARED = "(^|/)shared/";
const OTHER_FEATURE = "^\\.\\./(?!\\.\\./)";

export default defineConfig(
  { ignores: ["dist/", "artifacts/", "node_modules/"] },
  js.configs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    extends: [tseslint.configs.recommended],
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      // A missed dependency is a stale closure: an error, not a hint.
      "react-hooks/exhaustive-deps": "error",
    },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    extends: [tseslint.configs.recommendedTypeChecked, reactHooks.configs.flat["recommended-latest"]],
    languageOptions: {
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    rules: { "react-hooks/exhaustive-deps": "error" },
  },
  {
    files: ["src/api/**"],
    rules: forbiddenImports(["The command client stands alone: it imports nothing else of the page.", APP, FEATURES, SHARED]),
  },
  {
    files: ["src/shared/**"],
    rules: forbiddenImports(["The shared module serves the features and the app; it imports neither.", APP, FEATURES]),
  },
  {
    files: ["src/features/**"],
    rules: forbiddenImports(
      ["Only the app wires the page; a feature does not import it.", APP],
      ["A feature uses no other feature; the app links them.", OTHER_FEATURE],
    ),
  },
  {
    files: ["**/*.{js,mjs}"],
    languageOptions: { globals: globals.node },
  },
);
