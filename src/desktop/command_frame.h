// The frame every command follows: the call as the shell delivers it, the
// reply or error text that settles it, the argument readers with the
// shell's own error texts, and run_blocking, which turns a job's outcome
// into the reply.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "model/json.h"
#include "platform/error.h"

namespace tf {

// How a call ends: a JSON reply text, or one error text.
struct CommandReply {
  bool ok = false;
  std::string text;

  static CommandReply json(std::string text) { return {true, std::move(text)}; }
  static CommandReply error(std::string text) { return {false, std::move(text)}; }
  bool operator==(const CommandReply&) const = default;
};

using Responder = std::function<void(CommandReply)>;

// One call of the page, moved whole into its task.
struct CommandCall {
  std::string name;
  // The arguments value; std::nullopt stands for a raw byte body.
  std::optional<json::Value> args;
  // Settles the page's pending call; called exactly once.
  Responder respond;
};

// One message of the page: the command's name and its arguments.
struct CommandMessage {
  std::string name;
  json::Value args;
};

// Reads a message of the page: JSON text holding an object with the command
// name under "cmd" and its arguments under "args" (an empty object when
// absent). Text that is not valid Unicode (a byte that is not UTF-8, or a
// lone UTF-16 surrogate written as an escape) fails with "A command message
// is not valid Unicode text" and the place; anything else that is not such
// an object fails with "A command message must be JSON text with a command
// name.".
Result<CommandMessage> read_command_message(std::string_view text);

// The shell's own error texts.
std::string command_not_found_text(std::string_view command);
std::string command_not_allowed_text(std::string_view command);
std::string state_not_managed_text(std::string_view command);
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view message);

// The arguments of one call, read key by key in the command's order. Each
// reader gives the value or the complete invalid-arguments text naming the
// key and the command.
class ArgumentReader {
 public:
  ArgumentReader(std::string_view command, const std::optional<json::Value>& args)
      : command_(command), args_(args) {}

  // The value under `key` (the last occurrence when repeated).
  Result<const json::Value*> value(std::string_view key) const;
  Result<std::string> text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  // A JSON integer from 0 to 2^64 - 1; negatives, fractions, exponents and
  // strings are refused.
  Result<std::uint64_t> unsigned64(std::string_view key) const;
  // The value under `key` read by a model reader; its message ends the text.
  template <typename T>
  Result<T> record(std::string_view key, Result<T> (*read)(const json::Value&)) const {
    TF_TRY(found, value(key));
    Result<T> decoded = read(*found);
    if (!decoded.ok()) return make_error(invalid_args_text(command_, key, decoded.error().full_text()));
    return decoded;
  }

 private:
  std::string_view command_;
  const std::optional<json::Value>& args_;
};

// "Background command failed: {}".
std::string background_failure_text(std::string_view description);

// The reply of a job that ended through an exception: "Background command
// failed: the job ended abnormally", with the exception's text when it has
// one. Called only while an exception is being handled.
CommandReply abnormal_end_reply();

// Runs `job` where it is called (on a pool thread) and maps its outcome: a
// value to the reply written by `write`, an error to its full text, and an
// exception escaping the job to abnormal_end_reply().
template <typename T>
CommandReply run_blocking(const std::function<Result<T>()>& job, const std::function<std::string(T&)>& write) {
  try {
    Result<T> result = job();
    if (!result.ok()) return CommandReply::error(result.error().full_text());
    return CommandReply::json(write(*result));
  } catch (...) {
    return abnormal_end_reply();
  }
}

}  // namespace tf
