// The HTTPS client of the self-update, over libcurl. It trusts one CA bundle
// file and nothing else (not the system's store), verifies the host name,
// speaks HTTPS only (redirects to any other scheme are refused), gives up
// when connecting takes too long or when no data arrives for a while, and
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
};

// GETs `url`, following redirects, and hands each chunk of the final
// response's body to `on_body` as it arrives (never the body of an error
// status). Throws std::runtime_error, its text naming the address and the
// cause, when the address cannot be reached, TLS or the certificate check
// fails, a time-out passes, the final status is outside 200..299, the body
// passes `limits.max_bytes`, or `on_body` throws (its error is passed on).
void https_get(const std::string& url, const Tls& tls, const Limits& limits,
               const std::function<void(std::string_view)>& on_body);

// GETs `url` like `https_get` and writes the body into the new file `file`
// chunk by chunk as it arrives, never holding it whole in memory; the file is
// created once the response has begun (or, for an empty body, at its end).
// Throws like `https_get`, and when the file cannot be created or written.
void https_download(const std::string& url, const std::filesystem::path& file, const Tls& tls,
                    const Limits& limits);

}  // namespace velkor::updater
