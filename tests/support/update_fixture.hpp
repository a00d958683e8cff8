// Fixtures of the update tests and benchmark: commands run to completion, a
// throw-away PKI made with `openssl`, a local HTTPS server (https_server.py),
// minisign keys, small application bundles, update images made by the
// release tool or packed by hand (for broken ones), and tree snapshots.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/text_file.hpp"

namespace velkor::test {

// A TempDir that also goes when it holds read-only folders (as bundles do).
class TreeDir : public TempDir {
 public:
  using TempDir::TempDir;
  ~TreeDir();
};

// Runs `argv` (looked up on PATH) and returns its standard output. Throws
// std::runtime_error with the output when it exits with another status than 0.
std::string run_command(const std::vector<std::string>& argv);

// A test CA, a server certificate it signs for 127.0.0.1 and localhost, one
// it signs for another host name, and a second CA (trusted nowhere in the
// app) with a certificate for 127.0.0.1.
struct Pki {
  std::filesystem::path ca;
  std::filesystem::path server_cert, server_key;
  std::filesystem::path wrong_host_cert, wrong_host_key;
  std::filesystem::path other_ca;
  std::filesystem::path stranger_cert, stranger_key;
};
Pki make_pki(const std::filesystem::path& dir);

// tests/support/https_server.py serving `root` on 127.0.0.1; stopped (SIGTERM,
// then waited for) when the object goes.
class HttpsServer {
 public:
  HttpsServer(const std::filesystem::path& cert, const std::filesystem::path& key,
              const std::filesystem::path& root);
  // The same at a fixed `port` (0: a free one); with `request_log`, each
  // request's path is appended to that file as a line.
  HttpsServer(const std::filesystem::path& cert, const std::filesystem::path& key,
              const std::filesystem::path& root, int port,
              const std::filesystem::path& request_log = {});
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:<port>/" followed by `path`.
  std::string url(std::string_view path) const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// A minisign key pair without a password: the secret key file and the public
// key's base64 line.
struct SigningKey {
  std::filesystem::path secret;
  std::string public_key;
};
SigningKey make_signing_key(const std::filesystem::path& dir, std::string_view name);

struct BundleSpec {
  std::string version = "1.0.0";
  std::string identifier = "app.test.Brisel";
  std::string executable = "brisel";
  std::string payload = "one";  // written into the executable and a resource
};

// Writes a small bundle at `app`: Contents/Info.plist, the executable script
// Contents/MacOS/<executable> (0755), Contents/Resources/notes.txt (0640), a
// link Contents/Resources/current -> notes.txt, and a read-only folder
// Contents/Resources/fixed (0555) holding one file.
void make_bundle(const std::filesystem::path& app, const BundleSpec& desc);

// Writes `app`'s facts file, Contents/Info.plist, with these values.
void write_facts_file(const std::filesystem::path& app, const BundleSpec& desc);

// Runs tools/make-update-image and returns the image's path.
std::filesystem::path make_image(const std::filesystem::path& app, const SigningKey& key,
                                 std::string_view team, const std::filesystem::path& out_dir,
                                 std::string_view name);

// One hand-made archive entry.
struct RawEntry {
  enum Kind { FILE, DIR, LINK, HARDLINK, DEVICE, SPARSE } kind;
  std::string name;
  std::string data;  // the content, or the link's target
  // SPARSE: the file's size; `data` is its only data, at offset 0.
  std::uint64_t size = 0;
};

// Packs the folder `top` (named by its own name in the archive) and then the
// `extra` entries into the gzip-compressed tar archive `image`.
void pack_tree(const std::filesystem::path& top, const std::filesystem::path& image,
               const std::vector<RawEntry>& extra = {});

// A gzip-compressed tar archive whose one entry, the folder `folder`, is
// given `size` bytes of data (zeros) by its pax header: about a thousandth
// of `size` once compressed. The compression is flushed after every MiB of
// archive: `marks` pairs the image's length at each flush with the archive
// bytes that length inflates to.
struct FolderBomb {
  std::string image;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> marks;
  // The most archive bytes that the first `compressed` bytes of `image`
  // inflate to.
  std::uint64_t inflated_at_most(std::uint64_t compressed) const;
};
FolderBomb folder_bomb(const std::string& folder, std::uint64_t size);

// Writes `from` gzip-compressed into `to`.
void gzip_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Signs `app`'s Contents/_CodeSignature/CodeResources again as
// tools/make-update-image does, with these comments.
void sign_list(const std::filesystem::path& app, const SigningKey& key,
               const std::string& trusted_comment, const std::string& untrusted_comment);

// Every path under `root` with its type, mode and content or link target.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

}  // namespace velkor::test
