// Display helpers shared by every view: failure texts, path names, sizes
// and counts.

export const BYTES_PER_MIB = 1048576;

export const UNEXPECTED_ERROR_TEXT =
  "An unexpected error occurred. No success was confirmed; refresh before retrying.";

/** Turns any failure into the one text the page shows for it. */
export function errorText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "string") return failure;
  return UNEXPECTED_ERROR_TEXT;
}

/** The last named component of a path written with either separator. */
export function baseName(path: string): string {
  const pieces = path.split(/[\\/]/).filter((piece) => piece.length > 0);
  return pieces.length === 0 ? path : pieces[pieces.length - 1];
}

const KIB = 1024;
const GIB = 1073741824;

/** One decimal, rounded half up, with a point and no grouping. */
function oneDecimal(value: number): string {
  // Work in tenths on an integer to keep exact halves (1.25 -> 1.3) exact.
  const tenths = Math.floor(value * 10 + 0.5 + 1e-9);
  return `${Math.floor(tenths / 10)}.${tenths % 10}`;
}

/** A byte count for display: B, KiB, MiB or GiB with one decimal. */
export function formatBytes(bytes: number): string {
  if (bytes < KIB) return `${bytes} B`;
  if (bytes < BYTES_PER_MIB) return `${oneDecimal(bytes / KIB)} KiB`;
  if (bytes < GIB) return `${oneDecimal(bytes / BYTES_PER_MIB)} MiB`;
  return `${oneDecimal(bytes / GIB)} GiB`;
}

/** "1 rule", "0 rules", "2 rules"; the same for any noun with an s plural. */
export function countText(count: number, singular: string, plural = `${singular}s`): string {
  return `${count} ${count === 1 ? singular : plural}`;
}
