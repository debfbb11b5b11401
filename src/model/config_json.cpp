// Writers and strict readers of the configuration records.
//
// Conditions and actions are tagged records: their tag (`field` or `kind`)
// may stand anywhere in the object. They are read in two passes: the first,
// in source order, finds the tag (checking it at once) and holds every other
// entry as a parsed value; the second reads the held entries as the fields of
// the tagged variant. In a text, failures of the second pass therefore carry
// the position of the element's closing brace or bracket.
#include "model/config_json.h"

#include <cassert>
#include <functional>

namespace tf {

namespace {

using json::Value;
using strict::Source;

// Each key's position in these tables is the index that strict::read_record passes to the readers'
// switch statements below; reordering a table without reordering its switch cases sends values to
// the wrong fields.
constexpr std::string_view kConfigKeys[] = {"schemaVersion", "folders", "rules", "paused", "theme"};
constexpr std::string_view kFolderKeys[] = {"id", "name", "path", "recursive"};
constexpr std::string_view kRuleKeys[] = {"id",         "folderId", "name",    "enabled",
                                          "matchMode", "conditions", "actions", "collision"};
// assign_enum turns a table index into an enumerator by static_cast, so each name table must list
// its names in the declaration order of its enum in config.h; for example "keepBoth" at index 1
// becomes CollisionPolicy::keep_both.
constexpr std::string_view kMatchModes[] = {"all", "any"};
constexpr std::string_view kCollisionPolicies[] = {"skip", "keepBoth"};
constexpr std::string_view kThemes[] = {"light", "dark", "system"};
constexpr std::string_view kTextOperators[] = {"is", "contains", "startsWith", "endsWith", "matches"};
constexpr std::string_view kNumberOperators[] = {"greaterThan", "lessThan"};
// The index read_tag returns from these tables is the case number in condition_from and
// action_from: 0 name or move, 1 extension or copy, 2 size or rename, 3 modifiedAge or trash.
constexpr std::string_view kConditionTags[] = {"name", "extension", "size", "modifiedAge"};
constexpr std::string_view kActionTags[] = {"move", "copy", "rename", "trash"};
// The index of a field here is the `i` that read_variant_fields passes to the variant's field
// reader; the Size and ModifiedAge readers share kNumberFields.
constexpr std::string_view kNameFields[] = {"operator", "value", "caseSensitive"};
constexpr std::string_view kNumberFields[] = {"operator", "value"};
constexpr std::string_view kValueField[] = {"value"};
constexpr std::string_view kDestinationField[] = {"destination"};
constexpr std::string_view kTemplateField[] = {"template"};

// Copies the view into an owned string, so the resulting Value does not refer into the caller's
// text.
Value text(std::string_view s) { return Value::from_string(std::string(s)); }

// On failure `out` is left untouched and the error is passed on; only a successful result is moved
// into `out`.
template <typename T>
Status assign(Result<T> result, T& out) {
  if (!result.ok()) return std::move(result).error();
  out = std::move(result).value();
  return ok_status();
}

// The index comes from a name table and is cast straight to E, relying on the table order
// described above.
template <typename E>
Status assign_enum(Result<std::size_t> result, E& out) {
  if (!result.ok()) return std::move(result).error();
  out = static_cast<E>(*result);
  return ok_status();
}

// ---------------------------------------------------------------------------
// Tagged records

// What the first pass of a tagged record found.
struct TaggedEntries {
  // Index of the tag within the table given to read_tag.
  std::size_t tag = 0;
  // True when the record was an array; then `rest` is filled and `held` stays empty, otherwise the
  // reverse.
  bool positional = false;
  std::vector<json::Member> held;  // object form, in source order
  std::vector<Value> rest;         // positional form, after the tag
};

// The type is peeked before anything is taken, so a tag that is not a string fails with the
// source's invalid-type error naming "variant identifier"; a string is matched byte for byte
// against each table entry.
Result<std::size_t> read_tag(Source& source, std::span<const std::string_view> tags) {
  TF_TRY(type, source.peek());
  if (type != json::Type::string) return source.invalid_type("variant identifier");
  TF_TRY(value, source.take());
  for (std::size_t i = 0; i < tags.size(); ++i)
    if (tags[i] == value.string) return i;
  return source.fail("unknown variant `" + value.string + "`, expected " + strict::name_list(tags));
}

// First pass. In object form the tag key may stand anywhere and every other key, known or not, is
// kept with its parsed value for the second pass; in array form the first element must be the tag
// and the rest are kept in order. Any other JSON type fails with `expected` as the description.
Result<TaggedEntries> read_tagged(Source& source, std::string_view tag_key, std::span<const std::string_view> tags,
                                  std::string_view expected) {
  TF_TRY(type, source.peek());
  TaggedEntries entries;
  if (type == json::Type::object) {
    TF_TRY_STATUS(source.begin_object());
    bool have_tag = false;
    while (true) {
      TF_TRY(key, source.next_key());
      if (!key.has_value()) break;
      if (*key == tag_key) {
        // A repeated tag fails here at once, with the source's position inside the object, before
        // its second value is read.
        if (have_tag) return source.fail("duplicate field `" + std::string(tag_key) + "`");
        TF_TRY_STATUS(source.enter_value());
        TF_TRY(tag, read_tag(source, tags));
        entries.tag = tag;
        have_tag = true;
        continue;
      }
      // take() parses the whole value, nested arrays and objects included, so the second pass can
      // read it without the source.
      TF_TRY_STATUS(source.enter_value());
      TF_TRY(value, source.take());
      entries.held.push_back(json::Member{std::move(*key), std::move(value)});
    }
    // Only known once next_key has reported the end of the object, so the failure lies past the
    // closing brace.
    if (!have_tag) return source.fail("missing field `" + std::string(tag_key) + "`");
    return entries;
  }
  if (type == json::Type::array) {
    entries.positional = true;
    TF_TRY_STATUS(source.begin_array());
    TF_TRY(has_tag, source.next_element());
    // An empty array has no tag, e.g. [] for a condition gives "missing field `field`".
    if (!has_tag) return source.fail("missing field `" + std::string(tag_key) + "`");
    TF_TRY(tag, read_tag(source, tags));
    entries.tag = tag;
    while (true) {
      TF_TRY(more, source.next_element());
      if (!more) break;
      TF_TRY(value, source.take());
      entries.rest.push_back(std::move(value));
    }
    return entries;
  }
  return source.invalid_type(expected);
}

using FieldReader = std::function<Status(std::size_t, const Value&)>;

// Second pass: the held entries as the fields of one variant. `short_text`
// names the variant for a positional form with too few elements.
Status read_variant_fields(const TaggedEntries& entries, std::span<const std::string_view> fields,
                           std::string_view short_text, const FieldReader& read_field) {
  // Elements are read in field order up to the shorter of the two lengths, so a bad element is
  // reported before a length error. Example: ["size", "lessThan"] leaves one element for two
  // fields, giving "invalid length 1, expected struct variant Condition::Size with 2 elements";
  // ["extension", "a", "b"] gives "invalid length 2, expected 1 element in sequence".
  if (entries.positional) {
    std::size_t count = entries.rest.size();
    for (std::size_t i = 0; i < count && i < fields.size(); ++i) TF_TRY_STATUS(read_field(i, entries.rest[i]));
    if (count < fields.size())
      return make_error("invalid length " + std::to_string(count) + ", expected " + std::string(short_text));
    if (count > fields.size()) {
      return make_error("invalid length " + std::to_string(count) + ", expected " + std::to_string(fields.size()) +
                        (fields.size() == 1 ? " element in sequence" : " elements in sequence"));
    }
    return ok_status();
  }
  // Object form: entries are checked in source order for unknown or repeated keys, and missing
  // fields are reported only after all held entries are read, in table order; a name condition
  // without "caseSensitive" gives "missing field `caseSensitive`".
  std::vector<bool> seen(fields.size(), false);
  for (const json::Member& entry : entries.held) {
    std::size_t index = fields.size();
    // The scan does not stop early; the keys within each field table are distinct, so at most one
    // entry matches.
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i] == entry.key) index = i;
    if (index == fields.size())
      return make_error("unknown field `" + entry.key + "`, expected " + strict::name_list(fields));
    if (seen[index]) return make_error("duplicate field `" + entry.key + "`");
    seen[index] = true;
    TF_TRY_STATUS(read_field(index, entry.value));
  }
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (!seen[i]) return make_error("missing field `" + std::string(fields[i]) + "`");
  return ok_status();
}

Status string_field(const Value& value, std::string& out) { return assign(json::get_string(value), out); }

template <typename E>
Status operator_field(const Value& value, std::span<const std::string_view> names, bool merge, E& out) {
  return assign_enum(strict::enum_from_value(value, names, true, merge), out);
}

// The alternative is emplaced before its fields are read, and each lambda writes into it through
// `body`; `merge` reaches only the operator fields. Errors come back without a position, which
// read_condition adds.
Result<Condition> condition_from(const TaggedEntries& entries, bool merge) {
  Condition condition;
  Status status = ok_status();
  switch (entries.tag) {
    case 0: {
      auto& body = condition.body.emplace<Condition::Name>();
      status = read_variant_fields(entries, kNameFields, "struct variant Condition::Name with 3 elements",
                                   [&](std::size_t i, const Value& v) -> Status {
                                     if (i == 0) return operator_field(v, kTextOperators, merge, body.op);
                                     if (i == 1) return string_field(v, body.value);
                                     return assign(json::get_bool(v), body.case_sensitive);
                                   });
      break;
    }
    case 1: {
      auto& body = condition.body.emplace<Condition::Extension>();
      status = read_variant_fields(entries, kValueField, "struct variant Condition::Extension with 1 element",
                                   [&](std::size_t, const Value& v) { return string_field(v, body.value); });
      break;
    }
    case 2: {
      auto& body = condition.body.emplace<Condition::Size>();
      status = read_variant_fields(entries, kNumberFields, "struct variant Condition::Size with 2 elements",
                                   [&](std::size_t i, const Value& v) -> Status {
                                     if (i == 0) return operator_field(v, kNumberOperators, merge, body.op);
                                     return assign(json::get_u64(v), body.value);
                                   });
      break;
    }
    default: {
      // read_tag only returns indices of the four-entry kConditionTags table, so every index other
      // than 0 to 2 is 3.
      assert(entries.tag == 3);
      auto& body = condition.body.emplace<Condition::ModifiedAge>();
      status = read_variant_fields(entries, kNumberFields, "struct variant Condition::ModifiedAge with 2 elements",
                                   [&](std::size_t i, const Value& v) -> Status {
                                     if (i == 0) return operator_field(v, kNumberOperators, merge, body.op);
                                     return assign(json::get_f64(v), body.value);
                                   });
      break;
    }
  }
  if (!status.ok()) return std::move(status).error();
  return condition;
}

// Built like condition_from, with the case numbers taken from kActionTags and no merge flag, since
// no action has an enumeration field.
Result<Action> action_from(const TaggedEntries& entries) {
  Action action;
  Status status = ok_status();
  switch (entries.tag) {
    case 0: {
      auto& body = action.body.emplace<Action::Move>();
      status = read_variant_fields(entries, kDestinationField, "struct variant Action::Move with 1 element",
                                   [&](std::size_t, const Value& v) { return string_field(v, body.destination); });
      break;
    }
    case 1: {
      auto& body = action.body.emplace<Action::Copy>();
      status = read_variant_fields(entries, kDestinationField, "struct variant Action::Copy with 1 element",
                                   [&](std::size_t, const Value& v) { return string_field(v, body.destination); });
      break;
    }
    case 2: {
      auto& body = action.body.emplace<Action::Rename>();
      status = read_variant_fields(entries, kTemplateField, "struct variant Action::Rename with 1 element",
                                   [&](std::size_t, const Value& v) { return string_field(v, body.template_text); });
      break;
    }
    default:
      assert(entries.tag == 3);
      action.body.emplace<Action::Trash>();
      // An object ignores every other key; a positional form takes none.
      if (entries.positional && !entries.rest.empty()) {
        // Example: ["trash", 1] has one element after the tag and fails with "invalid length 1,
        // expected 0 elements in sequence", while {"kind": "trash", "x": 1} is accepted because
        // held entries are never examined.
        status = make_error("invalid length " + std::to_string(entries.rest.size()) +
                            ", expected 0 elements in sequence");
      }
      break;
  }
  if (!status.ok()) return std::move(status).error();
  return action;
}

// The source's finish() is called only after a successful read, so a read error is returned
// without a further check of the text after the value.
template <typename T>
Result<T> whole_text(std::string_view text, Result<T> (*read)(Source&)) {
  strict::TextSource source(text);
  auto result = read(source);
  if (!result.ok()) return result;
  TF_TRY_STATUS(source.finish());
  return result;
}

// The same readers run over an already parsed value; unlike whole_text there is no finish() call.
template <typename T>
Result<T> whole_value(const Value& value, Result<T> (*read)(Source&)) {
  strict::ValueSource source(value, true);
  return read(source);
}

}  // namespace

// ---------------------------------------------------------------------------
// Writing

json::Value condition_to_json(const Condition& condition) {
  // The tag key is written first and the fields follow in the order of their field table; the
  // reader accepts the tag in any position, so each written condition reads back as the same
  // alternative.
  Value out = Value::make_object();
  if (auto* name = std::get_if<Condition::Name>(&condition.body)) {
    out.add("field", text("name"));
    out.add("operator", text(enum_name(name->op)));
    out.add("value", text(name->value));
    out.add("caseSensitive", Value::from_bool(name->case_sensitive));
  } else if (auto* extension = std::get_if<Condition::Extension>(&condition.body)) {
    out.add("field", text("extension"));
    out.add("value", text(extension->value));
  } else if (auto* size = std::get_if<Condition::Size>(&condition.body)) {
    out.add("field", text("size"));
    out.add("operator", text(enum_name(size->op)));
    // The size stays an unsigned 64-bit number and the age a double, matching the get_u64 and
    // get_f64 reads in condition_from.
    out.add("value", Value::from_u64(size->value));
  } else {
    auto& age = std::get<Condition::ModifiedAge>(condition.body);
    out.add("field", text("modifiedAge"));
    out.add("operator", text(enum_name(age.op)));
    out.add("value", Value::from_double(age.value));
  }
  return out;
}

// A trash action writes only its "kind"; the reader accepts that object because trash takes no
// fields.
json::Value action_to_json(const Action& action) {
  Value out = Value::make_object();
  if (auto* move = std::get_if<Action::Move>(&action.body)) {
    out.add("kind", text("move"));
    out.add("destination", text(move->destination));
  } else if (auto* copy = std::get_if<Action::Copy>(&action.body)) {
    out.add("kind", text("copy"));
    out.add("destination", text(copy->destination));
  } else if (auto* rename = std::get_if<Action::Rename>(&action.body)) {
    out.add("kind", text("rename"));
    out.add("template", text(rename->template_text));
  } else {
    out.add("kind", text("trash"));
  }
  return out;
}

// Elements are written in list order, which for rules in config_to_json is their priority order.
json::Value conditions_to_json(const std::vector<Condition>& conditions) {
  Value out = Value::make_array();
  for (const Condition& c : conditions) out.push(condition_to_json(c));
  return out;
}

json::Value actions_to_json(const std::vector<Action>& actions) {
  Value out = Value::make_array();
  for (const Action& a : actions) out.push(action_to_json(a));
  return out;
}

// Keys are written in the order of kFolderKeys, the order the positional form of read_folder
// expects.
json::Value folder_to_json(const Folder& folder) {
  Value out = Value::make_object();
  out.add("id", text(folder.id));
  out.add("name", text(folder.name));
  out.add("path", text(folder.path));
  out.add("recursive", Value::from_bool(folder.recursive));
  return out;
}

json::Value folders_to_json(const std::vector<Folder>& folders) {
  Value out = Value::make_array();
  for (const Folder& f : folders) out.push(folder_to_json(f));
  return out;
}

// Keys follow kRuleKeys, and the enum names come from enum_name, whose texts equal the entries of
// the reader's name tables, so a written rule reads back with the same values.
json::Value rule_to_json(const Rule& rule) {
  Value out = Value::make_object();
  out.add("id", text(rule.id));
  out.add("folderId", text(rule.folder_id));
  out.add("name", text(rule.name));
  out.add("enabled", Value::from_bool(rule.enabled));
  out.add("matchMode", text(enum_name(rule.match_mode)));
  out.add("conditions", conditions_to_json(rule.conditions));
  out.add("actions", actions_to_json(rule.actions));
  out.add("collision", text(enum_name(rule.collision)));
  return out;
}

json::Value rules_to_json(const std::vector<Rule>& rules) {
  Value out = Value::make_array();
  for (const Rule& r : rules) out.push(rule_to_json(r));
  return out;
}

// The 32-bit schema version is written as an unsigned 64-bit number; read_config reads it back
// with read_u32.
json::Value config_to_json(const Config& config) {
  Value out = Value::make_object();
  out.add("schemaVersion", Value::from_u64(config.schema_version));
  out.add("folders", folders_to_json(config.folders));
  out.add("rules", rules_to_json(config.rules));
  out.add("paused", Value::from_bool(config.paused));
  out.add("theme", text(enum_name(config.theme)));
  return out;
}

// Each document writer builds the value tree first and then renders it compactly through
// json::to_compact.
std::string write_config_json(const Config& config) { return json::to_compact(config_to_json(config)); }
std::string write_folders_json(const std::vector<Folder>& folders) { return json::to_compact(folders_to_json(folders)); }
std::string write_rules_json(const std::vector<Rule>& rules) { return json::to_compact(rules_to_json(rules)); }

void write_conditions_json(const std::vector<Condition>& conditions, std::string& out) {
  json::write_compact(out, conditions_to_json(conditions));
}

void write_actions_json(const std::vector<Action>& actions, std::string& out) {
  json::write_compact(out, actions_to_json(actions));
}

// ---------------------------------------------------------------------------
// Reading from a source

Result<Condition> read_condition(Source& source) {
  // The merge flag comes from the source, so a text source and a value source can read the same
  // condition's operator differently; the error of the second pass is rewrapped with source.fail
  // to give it the source's position.
  TF_TRY(entries, read_tagged(source, "field", kConditionTags, "internally tagged enum Condition"));
  auto condition = condition_from(entries, source.merges_repeated_keys());
  if (!condition.ok()) return source.fail(condition.error().message);
  return condition;
}

// Same two passes as read_condition, with "kind" as the tag key.
Result<Action> read_action(Source& source) {
  TF_TRY(entries, read_tagged(source, "kind", kActionTags, "internally tagged enum Action"));
  auto action = action_from(entries);
  if (!action.ok()) return source.fail(action.error().message);
  return action;
}

Result<ThemePreference> read_theme(Source& source) {
  ThemePreference theme{};
  TF_TRY_STATUS(assign_enum(source.read_enum(kThemes, false), theme));
  return theme;
}

// read_record calls the lambda with the index of each key in kFolderKeys; the default case is
// index 3, "recursive".
Result<Folder> read_folder(Source& source) {
  Folder folder;
  TF_TRY_STATUS(strict::read_record(source, "Folder", kFolderKeys, [&](Source& s, std::size_t i) -> Status {
    switch (i) {
      case 0: return assign(strict::read_string(s), folder.id);
      case 1: return assign(strict::read_string(s), folder.name);
      case 2: return assign(strict::read_string(s), folder.path);
      default: return assign(strict::read_bool(s), folder.recursive);
    }
  }));
  return folder;
}

// Each element goes through read_folder and is appended in source order; the first failing element
// ends the list read with its error.
Result<std::vector<Folder>> read_folder_list(Source& source) {
  std::vector<Folder> folders;
  TF_TRY_STATUS(strict::read_list(source, [&](Source& s) -> Status {
    TF_TRY(folder, read_folder(s));
    folders.push_back(std::move(folder));
    return ok_status();
  }));
  return folders;
}

// Cases 5 and 6 read nested lists whose elements are parsed in two passes by read_condition and
// read_action, appended in source order.
Result<Rule> read_rule(Source& source) {
  Rule rule;
  TF_TRY_STATUS(strict::read_record(source, "Rule", kRuleKeys, [&](Source& s, std::size_t i) -> Status {
    switch (i) {
      case 0: return assign(strict::read_string(s), rule.id);
      case 1: return assign(strict::read_string(s), rule.folder_id);
      case 2: return assign(strict::read_string(s), rule.name);
      case 3: return assign(strict::read_bool(s), rule.enabled);
      case 4: return assign_enum(s.read_enum(kMatchModes, false), rule.match_mode);
      case 5:
        return strict::read_list(s, [&](Source& e) -> Status {
          TF_TRY(condition, read_condition(e));
          rule.conditions.push_back(std::move(condition));
          return ok_status();
        });
      case 6:
        return strict::read_list(s, [&](Source& e) -> Status {
          TF_TRY(action, read_action(e));
          rule.actions.push_back(std::move(action));
          return ok_status();
        });
      default: return assign_enum(s.read_enum(kCollisionPolicies, false), rule.collision);
    }
  }));
  return rule;
}

Result<std::vector<Rule>> read_rule_list(Source& source) {
  std::vector<Rule> rules;
  TF_TRY_STATUS(strict::read_list(source, [&](Source& s) -> Status {
    TF_TRY(rule, read_rule(s));
    rules.push_back(std::move(rule));
    return ok_status();
  }));
  return rules;
}

// The index-to-field mapping follows kConfigKeys: 0 schemaVersion, 1 folders, 2 rules, 3 paused, 4
// theme in the default case.
Result<Config> read_config(Source& source) {
  Config config;
  TF_TRY_STATUS(strict::read_record(source, "Config", kConfigKeys, [&](Source& s, std::size_t i) -> Status {
    switch (i) {
      case 0: return assign(strict::read_u32(s), config.schema_version);
      case 1: return assign(read_folder_list(s), config.folders);
      case 2: return assign(read_rule_list(s), config.rules);
      case 3: return assign(strict::read_bool(s), config.paused);
      default: return assign(read_theme(s), config.theme);
    }
  }));
  return config;
}

// ---------------------------------------------------------------------------
// Whole documents

Result<Config> read_config_json(std::string_view text) { return whole_text(text, &read_config); }
// Each document reader has a text overload, which parses and then calls finish(), and a value
// overload that reads an already parsed JSON value.
Result<Config> read_config_json(const json::Value& value) { return whole_value(value, &read_config); }
Result<Folder> read_folder_json(std::string_view text) { return whole_text(text, &read_folder); }
Result<Folder> read_folder_json(const json::Value& value) { return whole_value(value, &read_folder); }
Result<Rule> read_rule_json(std::string_view text) { return whole_text(text, &read_rule); }
Result<Rule> read_rule_json(const json::Value& value) { return whole_value(value, &read_rule); }
Result<std::vector<Rule>> read_rule_list_json(std::string_view text) { return whole_text(text, &read_rule_list); }
Result<std::vector<Rule>> read_rule_list_json(const json::Value& value) {
  return whole_value(value, &read_rule_list);
}
Result<ThemePreference> read_theme_json(std::string_view text) { return whole_text(text, &read_theme); }
Result<ThemePreference> read_theme_json(const json::Value& value) { return whole_value(value, &read_theme); }
Result<Condition> read_condition_json(std::string_view text) { return whole_text(text, &read_condition); }
Result<Condition> read_condition_json(const json::Value& value) { return whole_value(value, &read_condition); }
Result<Action> read_action_json(std::string_view text) { return whole_text(text, &read_action); }
Result<Action> read_action_json(const json::Value& value) { return whole_value(value, &read_action); }

}  // namespace tf
