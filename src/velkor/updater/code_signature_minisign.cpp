// Code signatures checked with libsodium: minisign's format (Ed25519 over the
// file, or over its BLAKE2b-512 hash for prehashed signatures, plus a second
// signature over the first one and the trusted comment), and SHA-256 of
// every file of the bundle against the signed list.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <stdexcept>
#include <vector>

#include "velkor/desktop/bundle.hpp"
#include "velkor/json_depth.hpp"
#include "velkor/unique_fd.hpp"
#include "velkor/updater/code_signature.hpp"
#include "velkor/updater/file_tree.hpp"

namespace velkor::updater {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using Bytes = std::vector<unsigned char>;

// Every check below throws this type. It derives from std::runtime_error, so verify_signature's
// catch of std::exception rewraps it with the bundle's name like any other failure.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Length of the key id that follows the two algorithm bytes in both a minisign key and a
// signature. A key is then 2 + 8 + 32 = 42 bytes and a signature 2 + 8 + 64 = 74.
constexpr size_t KEY_ID_BYTES = 8;
// Caps each signature file at 16 MiB, checked before the read buffer is allocated.
constexpr std::uint64_t MAX_LIST_BYTES = 16 * 1024 * 1024;

// Starts libsodium at most once per process. If sodium_init fails, the exception leaves the
// once_flag unset, so the next call tries again.
void sodium_start() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium ne démarre pas");
  });
}

Bytes from_base64(std::string_view text, const std::string& what) {
  // Decoded bytes are never longer than the text, so its length bounds the buffer, which is then
  // trimmed to the decoded length.
  Bytes out(text.size());
  size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw Refused(what + " n'est pas du base64");
  }
  out.resize(length);
  return out;
}

std::string read_small_file(const fs::path& path) {
  // O_NOFOLLOW makes a symbolic link at the path fail to open. Running fstat on the opened
  // descriptor ties the type and size checks to the very file that is read.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw Refused(path.filename().string() + " manque ou n'est pas un fichier");
  }
  if (static_cast<std::uint64_t>(st.st_size) > MAX_LIST_BYTES) {
    throw Refused(path.filename().string() + " est trop grand");
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  // Reads exactly st_size bytes and retries reads interrupted by signals; an end of file before
  // that is refused rather than returning a shorter text.
  while (done < text.size()) {
    const ssize_t got = ::read(fd.get(), text.data() + done, text.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw Refused(path.filename().string() + " illisible");
    done += static_cast<size_t>(got);
  }
  return text;
}

struct Requirement {
  std::string identifier;
  std::string team;
};

Requirement parse_requirement(std::string_view text) {
  // regex_match must cover the whole text, and each quoted part is one or more characters without
  // a double quote; identifier "a.b" … = "T1" gives {"a.b", "T1"}.
  static const std::regex FORM(
      R"re(identifier "([^"]+)" and anchor apple generic and certificate leaf\[subject\.OU\] = "([^"]+)")re");
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_match(text.begin(), text.end(), match, FORM)) {
    throw std::runtime_error("exigence de signature mal formée : " + std::string(text));
  }
  return {match[1].str(), match[2].str()};
}

// The four lines of a minisign signature file, in the one form accepted:
// each ends with "\n", nothing follows the fourth, both base64 lines are
// written as base64 writes them. The file lands in the installed app, so
// none of its bytes may be left unchecked.
struct SignatureLines {
  std::string untrusted;  // after "untrusted comment: "
  std::string signature;  // base64
  std::string trusted;    // after "trusted comment: "
  std::string global;     // base64
};

SignatureLines signature_lines(const std::string& text) {
  static const std::string UNTRUSTED = "untrusted comment: ";
  static const std::string TRUSTED = "trusted comment: ";
  std::vector<std::string> lines;
  size_t start = 0;
  // Splits on "\n" into at most four lines. A last line without a newline is not taken, so it
  // leaves fewer than four lines or start short of the end.
  while (start < text.size() && lines.size() < 4) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // start must reach text.size(), so any byte after the fourth newline is refused. rfind(prefix,
  // 0) == 0 tests that a line begins with the prefix.
  if (lines.size() != 4 || start != text.size() || lines[0].rfind(UNTRUSTED, 0) != 0 ||
      lines[2].rfind(TRUSTED, 0) != 0) {
    throw Refused("la signature n'est pas au format minisign");
  }
  // Bytes below 0x20, tab and carriage return among them, and DEL are refused in every line; bytes
  // from 0x80 up pass.
  for (const std::string& line : lines) {
    for (const char c : line) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
        throw Refused("la signature contient des caractères de contrôle");
      }
    }
  }
  return {lines[0].substr(UNTRUSTED.size()), lines[1], lines[2].substr(TRUSTED.size()), lines[3]};
}

// Decodes a base64 line that must be written exactly as base64 writes it.
Bytes canonical_base64(const std::string& text, const std::string& what) {
  Bytes bytes = from_base64(text, what);
  // sodium_base64_encoded_len counts the terminating NUL, so the result is cut at strlen. A
  // 74-byte signature encodes to 100 characters in a 101-byte buffer.
  std::string again(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(again.data(), again.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  again.resize(std::strlen(again.c_str()));
  // Comparing the re-encoded text refuses any other spelling of the same bytes, so every character
  // of the line is fixed by the decoded value.
  if (again != text) throw Refused(what + " n'est pas écrite en base64 ordinaire");
  return bytes;
}

// Checks the minisign signature `lines` of `message`; the trusted comment is
// then known to be the signer's.
void check_minisign(const std::string& message, const SignatureLines& lines,
                    std::string_view public_key) {
  // With an empty key, every bundle is refused before anything is decoded.
  if (public_key.empty()) {
    throw Refused("cette version de Brisel n'a pas de clé publique de signature");
  }
  const Bytes key = from_base64(public_key, "la clé publique");
  if (key.size() != 2 + KEY_ID_BYTES + crypto_sign_PUBLICKEYBYTES || key[0] != 'E' ||
      key[1] != 'd') {
    throw Refused("la clé publique n'est pas une clé minisign Ed25519");
  }
  const Bytes sig = canonical_base64(lines.signature, "la signature");
  // 'Ed' marks a signature over the file itself and 'ED' one over its BLAKE2b-512 hash; the key
  // must read 'Ed'.
  if (sig.size() != 2 + KEY_ID_BYTES + crypto_sign_BYTES || sig[0] != 'E' ||
      (sig[1] != 'd' && sig[1] != 'D')) {
    throw Refused("la signature n'est pas une signature minisign Ed25519");
  }
  // Bytes 2 to 9 of the signature, its key id, must equal those of the key, so another signer is
  // reported before any Ed25519 work.
  if (!std::equal(sig.begin() + 2, sig.begin() + 2 + KEY_ID_BYTES, key.begin() + 2)) {
    throw Refused("signée par une autre clé");
  }
  const unsigned char* pk = key.data() + 2 + KEY_ID_BYTES;
  const unsigned char* sig_bytes = sig.data() + 2 + KEY_ID_BYTES;
  int good;
  if (sig[1] == 'D') {
    // An unkeyed crypto_generichash with crypto_generichash_BYTES_MAX output is the 64-byte
    // BLAKE2b hash that the prehashed form signs.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), nullptr, 0);
    good = crypto_sign_verify_detached(sig_bytes, hash, sizeof hash, pk);
  } else {
    good = crypto_sign_verify_detached(
        sig_bytes, reinterpret_cast<const unsigned char*>(message.data()), message.size(), pk);
  }
  if (good != 0) throw Refused("signature fausse : la liste des fichiers a changé");
  // The global signature covers the 64 signature bytes followed by the trusted comment, so
  // swapping either the comment or the first signature fails here.
  const Bytes global = canonical_base64(lines.global, "la signature du commentaire");
  Bytes signed_comment(sig_bytes, sig_bytes + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), lines.trusted.begin(), lines.trusted.end());
  if (global.size() != crypto_sign_BYTES ||
      crypto_sign_verify_detached(global.data(), signed_comment.data(), signed_comment.size(),
                                  pk) != 0) {
    throw Refused("commentaire de confiance falsifié");
  }
}

// Splits the trusted comment on single spaces into key=value words; "identifier=a team=b
// version=1.2" gives three fields. Words without "=", including the empty words of doubled spaces,
// are skipped. A value keeps any later "=". A key seen twice is refused, so no repeated field can
// stand in for an earlier one.
std::map<std::string, std::string> comment_fields(const std::string& comment) {
  std::map<std::string, std::string> fields;
  size_t start = 0;
  while (start < comment.size()) {
    size_t end = comment.find(' ', start);
    if (end == std::string::npos) end = comment.size();
    const std::string word = comment.substr(start, end - start);
    const size_t eq = word.find('=');
    if (eq != std::string::npos &&
        !fields.emplace(word.substr(0, eq), word.substr(eq + 1)).second) {
      throw Refused("commentaire de confiance ambigu : " + comment);
    }
    start = end + 1;
  }
  return fields;
}

// Keeps the permission, set-id and sticky bits as four octal digits: a folder with st_mode 040755
// becomes "0755", the form the list stores.
std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Size is compared again on the descriptor actually read, after check_shape compared it on the
// walk's fstatat.
std::string sha256_of(const fs::path& path, std::uint64_t size) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw Refused(path.string() + " illisible");
  }
  if (static_cast<std::uint64_t>(st.st_size) != size) throw Refused(path.string() + " a changé");
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> buffer(1 << 18);
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw Refused(path.string() + " illisible");
    if (got == 0) break;
    crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(got));
  }
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, hash);
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  // sodium_bin2hex writes lowercase hex, so a listed sha256 written in uppercase never matches in
  // check_files.
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  return hex;
}

// The mode of a listed entry: four octal digits, nothing writable by group
// or world, no set-id or sticky bit. Anything else is refused even when
// signed, since it would install as it is.
bool safe_mode_text(const std::string& text) {
  // Example: "0644" parses to 420 and passes. "0775" keeps the group write bit 0020, outside 0755,
  // and is refused. "07755" is refused for its length.
  if (text.size() != 4) return false;
  unsigned mode = 0;
  for (const char c : text) {
    if (c < '0' || c > '7') return false;
    mode = mode * 8 + static_cast<unsigned>(c - '0');
  }
  return (mode & ~0755u) == 0;
}

// Checks the form of every entry of the list.
void check_list(const json& files) {
  // Checks every member each entry needs, with its type, so that check_shape can then read type,
  // mode, size, sha256 and target directly.
  for (const auto& [name, want] : files.items()) {
    if (!want.is_object() || !want.contains("type") || !want["type"].is_string()) {
      throw Refused("entrée mal formée dans CodeResources : " + name);
    }
    const std::string type = want["type"];
    const bool file = type == "file", dir = type == "dir", link = type == "link";
    if (!file && !dir && !link) throw Refused("entrée mal formée dans CodeResources : " + name);
    if ((file || dir) &&
        (!want.contains("mode") || !want["mode"].is_string() || !safe_mode_text(want["mode"]))) {
      throw Refused("mode interdit ou absent dans CodeResources : " + name);
    }
    // is_number_unsigned refuses negative and fractional sizes.
    if (file && (!want.contains("size") || !want["size"].is_number_unsigned() ||
                 !want.contains("sha256") || !want["sha256"].is_string())) {
      throw Refused("entrée mal formée dans CodeResources : " + name);
    }
    if (link && (!want.contains("target") || !want["target"].is_string())) {
      throw Refused("entrée mal formée dans CodeResources : " + name);
    }
  }
  const auto root = files.find(".");
  // value("type", "") yields "" when "." has no type, so a missing root entry or one that is not a
  // folder is refused.
  if (root == files.end() || root->value("type", "") != "dir") {
    throw Refused("CodeResources ne signe pas le dossier du paquet lui-même");
  }
}

// Walks the bundle once, each folder opened relative to its parent, and
// checks the shape of every entry against the list (type, mode, size, link
// text) before any file is read: an entry that is not listed is refused
// before its folder is entered, so neither extra entries nor extra depth
// cost anything. Returns the regular files to hash, with their sizes.
struct ToHash {
  std::string relative;
  std::uint64_t size;
  std::string sha256;
};

void check_shape(const fs::path& app, const fs::path& root, const json& files,
                 std::vector<ToHash>& to_hash) {
  struct stat st {};
  if (::lstat(app.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw Refused(app.filename().string() + " manque");
  }
  // check_list has already ensured that "." exists with a mode, and the bundle folder's own mode
  // must equal it.
  if (files["."]["mode"] != mode_text(st.st_mode)) throw Refused("dossier modifié : .");
  // Collects every listed name found on disk. "." is counted up front because the walk starts
  // inside it.
  std::set<std::string> seen{"."};
  struct Folder {
    UniqueFd fd;
    std::string relative;  // "" for the bundle itself
  };
  // Folders are taken from the back, so the walk is depth first. A failed openat is stored as an
  // empty descriptor and refused only when that folder is taken.
  std::vector<Folder> pending;
  pending.push_back(
      {UniqueFd(::open(app.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)), ""});
  while (!pending.empty()) {
    Folder folder = std::move(pending.back());
    pending.pop_back();
    if (!folder.fd) throw Refused((folder.relative.empty() ? "." : folder.relative) + " illisible");
    // fdopendir takes ownership of its descriptor and closedir closes it, so it gets a duplicate.
    // folder.fd stays open for fstatat and openat below.
    const int dup = ::fcntl(folder.fd.get(), F_DUPFD_CLOEXEC, 0);
    DIR* dir = dup >= 0 ? ::fdopendir(dup) : nullptr;
    if (dir == nullptr) {
      if (dup >= 0) ::close(dup);
      throw Refused((folder.relative.empty() ? "." : folder.relative) + " illisible");
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
      const std::string relative = folder.relative.empty() ? name : folder.relative + "/" + name;
      // The two signature files are checked by read_signature_file, not by the list. If the list
      // named them, they would never enter seen and the final pass would refuse them as missing.
      if (relative == CODE_RESOURCES || relative == CODE_RESOURCES_SIGNATURE) continue;
      const auto found = files.find(relative);
      if (found == files.end()) throw Refused("fichier en trop : " + relative);
      seen.insert(relative);
      const json& want = *found;
      const std::string type = want["type"];
      struct stat entry {};
      if (::fstatat(folder.fd.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        throw Refused(relative + " illisible");
      }
      if (S_ISLNK(entry.st_mode)) {
        // Holds PATH_MAX + 1 bytes. A result that fills the buffer may be truncated, so it is
        // refused.
        std::string target(static_cast<size_t>(PATH_MAX) + 1, '\0');
        const ssize_t length =
            ::readlinkat(folder.fd.get(), name.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<size_t>(length) >= target.size()) {
          throw Refused("lien illisible : " + relative);
        }
        target.resize(static_cast<size_t>(length));
        if (type != "link" || want["target"] != target) throw Refused("lien modifié : " + relative);
        // Both tests must pass. The second resolves the link's path and requires it to start with
        // the canonical root plus "/". With root /opt/X.app, /opt/X.app/Contents/lib passes, while
        // /opt/X.app itself and /opt/X.appx/lib fail.
        if (!stays_inside(fs::path(relative).parent_path(), target) ||
            fs::weakly_canonical(app / relative).string().rfind(root.string() + "/", 0) != 0) {
          throw Refused("lien qui sort du paquet : " + relative);
        }
      } else if (S_ISDIR(entry.st_mode)) {
        if (type != "dir" || want["mode"] != mode_text(entry.st_mode)) {
          throw Refused("dossier modifié : " + relative);
        }
        // The subfolder is opened through the parent's open descriptor with O_NOFOLLOW, not by a
        // path from the bundle's root.
        pending.push_back({UniqueFd(::openat(folder.fd.get(), name.c_str(),
                                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
                           relative});
      } else if (S_ISREG(entry.st_mode)) {
        if (type != "file" || want["mode"] != mode_text(entry.st_mode)) {
          throw Refused("fichier modifié : " + relative);
        }
        const std::uint64_t size = want["size"];
        if (static_cast<std::uint64_t>(entry.st_size) != size) {
          throw Refused("fichier modifié : " + relative + " (" + std::to_string(entry.st_size) +
                        " octets au lieu de " + std::to_string(size) + ")");
        }
        // This pass checks only shape and size; hashing waits in check_files until the whole walk
        // has passed.
        to_hash.push_back({relative, size, want["sha256"]});
      } else {
        // FIFOs, sockets and device files are refused even when listed.
        throw Refused("fichier spécial : " + relative);
      }
    }
  }
  // seen holds only listed names, so equal sizes mean nothing is missing. Otherwise the list is
  // scanned to name the first missing entry.
  if (seen.size() != files.size()) {
    for (const auto& [name, value] : files.items()) {
      if (!seen.count(name)) throw Refused("fichier manquant : " + name);
    }
  }
}

void check_files(const fs::path& app, const json& list) {
  // The list must be an object whose one member, "files", is itself an object.
  if (!list.is_object() || list.size() != 1 || !list.contains("files") ||
      !list["files"].is_object()) {
    throw Refused("CodeResources n'est pas une liste de fichiers");
  }
  const json& files = list["files"];
  check_list(files);
  // The canonical root, with links in the bundle's own path resolved, is the prefix against which
  // check_shape compares resolved link paths.
  const fs::path root = fs::canonical(app);
  std::vector<ToHash> to_hash;
  check_shape(app, root, files, to_hash);
  for (const ToHash& file : to_hash) {
    if (sha256_of(app / file.relative, file.size) != file.sha256) {
      throw Refused("fichier modifié : " + file.relative);
    }
  }
}

// Reads one of the two signature files, which must be a regular file of
// mode 0644: both land in the installed app as they are.
std::string read_signature_file(const fs::path& app, std::string_view relative) {
  const fs::path path = app / relative;
  struct stat st {};
  // A regular file with another mode is refused here, naming its mode. A missing file, a link or a
  // folder passes on to read_small_file, which refuses it.
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0644) {
    throw Refused(path.filename().string() + " a le mode " + mode_text(st.st_mode) +
                  " au lieu de 0644");
  }
  return read_small_file(path);
}

void verify(const fs::path& app, std::string_view requirement, std::string_view public_key) {
  sodium_start();
  // The requirement is parsed first, so a malformed one fails before the bundle is touched.
  const Requirement wanted = parse_requirement(requirement);
  struct stat st {};
  if (::lstat(app.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw Refused(app.filename().string() + " manque");
  }
  const std::string list_text = read_signature_file(app, CODE_RESOURCES);
  const SignatureLines lines = signature_lines(read_signature_file(app, CODE_RESOURCES_SIGNATURE));
  // The signature is checked on the raw list bytes, so the JSON parser only ever sees signed text.
  check_minisign(list_text, lines, public_key);
  const std::map<std::string, std::string> fields = comment_fields(lines.trusted);
  const auto identifier = fields.find("identifier");
  if (identifier == fields.end() || identifier->second != wanted.identifier) {
    throw Refused("signée pour un autre identifiant que " + wanted.identifier);
  }
  const auto team = fields.find("team");
  if (team == fields.end() || team->second != wanted.team) {
    throw Refused("signée par une autre équipe que " + wanted.team);
  }
  const auto version = fields.find("version");
  if (version == fields.end()) throw Refused("la signature ne porte pas de version");
  // The untrusted comment must be exactly "Brisel " plus the signed version, such as "Brisel 2.3"
  // for version=2.3, so this line too is fixed by signed data.
  if (lines.untrusted != "Brisel " + version->second) {
    throw Refused("commentaire non signé inattendu : " + lines.untrusted);
  }
  json list;
  try {
    list = parse_json(list_text);
  } catch (const std::exception&) {
    throw Refused("CodeResources n'est pas du JSON");
  }
  check_files(app, list);
  const std::optional<std::string> bundle_id = desktop::facts_value(app, "CFBundleIdentifier");
  if (!bundle_id || *bundle_id != wanted.identifier) {
    throw Refused("CFBundleIdentifier n'est pas " + wanted.identifier);
  }
  // An empty optional compares unequal to any string, so a bundle without
  // CFBundleShortVersionString is refused as well.
  if (desktop::facts_value(app, "CFBundleShortVersionString") != version->second) {
    throw Refused("la version signée " + version->second +
                  " n'est pas le CFBundleShortVersionString du paquet");
  }
}

}  // namespace

void verify_signature(const fs::path& app, std::string_view requirement,
                      std::string_view public_key) {
  // Every failure is rethrown as one std::runtime_error naming the bundle and the failed check.
  // This includes libsodium start-up, a malformed requirement and filesystem errors from
  // canonical.
  try {
    verify(app, requirement, public_key);
  } catch (const std::exception& e) {
    throw std::runtime_error("signature de " + app.filename().string() + " refusée : " + e.what());
  }
}

}  // namespace velkor::updater
