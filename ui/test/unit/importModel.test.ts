import type { RuleBundle } from "../../src/api/types";
import { bundleSummary, destinationList, importReady, mappedBundle } from "../../src/features/transfer/importModel";

function bundle(): RuleBundle {
  return {
    format: "tidyframe.rules",
    schemaVersion: 1,
    exportedAt: "2026-03-05T14:07:09Z",
    folders: [{ id: "f1", name: "Downloads", path: "C:\\Users\\ada\\Downloads", recursive: true }],
    rules: [
      {
        id: "r1",
        folderId: "f1",
        name: "Invoices",
        enabled: true,
        matchMode: "any",
        conditions: [{ field: "extension", value: "pdf" }],
        actions: [
          { kind: "move", destination: "D:\\Paperwork" },
          { kind: "rename", template: "{name:lower}{ext}" },
        ],
        collision: "keepBoth",
      },
      {
        id: "r2",
        folderId: "f1",
        name: "Backups",
        enabled: true,
        matchMode: "all",
        conditions: [{ field: "extension", value: "zip" }],
        actions: [
          { kind: "copy", destination: "D:\\Paperwork" },
          { kind: "move", destination: "d:\\paperwork" },
          { kind: "move", destination: "D:\\Paperwork\\" },
        ],
        collision: "skip",
      },
    ],
  };
}

describe("import destinations", () => {
  it("lists each destination once, in order of first appearance, compared as exact text", () => {
    expect(destinationList(bundle())).toEqual(["D:\\Paperwork", "d:\\paperwork", "D:\\Paperwork\\"]);
  });

  it("lists nothing for rename and trash actions only", () => {
    const only = bundle();
    only.rules = [{ ...only.rules[0], actions: [{ kind: "rename", template: "x" }, { kind: "trash" }] }];
    expect(destinationList(only)).toEqual([]);
  });

  it("maps folders and shared destinations, disables every rule and keeps the rest", () => {
    const original = bundle();
    const mapped = mappedBundle(
      original,
      { f1: " /home/ada/Downloads " },
      { "D:\\Paperwork": "/home/ada/Paperwork", "d:\\paperwork": "/p2", "D:\\Paperwork\\": "/p3" },
    );
    expect(mapped.folders).toEqual([{ id: "f1", name: "Downloads", path: " /home/ada/Downloads ", recursive: true }]);
    expect(mapped.rules.map((rule) => rule.enabled)).toEqual([false, false]);
    expect(mapped.rules[0].actions).toEqual([
      { kind: "move", destination: "/home/ada/Paperwork" },
      { kind: "rename", template: "{name:lower}{ext}" },
    ]);
    expect(mapped.rules[1].actions).toEqual([
      { kind: "copy", destination: "/home/ada/Paperwork" },
      { kind: "move", destination: "/p2" },
      { kind: "move", destination: "/p3" },
    ]);
    expect({ ...mapped, folders: [], rules: [] }).toEqual({ ...original, folders: [], rules: [] });
    expect(mapped.rules[1]).toMatchObject({ id: "r2", folderId: "f1", name: "Backups", matchMode: "all", collision: "skip" });
    expect(original.rules[0].enabled).toBe(true);
  });

  it.each([
    [{ f1: "/a" }, { d: "/b" }, true],
    [{ f1: "" }, { d: "/b" }, false],
    [{ f1: "/a" }, { d: " \t" }, false],
    [{}, {}, true],
  ])("paths %j and %j are ready: %s", (folders, destinations, ready) => {
    expect(importReady(folders, destinations)).toBe(ready);
  });

  it("sums up rules and folders with their singular and plural", () => {
    expect(bundleSummary(bundle())).toBe(
      "2 rules across 1 folder. Review every path, especially when switching computers or operating systems.",
    );
    expect(bundleSummary({ ...bundle(), folders: [], rules: [] })).toMatch(/^0 rules across 0 folders\. /);
  });
});
