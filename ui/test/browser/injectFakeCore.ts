// Entry of the script the browser tests inject before the page loads: it
// installs the fake core with the options the test put on the window and
// leaves the core reachable for the test as window.__tidyframeFake.

import { installFakeCore, type FakeCore, type FakeCoreOptions } from "../fakeCore";

declare global {
  interface Window {
    __tidyframeFakeOptions?: FakeCoreOptions;
    __tidyframeFake?: FakeCore;
    __tidyframePolicyViolations?: string[];
  }
}

window.__tidyframePolicyViolations = [];
document.addEventListener("securitypolicyviolation", (event) => {
  window.__tidyframePolicyViolations!.push(`${event.violatedDirective}: ${event.blockedURI}`);
});

window.__tidyframeFake = installFakeCore(window, window.__tidyframeFakeOptions ?? {});
