// The update HTTPS client on libcurl. The stall time-out is measured here,
// from the last byte of headers or body, in the progress callback: libcurl's
// own low-speed limit does not fire for a peer that sends nothing at all.
// The size cap is enforced in the write callback, since CURLOPT_MAXFILESIZE
// does not stop a body sent without a length.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "velkor/unique_fd.hpp"
#include "velkor/updater/https.hpp"

namespace velkor::updater {

namespace {

using Clock = std::chrono::steady_clock;

// The initialisation runs once per process through std::call_once. If curl_global_init fails, the
// throw leaves the flag unset, so a later call tries again.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw std::runtime_error("libcurl ne démarre pas");
    }
  });
}

// State of one call, shared by the three callbacks through their user pointer. It lives on
// https_get's stack, which is fine because the callbacks only run inside curl_easy_perform. `stop`
// records why a callback cut the transfer short, since libcurl then reports only a generic abort
// or write error.
struct Transfer {
  enum class Stop { NONE, STALLED, TOO_BIG, STATUS, SINK, DEADLINE, TOO_SLOW };

  CURL* curl = nullptr;
  const Limits* limits = nullptr;
  const std::function<void(std::string_view)>* on_body = nullptr;
  Clock::time_point started = Clock::now();
  // The stall clock starts at the start, but on_progress keeps pushing it forward until TLS is up,
  // so stalling is measured from the connection on.
  Clock::time_point last_data = started;
  std::uint64_t received = 0;
  // The current window of the least-rate check, from the connection on.
  bool connected = false;
  Clock::time_point window_start;
  std::uint64_t window_received = 0;
  long status = 0;
  bool status_checked = false;
  Stop stop = Stop::NONE;
  std::exception_ptr sink_error;
};

bool success_status(long status) { return status >= 200 && status <= 299; }

size_t on_header(char*, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->last_data = Clock::now();
  return size * count;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  t.last_data = Clock::now();
  // The status is read once, on the first body chunk and before on_body sees it, so the body of an
  // error status never reaches the sink. Returning 0 makes libcurl abort the transfer.
  if (!t.status_checked) {
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.status);
    if (!success_status(t.status)) {
      t.stop = Transfer::Stop::STATUS;
      return 0;
    }
    t.status_checked = true;
  }
  // Written as a subtraction because `received` never exceeds `max_bytes`, so this cannot wrap.
  // With a cap of 1000 and 900 received, a chunk of 100 passes and reaches exactly 1000, while a
  // chunk of 150 stops the transfer as TOO_BIG.
  if (length > t.limits->max_bytes - t.received) {
    t.stop = Transfer::Stop::TOO_BIG;
    return 0;
  }
  t.received += length;
  try {
    (*t.on_body)(std::string_view(data, length));
  } catch (...) {
    // No exception may cross libcurl's C frames, so it is kept here and rethrown by https_get
    // after curl_easy_perform returns.
    t.sink_error = std::current_exception();
    t.stop = Transfer::Stop::SINK;
    return 0;
  }
  return length;
}

// Returning nonzero aborts the transfer. The checks run in this order: the overall deadline, which
// also covers connecting; then nothing more until TLS is up; then the stall check; then the
// least-rate check.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  const Clock::time_point now = Clock::now();
  const Limits& limits = *t.limits;
  if (limits.total_timeout.count() > 0 && now - t.started > limits.total_timeout) {
    t.stop = Transfer::Stop::DEADLINE;
    return 1;
  }
  curl_off_t connected = 0;
  // This reads 0 until the TLS handshake has finished.
  curl_easy_getinfo(t.curl, CURLINFO_APPCONNECT_TIME_T, &connected);
  // While TCP and TLS are being set up, the connect time-out governs.
  if (connected == 0) {
    t.last_data = now;
    return 0;
  }
  if (now - t.last_data > limits.stall_timeout) {
    t.stop = Transfer::Stop::STALLED;
    return 1;
  }
  // The first window opens at the first callback after connecting.
  if (!t.connected) {
    t.connected = true;
    t.window_start = now;
    t.window_received = t.received;
  }
  // Per window, the bytes received since window_start are compared with the floor. With the image
  // defaults, fewer than 245760 bytes in 60 s stops the transfer as TOO_SLOW. Otherwise a new
  // window starts now.
  if (limits.min_window_bytes > 0 && now - t.window_start >= limits.rate_window) {
    if (t.received - t.window_received < limits.min_window_bytes) {
      t.stop = Transfer::Stop::TOO_SLOW;
      return 1;
    }
    t.window_start = now;
    t.window_received = t.received;
  }
  return 0;
}

// For example, 15000 ms gives "15 s", and 1500 ms gives "1500 ms".
std::string seconds_text(std::chrono::milliseconds ms) {
  const auto count = ms.count();
  if (count % 1000 == 0) return std::to_string(count / 1000) + " s";
  return std::to_string(count) + " ms";
}

// Any option the linked libcurl refuses becomes an exception instead of being silently ignored.
template <typename T>
void set(CURL* curl, CURLoption option, T value) {
  const CURLcode code = curl_easy_setopt(curl, option, value);
  if (code != CURLE_OK) {
    throw std::runtime_error(std::string("réglage de libcurl refusé : ") +
                             curl_easy_strerror(code));
  }
}

// The text of a failed write of `file`: a full disk is named as such.
std::string write_error(const std::filesystem::path& file, int err) {
  // Both "device full" (ENOSPC) and "quota exceeded" (EDQUOT) are reported as a full disk.
  if (err == ENOSPC || err == EDQUOT) {
    return "plus de place sur le disque pour enregistrer " + file.string();
  }
  return "écriture de " + file.string() + " : " + std::strerror(err);
}

}  // namespace

void https_get(const std::string& url, const Tls& tls, const Limits& limits,
               const std::function<void(std::string_view)>& on_body) {
  global_init();
  std::error_code ec;
  // With the error_code overload, a missing or unreadable path yields false instead of throwing,
  // so the message can name the CA file directly.
  if (!std::filesystem::is_regular_file(tls.ca_file, ec)) {
    throw std::runtime_error("le fichier des autorités de certification " + tls.ca_file.string() +
                             " manque : impossible de vérifier le serveur des mises à jour");
  }
  // From here on, the handle is cleaned up on every throw.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) throw std::runtime_error("libcurl ne démarre pas");
  Transfer t;
  t.curl = curl.get();
  t.limits = &limits;
  t.on_body = &on_body;
  // Zeroed so that an empty first byte means libcurl wrote no detail.
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  set(c, CURLOPT_URL, url.c_str());
  set(c, CURLOPT_ERRORBUFFER, error_text);
  set(c, CURLOPT_NOSIGNAL, 1L);
  set(c, CURLOPT_PROTOCOLS_STR, "https");
  set(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(c, CURLOPT_FOLLOWLOCATION, 1L);
  set(c, CURLOPT_MAXREDIRS, 10L);
  // Only the carried bundle: Debian's libcurl otherwise also trusts the
  // system's folder of certificates.
  set(c, CURLOPT_CAINFO, tls.ca_file.c_str());
  set(c, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(c, CURLOPT_SSL_VERIFYPEER, 1L);
  set(c, CURLOPT_SSL_VERIFYHOST, 2L);
  set(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  set(c, CURLOPT_BUFFERSIZE, 256L * 1024L);
  set(c, CURLOPT_USERAGENT, "Brisel/" BRISEL_VERSION);
  set(c, CURLOPT_HEADERFUNCTION, &on_header);
  set(c, CURLOPT_HEADERDATA, &t);
  set(c, CURLOPT_WRITEFUNCTION, &on_write);
  set(c, CURLOPT_WRITEDATA, &t);
  set(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  set(c, CURLOPT_XFERINFODATA, &t);
  set(c, CURLOPT_NOPROGRESS, 0L);

  const CURLcode code = curl_easy_perform(c);
  // The callbacks' reason is checked before libcurl's code, because an aborted callback only
  // yields a generic error that names no cause.
  switch (t.stop) {
    case Transfer::Stop::SINK:
      // This rethrows the sink's own exception, for example a failed write from https_download.
      std::rethrow_exception(t.sink_error);
    case Transfer::Stop::STALLED:
      throw std::runtime_error("délai dépassé : " + url + " n'envoie plus rien depuis " +
                               seconds_text(limits.stall_timeout));
    case Transfer::Stop::DEADLINE:
      throw std::runtime_error("délai dépassé : " + url + " n'a pas tout envoyé en " +
                               seconds_text(limits.total_timeout));
    case Transfer::Stop::TOO_SLOW:
      throw std::runtime_error("téléchargement trop lent : " + url + " envoie moins de " +
                               std::to_string(limits.min_window_bytes) + " octets en " +
                               seconds_text(limits.rate_window));
    case Transfer::Stop::TOO_BIG:
      throw std::runtime_error(url + " envoie plus de " + std::to_string(limits.max_bytes) +
                               " octets, la limite");
    case Transfer::Stop::STATUS:
      throw std::runtime_error(url + " répond par le statut HTTP " + std::to_string(t.status));
    case Transfer::Stop::NONE:
      break;
  }
  if (code != CURLE_OK) {
    const std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    // Reaching here means no callback stopped the transfer. So a time-out at this point comes from
    // libcurl itself, for example the connect time-out.
    if (code == CURLE_OPERATION_TIMEDOUT) {
      throw std::runtime_error("délai dépassé en joignant " + url + " : " + detail);
    }
    throw std::runtime_error("impossible de joindre " + url + " : " + detail);
  }
  // The status is checked again here because on_write never runs for an empty body, so an error
  // status with no body is caught only at this point.
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (!success_status(status)) {
    throw std::runtime_error(url + " répond par le statut HTTP " + std::to_string(status));
  }
}

void https_download(const std::string& url, const std::filesystem::path& file, const Tls& tls,
                    const Limits& limits) {
  UniqueFd out;
  auto open_file = [&] {
    // O_EXCL refuses a file that already exists, and O_NOFOLLOW refuses a link at that name. The
    // mode 0600 leaves the file readable only by its owner.
    out.reset(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out) {
      throw std::runtime_error("impossible de créer " + file.string() + " : " +
                               std::strerror(errno));
    }
  };
  https_get(url, tls, limits, [&](std::string_view chunk) {
    // The file is opened on the first chunk, which on_write only delivers after a success status.
    // So an error response never creates the file.
    if (!out) open_file();
    while (!chunk.empty()) {
      // write may store only part of the chunk. The loop writes the rest, and retries when
      // interrupted by a signal.
      const ssize_t put = ::write(out.get(), chunk.data(), chunk.size());
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) throw std::runtime_error(write_error(file, errno));
      chunk.remove_prefix(static_cast<size_t>(put));
    }
  });
  // An empty body still produces an empty file.
  if (!out) open_file();
  // release hands the descriptor to close so UniqueFd does not close it a second time. close can
  // still report a failed write, so its result is checked too.
  if (::close(out.release()) != 0) throw std::runtime_error(write_error(file, errno));
}

}  // namespace velkor::updater
