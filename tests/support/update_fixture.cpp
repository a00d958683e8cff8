// Fixtures of the update tests and benchmark.
#include "support/update_fixture.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "velkor/updater/file_tree.hpp"

// Handed to posix_spawnp so each child starts with this process's environment.
extern char** environ;

namespace velkor::test {
namespace fs = std::filesystem;

namespace {

// Starts `argv` with its standard output (and error, when `merge`) on a pipe.
pid_t spawn_with_pipe(const std::vector<std::string>& argv, int& read_end, bool merge) {
  // Both ends are close-on-exec, so the child keeps only the copies duplicated onto its output
  // (and error), and standard input reads from /dev/null.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (merge) posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int err = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (err != 0) {
    ::close(fds[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(err));
  }
  read_end = fds[0];
  return pid;
}

using ArchiveWriter = std::unique_ptr<archive, decltype(&archive_write_free)>;
using ArchiveEntry = std::unique_ptr<archive_entry, decltype(&archive_entry_free)>;

// A gzip-compressed archive of the format `set_format` chooses, open for
// writing on `file`. Throws std::runtime_error when it cannot be opened.
ArchiveWriter open_gzip_archive(const fs::path& file, int (*set_format)(archive*)) {
  // Fails here only when the file cannot be opened; the filter and format calls are not checked.
  ArchiveWriter out(archive_write_new(), &archive_write_free);
  archive_write_add_filter_gzip(out.get());
  set_format(out.get());
  if (archive_write_open_filename(out.get(), file.c_str()) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(out.get()));
  }
  return out;
}

ArchiveEntry new_entry() { return {archive_entry_new(), &archive_entry_free}; }

// Writes the header of `entry` into `a`. Throws std::runtime_error when
// libarchive refuses it.
void write_header(archive* a, const ArchiveEntry& entry) {
  if (archive_write_header(a, entry.get()) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(a));
  }
}

}  // namespace

// Removes the whole tree when the fixture goes out of scope.
TreeDir::~TreeDir() { velkor::updater::remove_tree(path()); }

// Error output is merged into the result, so a failing command's message appears in the thrown
// text.
std::string run_command(const std::vector<std::string>& argv) {
  int fd = -1;
  const pid_t pid = spawn_with_pipe(argv, fd, true);
  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried; 0 (end of file) or any other error ends the loop.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal counts as a failure as well as a non-zero exit.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line;
    for (const std::string& a : argv) line += a + " ";
    throw std::runtime_error(line + "failed:\n" + output);
  }
  return output;
}

// Builds two CAs and three server certificates: wrong-host is signed by the right CA but names
// another host, and stranger names the right host but is signed by the other CA. All keys are
// unencrypted P-256 and every certificate lasts two days.
Pki make_pki(const fs::path& dir) {
  fs::create_directories(dir);
  const auto p = [&](const char* name) { return (dir / name).string(); };
  auto make_ca = [&](const char* name, const char* subject) {
    run_command({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                 "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", subject,
                 "-keyout", p(name) + ".key", "-out", p(name) + ".pem"});
  };
  auto make_leaf = [&](const char* name, const char* ca, const char* names) {
    // The extension file gives the leaf its names, forbids it to act as a CA and limits it to
    // server authentication.
    const std::string ext = p(name) + ".ext";
    std::ofstream(ext) << "subjectAltName=" << names
                       << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    run_command({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt",
                 "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=brisel test server",
                 "-keyout", p(name) + ".key", "-out", p(name) + ".csr"});
    // Every leaf gets serial 2; each is signed by the CA named `ca`.
    run_command({"openssl", "x509", "-req", "-in", p(name) + ".csr", "-CA", p(ca) + ".pem",
                 "-CAkey", p(ca) + ".key", "-set_serial", "2", "-days", "2", "-extfile", ext,
                 "-out", p(name) + ".pem"});
  };
  make_ca("ca", "/CN=Brisel Test CA");
  make_ca("other-ca", "/CN=Somebody Else CA");
  make_leaf("server", "ca", "IP:127.0.0.1,DNS:localhost");
  make_leaf("wrong-host", "ca", "DNS:wrong.invalid");
  make_leaf("stranger", "other-ca", "IP:127.0.0.1,DNS:localhost");
  Pki pki;
  pki.ca = p("ca") + ".pem";
  pki.other_ca = p("other-ca") + ".pem";
  pki.server_cert = p("server") + ".pem";
  pki.server_key = p("server") + ".key";
  pki.wrong_host_cert = p("wrong-host") + ".pem";
  pki.wrong_host_key = p("wrong-host") + ".key";
  pki.stranger_cert = p("stranger") + ".pem";
  pki.stranger_key = p("stranger") + ".key";
  return pki;
}

HttpsServer::HttpsServer(const fs::path& cert, const fs::path& key, const fs::path& root)
    : HttpsServer(cert, key, root, 0) {}

// Port 0 is passed on as is; the script announces the port it listens on in a first line "PORT n".
HttpsServer::HttpsServer(const fs::path& cert, const fs::path& key, const fs::path& root, int port,
                         const fs::path& request_log) {
  int fd = -1;
  std::vector<std::string> argv{"python3", BRISEL_SOURCE_DIR "/tests/support/https_server.py",
                                "--cert",  cert.string(),
                                "--key",   key.string(),
                                "--root",  root.string(),
                                "--port",  std::to_string(port)};
  if (!request_log.empty()) {
    argv.push_back("--log");
    argv.push_back(request_log.string());
  }
  pid_ = spawn_with_pipe(argv, fd, false);
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Reads one byte at a time, so nothing past the first line is consumed; each poll waits at most
  // 200 ms, up to 20 s overall.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 200) <= 0) continue;
    char c;
    // End of file or an error stops early; the partial line then fails the check below.
    if (::read(fd, &c, 1) != 1) break;
    line += c;
  }
  ::close(fd);
  if (line.rfind("PORT ", 0) != 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("https_server.py did not start: " + line);
  }
  // Example: "PORT 8443\n" leaves "8443\n", which stoi reads as 8443.
  port_ = std::stoi(line.substr(5));
}

HttpsServer::~HttpsServer() {
  ::kill(pid_, SIGTERM);
  int status = 0;
  // Waits up to 10 s for a clean end, then kills.
  for (int i = 0; i < 200; ++i) {
    // Polls 200 times, 50 ms apart, before the hard kill.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
    ::usleep(50000);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
}

std::string HttpsServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/" + std::string(path);
}

// -W makes a key without a password and -f overwrites an old one; the public file's second line is
// the key itself, after its comment line.
SigningKey make_signing_key(const fs::path& dir, std::string_view name) {
  fs::create_directories(dir);
  const fs::path secret = dir / (std::string(name) + ".key");
  const fs::path pub = dir / (std::string(name) + ".pub");
  run_command({"minisign", "-G", "-W", "-f", "-p", pub.string(), "-s", secret.string()});
  std::istringstream lines(read_file(pub));
  std::string comment, key;
  std::getline(lines, comment);
  std::getline(lines, key);
  return {secret, key};
}

void write_facts_file(const fs::path& app, const BundleSpec& desc) {
  fs::create_directories(app / "Contents");
  std::ofstream(app / "Contents" / "Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n"
         "  <key>CFBundleExecutable</key>\n  <string>"
      << desc.executable << "</string>\n  <key>CFBundleIdentifier</key>\n  <string>"
      << desc.identifier << "</string>\n  <key>CFBundleShortVersionString</key>\n  <string>"
      << desc.version << "</string>\n</dict>\n</plist>\n";
}

// The bundle mixes kinds and modes on purpose of testing: an executable script (0755), a file of
// 0640, a relative symlink, and a folder left read-only (0555) only after its file is written into
// it.
void make_bundle(const fs::path& app, const BundleSpec& desc) {
  write_facts_file(app, desc);
  const fs::path macos = app / "Contents" / "MacOS";
  const fs::path resources = app / "Contents" / "Resources";
  fs::create_directories(macos);
  fs::create_directories(resources / "fixed");
  std::ofstream(macos / desc.executable) << "#!/bin/sh\necho " << desc.payload << "\n";
  fs::permissions(macos / desc.executable, fs::perms(0755));
  std::ofstream(resources / "notes.txt") << "notes of " << desc.payload << "\n";
  fs::permissions(resources / "notes.txt", fs::perms(0640));
  fs::create_symlink("notes.txt", resources / "current");
  std::ofstream(resources / "fixed" / "data") << desc.payload;
  fs::permissions(resources / "fixed", fs::perms(0555));
}

fs::path make_image(const fs::path& app, const SigningKey& key, std::string_view team,
                    const fs::path& out_dir, std::string_view name) {
  run_command({BRISEL_SOURCE_DIR "/tools/make-update-image", "--bundle", app.string(), "--key",
               key.secret.string(), "--team", std::string(team), "--out", out_dir.string(),
               "--name", std::string(name)});
  return out_dir / name;
}

// Entry names are relative to top's parent, so every name starts with top's own folder name.
void pack_tree(const fs::path& top, const fs::path& image, const std::vector<RawEntry>& extra) {
  const ArchiveWriter out = open_gzip_archive(image, archive_write_set_format_pax_restricted);
  archive* a = out.get();
  // A hard link is written as a regular entry carrying the target name with size 0 and no data.
  auto add = [&](const std::string& name, struct stat st, const std::string& data,
                 const std::string& link) {
    const ArchiveEntry entry = new_entry();
    archive_entry_copy_stat(entry.get(), &st);
    archive_entry_set_pathname(entry.get(), name.c_str());
    if (S_ISLNK(st.st_mode)) archive_entry_set_symlink(entry.get(), link.c_str());
    if (!link.empty() && S_ISREG(st.st_mode)) {
      archive_entry_set_hardlink(entry.get(), link.c_str());
      archive_entry_set_size(entry.get(), 0);
    }
    write_header(a, entry);
    if (S_ISREG(st.st_mode) && link.empty() && !data.empty()) {
      archive_write_data(a, data.data(), data.size());
    }
  };
  // Declares the full `size` but maps only the first data.size() bytes as data; the rest of the
  // file is a hole.
  auto add_sparse = [&](const RawEntry& raw) {
    const ArchiveEntry entry = new_entry();
    archive_entry_set_pathname(entry.get(), raw.name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(raw.size));
    archive_entry_sparse_add_entry(entry.get(), 0, static_cast<la_int64_t>(raw.data.size()));
    write_header(a, entry);
    archive_write_data(a, raw.data.data(), raw.data.size());
  };
  std::vector<fs::path> paths{top};
  // Sorting all but the first path keeps top first and each folder before its contents, in a
  // stable order.
  for (const auto& e : fs::recursive_directory_iterator(top)) paths.push_back(e.path());
  std::sort(paths.begin() + 1, paths.end());
  for (const fs::path& path : paths) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    const std::string name = path.lexically_relative(top.parent_path()).generic_string();
    std::string data, link;
    if (S_ISREG(st.st_mode)) data = read_file(path);
    if (S_ISLNK(st.st_mode)) link = fs::read_symlink(path).string();
    add(name, st, data, link);
  }
  for (const RawEntry& raw : extra) {
    struct stat st {};
    // A fixed modification time keeps the extra entries the same from run to run.
    st.st_mtime = 1700000000;
    st.st_size = static_cast<off_t>(raw.data.size());
    switch (raw.kind) {
      case RawEntry::FILE:
        st.st_mode = S_IFREG | 0644;
        add(raw.name, st, raw.data, "");
        break;
      case RawEntry::DIR:
        st.st_mode = S_IFDIR | 0755;
        st.st_size = 0;
        add(raw.name, st, "", "");
        break;
      case RawEntry::LINK:
        st.st_mode = S_IFLNK | 0777;
        st.st_size = 0;
        add(raw.name, st, "", raw.data);
        break;
      case RawEntry::HARDLINK:
        st.st_mode = S_IFREG | 0644;
        st.st_size = 0;
        add(raw.name, st, "", raw.data);
        break;
      case RawEntry::SPARSE:
        add_sparse(raw);
        break;
      case RawEntry::DEVICE:
        st.st_mode = S_IFCHR | 0644;
        st.st_size = 0;
        // A character device entry with device number 1:3 and no data.
        st.st_rdev = makedev(1, 3);
        add(raw.name, st, "", "");
        break;
    }
  }
  // Closing writes the end blocks and the gzip trailer; a failure here leaves the image incomplete
  // and throws.
  if (archive_write_close(a) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
}

namespace {

// One ustar header block with its checksum.
std::string tar_header(const std::string& name, char type, std::uint64_t size) {
  // Fields at the ustar offsets: name 0, mode 100, uid 108, gid 116, size 124 (11 octal digits),
  // modification time 136, checksum 148, type 156, magic 257.
  std::string block(512, '\0');
  auto put = [&](size_t at, const std::string& text) { block.replace(at, text.size(), text); };
  char octal[16];
  put(0, name.substr(0, 100));
  put(100, "0000755");
  put(108, "0000000");
  put(116, "0000000");
  std::snprintf(octal, sizeof octal, "%011llo", static_cast<unsigned long long>(size));
  put(124, octal);
  put(136, "14712345670");
  block[156] = type;
  // The magic "ustar" with its NUL, then the version "00".
  put(257, std::string("ustar", 6) + "00");
  // The checksum is summed with its own field set to spaces, then stored as six octal digits, a
  // NUL and a space.
  put(148, std::string(8, ' '));
  unsigned sum = 0;
  for (const char c : block) sum += static_cast<unsigned char>(c);
  std::snprintf(octal, sizeof octal, "%06o", sum);
  put(148, std::string(octal, 6) + std::string(1, '\0') + " ");
  return block;
}

// One pax record, "<length> <key>=<value>\n", its length counting itself.
std::string pax_record(const std::string& key, const std::string& value) {
  const std::string body = " " + key + "=" + value + "\n";
  size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) {
    length = std::to_string(length).size() + body.size();
  }
  return std::to_string(length) + body;
}

}  // namespace

// A gzip tar whose only entry is the folder `folder`, given `size` bytes of zero data through a
// pax size record that overrides the folder header's size of 0. `marks` pairs the compressed
// length after each feed with the archive length fed so far.
FolderBomb folder_bomb(const std::string& folder, std::uint64_t size) {
  FolderBomb bomb;
  z_stream zs{};
  // Window bits 15 + 16: a gzip wrapper.
  if (deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("zlib ne démarre pas");
  }
  std::uint64_t fed = 0;
  // Compresses `bytes` and flushes: the image so far inflates to exactly
  // the archive so far.
  auto feed = [&](const std::string& bytes, int flush) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    char out[1 << 16];
    // Deflates until a call leaves output room unused, which means zlib has emitted everything for
    // this flush.
    do {
      zs.next_out = reinterpret_cast<Bytef*>(out);
      zs.avail_out = sizeof out;
      deflate(&zs, flush);
      bomb.image.append(out, sizeof out - zs.avail_out);
    } while (zs.avail_out == 0);
    fed += bytes.size();
    bomb.marks.emplace_back(bomb.image.size(), fed);
  };
  const std::string pax = pax_record("size", std::to_string(size));
  // The pax data is padded to a whole block: a 20-byte record gets 511 − (531 % 512) = 492 zeros,
  // making 512.
  feed(tar_header("PaxHeader/bomb", 'x', pax.size()) + pax +
           std::string(511 - (pax.size() + 511) % 512, '\0') + tar_header(folder, '5', 0),
       Z_SYNC_FLUSH);
  const std::string zeros(1 << 20, '\0');
  // Zeros go in chunks of up to 1 MiB, each sync-flushed, so there is a mark roughly every MiB of
  // inflated data.
  for (std::uint64_t left = size; left > 0;) {
    const std::uint64_t n = std::min<std::uint64_t>(left, zeros.size());
    feed(zeros.substr(0, n), Z_SYNC_FLUSH);
    left -= n;
  }
  // Pads the data to a whole block, adds the two zero blocks that end a tar, and Z_FINISH writes
  // the gzip trailer.
  feed(std::string(511 - (size + 511) % 512, '\0') + std::string(1024, '\0'), Z_FINISH);
  deflateEnd(&zs);
  return bomb;
}

// Returns the inflated length at the first mark whose compressed length reaches `compressed`;
// example marks (100, 1536) and (1200, 1050112): 500 gives 1050112, and anything past the last
// mark gives its length; no marks give 0.
std::uint64_t FolderBomb::inflated_at_most(std::uint64_t compressed) const {
  for (const auto& [out, in] : marks) {
    if (out >= compressed) return in;
  }
  return marks.empty() ? 0 : marks.back().second;
}

void gzip_file(const fs::path& from, const fs::path& to) {
  // The raw format with the gzip filter makes a plain gzip stream of the file's bytes, with no
  // archive headers.
  const ArchiveWriter out = open_gzip_archive(to, archive_write_set_format_raw);
  archive* a = out.get();
  const std::string data = read_file(from);
  const ArchiveEntry entry = new_entry();
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
  write_header(a, entry);
  archive_write_data(a, data.data(), data.size());
  if (archive_write_close(a) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
}

// The old signature is removed first; the trusted comment goes under the signature, the untrusted
// one only beside it, and both files end up 0644.
void sign_list(const fs::path& app, const SigningKey& key, const std::string& trusted_comment,
               const std::string& untrusted_comment) {
  const fs::path list = app / "Contents/_CodeSignature/CodeResources";
  const fs::path signature = app / "Contents/_CodeSignature/CodeResources.minisig";
  fs::remove(signature);
  run_command({"minisign", "-S", "-s", key.secret.string(), "-m", list.string(), "-x",
               signature.string(), "-c", untrusted_comment, "-t", trusted_comment});
  fs::permissions(list, fs::perms(0644));
  fs::permissions(signature, fs::perms(0644));
}

// Maps each path, relative to root's parent, to its mode number followed by the file's content or
// the link's target; a root that does not exist gives an empty map.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> found;
  // symlink_status, so a root that is a dangling symlink still counts as existing.
  if (!fs::exists(fs::symlink_status(root))) return found;
  std::vector<fs::path> paths{root};
  // The iterator does not follow symlinked folders, so links appear as themselves.
  for (const auto& e : fs::recursive_directory_iterator(root)) paths.push_back(e.path());
  for (const fs::path& path : paths) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    std::string what = std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) what += " file " + read_file(path);
    if (S_ISLNK(st.st_mode)) what += " link " + fs::read_symlink(path).string();
    found[path.lexically_relative(root.parent_path()).generic_string()] = what;
  }
  return found;
}

}  // namespace velkor::test
