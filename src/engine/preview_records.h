// The records of an open preview as the shared state keeps them: the
// planned entries of one previewed rule, the reply they were sent in, and
// the stored preview waiting to be run or discarded. Building, pruning and
// running previews live with the preview requests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/config.h"
#include "platform/monotonic_clock.h"
#include "store/journal.h"

namespace tf {

// One planned file, or one interrupted run, of a preview.
struct PreviewEntry {
  std::string source;
  std::vector<PlannedStep> steps;
  Fingerprint fingerprint;             // not sent to the interface
  std::optional<std::string> blocked;  // why the entry cannot run as planned
  std::uint64_t bytes = 0;             // the fingerprint's length
  // The interrupted run this entry resumes, as read from the store; not
  // sent to the interface.
  std::optional<PendingRun> pending_run;
  bool previously_processed = false;
  bool resuming = false;
};

// The reply to a preview request.
struct RulePreview {
  std::string token;
  std::string rule_name;
  std::vector<PreviewEntry> entries;
  bool truncated = false;
  std::uint64_t omitted_entries = 0;
};

// A preview kept until it is run, discarded or expires.
struct OpenPreview {
  RulePreview preview;
  Rule rule;                   // exactly as previewed
  MonotonicInstant created{};  // when it was stored
  std::uint64_t generation = 0;
};

// The open previews by token.
using OpenPreviewTable = std::unordered_map<std::string, OpenPreview>;

}  // namespace tf
