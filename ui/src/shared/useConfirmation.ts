// The confirmation request on screen, or none.

import { useState } from "react";
import type { ConfirmationRequest, RequestConfirmation } from "./workspace";

export interface Confirmations {
  confirmation: ConfirmationRequest | null;
  requestConfirmation: RequestConfirmation;
}

export function useConfirmation(): Confirmations {
  const [confirmation, requestConfirmation] = useState<ConfirmationRequest | null>(null);
  return { confirmation, requestConfirmation };
}
