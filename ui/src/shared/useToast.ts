// The toast on screen, or none: the short notice after a completed change.

import { useCallback, useState } from "react";
import type { ShowToast, ToastState } from "./workspace";

export interface Toasts {
  toast: ToastState | null;
  showToast: ShowToast;
  closeToast: () => void;
}

export function useToast(): Toasts {
  const [toast, setToast] = useState<ToastState | null>(null);
  const showToast = useCallback<ShowToast>((message, severity) => setToast({ message, severity }), []);
  const closeToast = useCallback(() => setToast(null), []);
  return { toast, showToast, closeToast };
}
