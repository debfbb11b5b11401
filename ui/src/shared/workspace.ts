// What the features of the page share: the types of the plumbing every
// feature uses (actions, toasts, confirmations, navigation) and the one
// record through which the app hands that plumbing to a feature's hook.

import type { Snapshot } from "../api/types";

/** A change the page makes: one or more commands to the core. */
export type Operation = () => Promise<unknown>;

/** Marks the page busy, runs the operation, then re-reads the snapshot.
 *  Resolves true when both succeeded; a failure becomes the action error. */
export type RunAction = (operation: Operation) => Promise<boolean>;

export type ToastSeverity = "success" | "info" | "warning";

export interface ToastState {
  message: string;
  severity?: ToastSeverity;
}

export type ShowToast = (message: string, severity?: ToastSeverity) => void;

export interface ConfirmationRequest {
  title: string;
  text: string;
  label: string;
  dangerous?: boolean;
  /** Ends by closing the request itself, so a failure keeps the dialog open. */
  action: Operation;
}

/** Opens the confirmation dialog for a request; null closes it. */
export type RequestConfirmation = (request: ConfirmationRequest | null) => void;

export type WorkspaceView = "rules" | "activity" | "settings";

/** Where the workspace stands: the view, the folder filter of the rules view
 *  and its search, with the moves between them. */
export interface Navigation {
  view: WorkspaceView;
  /** A folder identifier, or null for the rules of all folders. */
  folderFilter: string | null;
  search: string;
  chooseView: (view: WorkspaceView) => void;
  setFolderFilter: (folderId: string | null) => void;
  setSearch: (text: string) => void;
  /** The sidebar's "All rules" entry: the rules view, no filter, no search. */
  showAllRules: () => void;
  /** A sidebar folder entry: the rules view of that folder, no search. */
  showFolder: (folderId: string) => void;
}

/** What the app gives every feature's hook: the snapshot on screen and the
 *  shared means of changing things and of telling the user about it. */
export interface Workspace {
  snapshot: Snapshot | null;
  runAction: RunAction;
  clearActionError: () => void;
  showToast: ShowToast;
  requestConfirmation: RequestConfirmation;
  navigation: Navigation;
}
