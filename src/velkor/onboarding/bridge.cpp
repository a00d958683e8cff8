// The guide page's message forms: reading a command body with bounded size
// and nesting, and writing an event in the page's JSON form.
#include "velkor/onboarding/bridge.hpp"

#include <cstdio>
#include <type_traits>
#include <variant>

#include "velkor/desktop/child.hpp"
#include "velkor/text_escape.hpp"

namespace velkor::onboarding {

namespace {

// The deepest nesting of arrays and objects in `text`, counted outside
// strings, stopping early once it passes `limit`. The parser is never given
// a deeper text, so no input can exhaust its stack or the value's.
int nesting_depth(std::string_view text, int limit) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) break;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// A JSON string in quotation marks. The layout of events is written by
// hand because the library's compact form has no spaces after ", " and ": ".
void write_string(std::string& out, std::string_view text) {
  const std::string valid = desktop::to_valid_utf8(text);
  out.push_back('"');
  for (const char c : valid) {
    if (const std::string_view escape = short_escape(c); !escape.empty()) {
      out += escape;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
      out += code;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

void write_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ", ";
        first = false;
        write_string(out, key);
        out += ": ";
        write_value(out, member);
      }
      out.push_back('}');
      break;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& item : value) {
        if (!first) out += ", ";
        first = false;
        write_value(out, item);
      }
      out.push_back(']');
      break;
    }
    case Json::value_t::string:
      write_string(out, value.get_ref<const std::string&>());
      break;
    default:
      // null, booleans and numbers: the library's form is the JSON form.
      out += value.dump();
  }
}

}  // namespace

std::optional<Json> parse_command(std::string_view raw) {
  if (raw.size() > MAX_COMMAND_BYTES) return std::nullopt;
  // JSON text holds no NUL byte, and the parser would take one for the end
  // of its input and read what stands before it.
  if (raw.find('\0') != std::string_view::npos) return std::nullopt;
  if (nesting_depth(raw, MAX_COMMAND_DEPTH) > MAX_COMMAND_DEPTH) return std::nullopt;
  Json value = Json::parse(raw, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;  // also the parser's "discarded"
  return value;
}

Json setting_json(const SettingValue* value) {
  if (value == nullptr) return nullptr;
  return std::visit(
      [](const auto& v) -> Json {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, OtherValue>) {
          return v.toml;
        } else {
          return v;
        }
      },
      *value);
}

std::string event_json(const Json& value) {
  std::string out;
  write_value(out, value);
  return out;
}

std::string event_expression(std::string_view event, const Fields& fields) {
  std::string out = "window.velkor && velkor.on({";
  write_string(out, "event");
  out += ": ";
  write_string(out, event);
  for (const auto& [name, value] : fields) {
    out += ", ";
    write_string(out, name);
    out += ": ";
    write_value(out, value);
  }
  out += "})";
  return out;
}

}  // namespace velkor::onboarding
