import { BYTES_PER_MIB, baseName, errorText, formatBytes } from "../../src/api/format";

const UNEXPECTED =
  "An unexpected error occurred. No success was confirmed; refresh before retrying.";

describe("errorText", () => {
  it.each<[string, unknown, string]>([
    ["an error gives its message", new Error("Preview expired. Preview again."), "Preview expired. Preview again."],
    ["a text gives itself", "Configuration exceeds 2 MiB.", "Configuration exceeds 2 MiB."],
    ["an empty text stays empty", "", ""],
    ["an error subclass gives its message", new TypeError("boom"), "boom"],
    ["null", null, UNEXPECTED],
    ["undefined", undefined, UNEXPECTED],
    ["a plain object with a message", { message: "not an error" }, UNEXPECTED],
    ["a number", 42, UNEXPECTED],
  ])("%s", (_name, value, expected) => {
    expect(errorText(value)).toBe(expected);
  });
});

describe("baseName", () => {
  it.each([
    ["/home/ada/Downloads/report.pdf", "report.pdf"],
    ["/home/ada/Downloads/", "Downloads"],
    ["C:\\Users\\Ada\\Downloads\\", "Downloads"],
    ["C:\\Users/Ada\\mixed/file.txt", "file.txt"],
    ["plain.txt", "plain.txt"],
    ["", ""],
    ["/", "/"],
    ["\\\\//", "\\\\//"],
  ])("%j -> %j", (path, expected) => {
    expect(baseName(path)).toBe(expected);
  });
});

describe("formatBytes", () => {
  it("uses 2^20 bytes per MiB", () => {
    expect(BYTES_PER_MIB).toBe(1048576);
  });

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KiB"],
    [1280, "1.3 KiB"],
    [1536, "1.5 KiB"],
    [1048575, "1024.0 KiB"],
    [1048576, "1.0 MiB"],
    [1073741823, "1024.0 MiB"],
    [1073741824, "1.0 GiB"],
    [5 * 1024 ** 4, "5120.0 GiB"],
    [3 * 1048576 + 52429, "3.1 MiB"],
    [1048576 * 2.25, "2.3 MiB"],
  ])("%d -> %s", (bytes, expected) => {
    expect(formatBytes(bytes)).toBe(expected);
  });
});
