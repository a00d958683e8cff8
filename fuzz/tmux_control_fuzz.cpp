// Fuzzes the reader of tmux's control-mode output: the bytes are fed whole
// and again in pieces cut where the input's first byte says, and both ways
// must give the same events, each line within the parser's limit.
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "velkor/host/tmux_control.hpp"

namespace tc = velkor::host::tmux_control;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  tc::Parser whole;
  const std::vector<tc::Event> at_once = whole.feed(bytes);

  tc::Parser cut;
  std::vector<tc::Event> in_pieces;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    for (tc::Event& event : cut.feed(bytes.substr(at, piece)))
      in_pieces.push_back(std::move(event));
  }
  if (!(at_once == in_pieces)) __builtin_trap();

  for (const tc::Event& event : at_once) {
    if (const auto* reply = std::get_if<tc::Reply>(&event)) {
      for (const std::string& line : reply->lines) {
        if (line.size() > tc::MAX_LINE_BYTES) __builtin_trap();
        (void)tc::fields(line, 4);
      }
    } else {
      const auto& note = std::get<tc::Notification>(event);
      if (note.line.size() > tc::MAX_LINE_BYTES) __builtin_trap();
      (void)tc::fields(note.line, 3);
    }
  }
  return 0;
}
