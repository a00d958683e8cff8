// The HTTPS client of the self-update, over libcurl. It trusts one CA bundle
// file and nothing else (not the system's store), verifies the host name,
// speaks HTTPS only (redirects to any other scheme are refused), gives up
// when connecting takes too long, when no data arrives for a while, when the
// whole transfer passes a deadline or the data comes in too slowly, and
// refuses bodies larger than a cap.
//
// Thread: `https_get` may run on several threads at once; each call has its
// own transfer.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velkor::updater {

// The TLS client settings shared by the feed request and the image download:
// the CA bundle file that alone is trusted.
struct Tls {
  std::filesystem::path ca_file;
};

struct Limits {
  std::chrono::milliseconds connect_timeout;  // to set up TCP and TLS
  std::chrono::milliseconds stall_timeout;    // longest wait for more data
  std::uint64_t max_bytes;                    // largest body accepted
  // Longest time for the whole transfer, connecting included; 0 for none.
  // A server that sends a byte now and then stays under the stall time-out.
  std::chrono::milliseconds total_timeout{0};
  // Once connected, at least `min_window_bytes` must arrive in every
  // `rate_window` (an average rate); 0 for no floor.
  std::uint64_t min_window_bytes = 0;
  std::chrono::milliseconds rate_window{0};
};

// GETs `url`, following redirects, and hands each chunk of the final
// response's body to `on_body` as it arrives (never the body of an error
// status). Throws std::runtime_error, its text naming the address and the
// cause, when the address cannot be reached, TLS or the certificate check
// fails, a time-out passes, the data comes in under the least rate, the final status is outside
// 200..299, the body passes `limits.max_bytes`, or `on_body` throws (its error is passed on).
void https_get(const std::string& url, const Tls& tls, const Limits& limits,
               const std::function<void(std::string_view)>& on_body);

// GETs `url` like `https_get` and writes the body into the new file `file`
// chunk by chunk as it arrives, never holding it whole in memory; the file is
// created once the response has begun (or, for an empty body, at its end).
// Throws like `https_get`, and when the file cannot be created or written
// (a full disk says so).
void https_download(const std::string& url, const std::filesystem::path& file, const Tls& tls,
                    const Limits& limits);

}  // namespace velkor::updater
