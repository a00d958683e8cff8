// Reading JSON text that comes from outside (the update feed, the page's
// commands, a bundle's file list) with a nesting limit. The parser keeps its
// own stack, but copying, comparing and printing a value recurse once per
// level, so a document nested a few hundred thousand levels deep parses and
// then overflows the stack wherever it is used next.
//
// Thread: pure functions; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velkor {

// Deeper documents than this are refused.
inline constexpr int MAX_JSON_DEPTH = 64;

// A document nested deeper than the limit.
struct JsonTooDeep : std::runtime_error {
  explicit JsonTooDeep(int limit)
      : std::runtime_error("le JSON est imbriqué sur plus de " + std::to_string(limit) +
                           " niveaux") {}
};

// Parses `text` as `Json` (nlohmann::json or ordered_json). Throws
// JsonTooDeep when arrays and objects nest deeper than `max_depth`, and
// nlohmann's parse_error when the text is not JSON.
template <class Json = nlohmann::json>
Json parse_json(std::string_view text, int max_depth = MAX_JSON_DEPTH) {
  return Json::parse(text.begin(), text.end(),
                     [max_depth](int depth, nlohmann::json::parse_event_t event, Json&) {
                       // `depth` counts the containers already open.
                       if ((event == nlohmann::json::parse_event_t::object_start ||
                            event == nlohmann::json::parse_event_t::array_start) &&
                           depth >= max_depth) {
                         throw JsonTooDeep(max_depth);
                       }
                       return true;
                     });
}

}  // namespace velkor
