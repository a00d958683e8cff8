// The guide page's message forms, without any window: reading a command (the
// JSON text of an object, page to native) and writing an event (the script
// expression that calls the page's `velkor.on`, native to page).
//
// Thread: pure functions, safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velkor/settings/settings.hpp"

namespace velkor::onboarding {

using Json = nlohmann::ordered_json;

// An event's fields, in the order in which they follow `event`.
using Fields = std::vector<std::pair<std::string, Json>>;

// Largest command body read, in bytes; the page's commands are a few dozen.
inline constexpr size_t MAX_COMMAND_BYTES = 64 * 1024;
// Deepest nesting of arrays and objects read in a command body.
inline constexpr int MAX_COMMAND_DEPTH = 16;

// The object that a command body holds, or nothing when the body is larger
// than MAX_COMMAND_BYTES, holds a NUL byte anywhere, is nested deeper than
// MAX_COMMAND_DEPTH, is not JSON, or is a JSON value other than an object.
// Never throws on any input.
std::optional<Json> parse_command(std::string_view raw);

// `value` as JSON text in the events' form: ", " between members and items,
// ": " after each key, characters outside ASCII as they are, the quotation
// mark, the backslash and control characters escaped, true/false/null.
// Bytes that are not UTF-8 become U+FFFD.
std::string event_json(const Json& value);

// A settings value as the page gets it: null when absent, a value of a kind
// the page does not expect (an array, a table) as its TOML text.
Json setting_json(const SettingValue* value);

// The script expression for one event: "window.velkor && velkor.on(" + the
// object {event, fields...} + ")".
std::string event_expression(std::string_view event, const Fields& fields);

}  // namespace velkor::onboarding
