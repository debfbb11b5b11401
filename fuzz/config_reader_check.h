// The properties the configuration reader must keep on any input, shared by
// the fuzz target and the test that replays its corpus:
//   - reading never crashes, whatever the bytes;
//   - a text the reader accepts also parses as a JSON value that the
//     parsed-value reader accepts, giving an equal configuration;
//   - an accepted configuration, written and read again, is equal to itself
//     and writes the same bytes (from the compact and the indented form);
//   - any JSON value survives compact writing and parsing unchanged.
#pragma once

#include <string>
#include <string_view>

#include "model/config_json.h"
#include "model/json.h"

namespace tf::fuzz {

// Returns an empty string when every property holds, else what failed.
inline std::string check_config_reader(std::string_view input) {
  auto parsed = json::parse(input);
  if (parsed.ok()) {
    auto again = json::parse(json::to_compact(*parsed));
    if (!again.ok() || !(*again == *parsed)) return "compact JSON did not read back to the same value";
    (void)read_config_json(*parsed);
    (void)read_rule_list_json(*parsed);
    (void)read_condition_json(*parsed);
    (void)read_action_json(*parsed);
  }
  (void)read_rule_list_json(input);
  (void)read_condition_json(input);
  (void)read_action_json(input);
  auto config = read_config_json(input);
  if (!config.ok()) return {};
  if (!parsed.ok()) return "the reader accepted a text that is no JSON value";
  auto from_value = read_config_json(*parsed);
  if (!from_value.ok()) return "the parsed value was refused: " + from_value.error().full_text();
  if (!config_eq(*config, *from_value)) return "text and parsed value read to different configurations";
  const std::string written = write_config_json(*config);
  auto reread = read_config_json(written);
  if (!reread.ok()) return "written configuration was refused: " + reread.error().full_text();
  if (!config_eq(*reread, *config)) return "written configuration read back different";
  if (write_config_json(*reread) != written) return "second writing differs from the first";
  auto indented = read_config_json(json::to_indented(config_to_json(*config)));
  if (!indented.ok() || !config_eq(*indented, *config)) return "indented configuration read back different";
  return {};
}

}  // namespace tf::fuzz
