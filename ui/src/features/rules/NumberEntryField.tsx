// A number field bound to a stored value through a conversion: it keeps the
// text as typed while that text stands for the stored value, and otherwise
// shows the stored value (empty when it is not a number).

import TextField from "@mui/material/TextField";
import { useState } from "react";

export interface NumberEntryFieldProps {
  label: string;
  value: number;
  /** The stored value a typed text stands for (NaN for empty). */
  fromEntry: (text: string) => number;
  /** The text shown for a stored value. */
  toEntry: (value: number) => string;
  onChange: (value: number) => void;
}

function sameStored(a: number, b: number): boolean {
  return Object.is(a, b) || (Number.isNaN(a) && Number.isNaN(b)) || a === b;
}

export function NumberEntryField({ label, value, fromEntry, toEntry, onChange }: NumberEntryFieldProps) {
  const [typed, setTyped] = useState<string | null>(null);
  const shown = typed !== null && sameStored(fromEntry(typed), value) ? typed : toEntry(value);
  return (
    <TextField
      size="small"
      type="number"
      label={label}
      value={shown}
      onChange={(event) => {
        const text = event.target.value;
        setTyped(text);
        onChange(fromEntry(text));
      }}
      slotProps={{ htmlInput: { min: 0, step: "any" } }}
      sx={{ flex: 1, minWidth: 120 }}
    />
  );
}
