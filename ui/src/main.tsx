// Entry of the page: mounts the workspace into the host document's root.

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { WorkspaceApp } from "./app/WorkspaceApp";

const root = document.getElementById("root");
if (!root) throw new Error("Tidyframe root element is missing.");

createRoot(root).render(
  <StrictMode>
    <WorkspaceApp />
  </StrictMode>,
);
