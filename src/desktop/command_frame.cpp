// The command frame's error texts and argument readers.
#include "desktop/command_frame.h"

#include <exception>

namespace tf {

std::string command_not_found_text(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

std::string command_not_allowed_text(std::string_view command) {
  return std::string(command) + " not allowed: the window's permission set does not admit it";
}

std::string state_not_managed_text(std::string_view command) {
  return "state not managed for field `state` on command `" + std::string(command) +
         "`: the application state is not registered";
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(message);
}

Result<CommandMessage> read_command_message(std::string_view text) {
  Result<json::Value> parsed = json::parse(text);
  // Only a Unicode failure gets its own text, carrying the parser's message; every other parse
  // failure falls through to the generic error below.
  if (!parsed.ok() && json::is_unicode_error(parsed.error()))
    return make_error("A command message is not valid Unicode text", parsed.error().message);
  // A parse failure or a non-object value leaves cmd null, so inputs such as `[1]`, `{"cmd":3}` or
  // broken JSON all get the one generic error.
  const json::Value* cmd = parsed.ok() && parsed->is_object() ? parsed->find("cmd") : nullptr;
  if (cmd == nullptr || !cmd->is_string()) return make_error("A command message must be JSON text with a command name.");
  // Reached only with a parsed object, since a non-null cmd requires one; a missing "args" becomes
  // an empty object, and a present args is kept whatever its type.
  const json::Value* args = parsed->find("args");
  return CommandMessage{cmd->string, args != nullptr ? *args : json::Value::make_object()};
}

std::string background_failure_text(std::string_view description) {
  return "Background command failed: " + std::string(description);
}

// Rethrows the exception currently being handled, so calling this with none active ends the
// program through std::terminate.
CommandReply abnormal_end_reply() {
  try {
    throw;
  } catch (const std::exception& failure) {
    return CommandReply::error(background_failure_text(std::string("the job ended abnormally: ") + failure.what()));
  } catch (...) {
    return CommandReply::error(background_failure_text("the job ended abnormally"));
  }
}

Result<const json::Value*> ArgumentReader::value(std::string_view key) const {
  // std::nullopt args stands for a raw byte body, which has no keys to look up.
  if (!args_.has_value()) {
    return make_error(invalid_args_text(command_, key,
                                        "command " + std::string(command_) + " expected a value for key " +
                                            std::string(key) + " but the call carried a raw byte body"));
  }
  const json::Value* found = nullptr;
  // The loop never stops early, so a repeated key yields its last occurrence; args that are not an
  // object act as if every key were missing.
  if (args_->is_object()) {
    for (const json::Member& member : args_->object)
      if (member.key == key) found = &member.value;
  }
  if (found == nullptr) {
    return make_error(invalid_args_text(
        command_, key, "command " + std::string(command_) + " missing required key " + std::string(key)));
  }
  return found;
}

// Delegates to record, which turns a refusal by json::get_string into the invalid-args text naming
// the key and the command.
Result<std::string> ArgumentReader::text(std::string_view key) const {
  return record<std::string>(key, &json::get_string);
}

Result<bool> ArgumentReader::boolean(std::string_view key) const { return record<bool>(key, &json::get_bool); }

Result<std::uint64_t> ArgumentReader::unsigned64(std::string_view key) const {
  return record<std::uint64_t>(key, &json::get_u64);
}

}  // namespace tf
