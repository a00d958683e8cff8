// Code signatures checked with libsodium: minisign's format (Ed25519 over the
// file, or over its BLAKE2b-512 hash for prehashed signatures, plus a second
// signature over the first one and the trusted comment), and SHA-256 of
// every file of the bundle against the signed list.
#include <fcntl.h>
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

#include "velkor/unique_fd.hpp"
#include "velkor/updater/bundle.hpp"
#include "velkor/updater/code_signature.hpp"
#include "velkor/updater/file_tree.hpp"

namespace velkor::updater {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using Bytes = std::vector<unsigned char>;

struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

constexpr size_t KEY_ID_BYTES = 8;
constexpr std::uint64_t MAX_LIST_BYTES = 16 * 1024 * 1024;

void sodium_start() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium ne démarre pas");
  });
}

Bytes from_base64(std::string_view text, const std::string& what) {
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
  static const std::regex FORM(
      R"re(identifier "([^"]+)" and anchor apple generic and certificate leaf\[subject\.OU\] = "([^"]+)")re");
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_match(text.begin(), text.end(), match, FORM)) {
    throw std::runtime_error("exigence de signature mal formée : " + std::string(text));
  }
  return {match[1].str(), match[2].str()};
}

// Checks the minisign signature of `message` and returns its trusted comment.
std::string check_minisign(const std::string& message, const std::string& signature,
                           std::string_view public_key) {
  if (public_key.empty()) {
    throw Refused("cette version de Brisel n'a pas de clé publique de signature");
  }
  const Bytes key = from_base64(public_key, "la clé publique");
  if (key.size() != 2 + KEY_ID_BYTES + crypto_sign_PUBLICKEYBYTES || key[0] != 'E' ||
      key[1] != 'd') {
    throw Refused("la clé publique n'est pas une clé minisign Ed25519");
  }
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= signature.size() && lines.size() < 4) {
    size_t end = signature.find('\n', start);
    if (end == std::string::npos) end = signature.size();
    std::string line = signature.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  const std::string TRUSTED = "trusted comment: ";
  if (lines.size() < 4 || lines[2].rfind(TRUSTED, 0) != 0) {
    throw Refused("la signature n'est pas au format minisign");
  }
  const Bytes sig = from_base64(lines[1], "la signature");
  if (sig.size() != 2 + KEY_ID_BYTES + crypto_sign_BYTES || sig[0] != 'E' ||
      (sig[1] != 'd' && sig[1] != 'D')) {
    throw Refused("la signature n'est pas une signature minisign Ed25519");
  }
  if (!std::equal(sig.begin() + 2, sig.begin() + 2 + KEY_ID_BYTES, key.begin() + 2)) {
    throw Refused("signée par une autre clé");
  }
  const unsigned char* pk = key.data() + 2 + KEY_ID_BYTES;
  const unsigned char* sig_bytes = sig.data() + 2 + KEY_ID_BYTES;
  int good;
  if (sig[1] == 'D') {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), nullptr, 0);
    good = crypto_sign_verify_detached(sig_bytes, hash, sizeof hash, pk);
  } else {
    good = crypto_sign_verify_detached(
        sig_bytes, reinterpret_cast<const unsigned char*>(message.data()), message.size(), pk);
  }
  if (good != 0) throw Refused("signature fausse : la liste des fichiers a changé");
  const std::string comment = lines[2].substr(TRUSTED.size());
  const Bytes global = from_base64(lines[3], "la signature du commentaire");
  Bytes signed_comment(sig_bytes, sig_bytes + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (global.size() != crypto_sign_BYTES ||
      crypto_sign_verify_detached(global.data(), signed_comment.data(), signed_comment.size(),
                                  pk) != 0) {
    throw Refused("commentaire de confiance falsifié");
  }
  return comment;
}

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

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string sha256_of(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) throw Refused(path.string() + " illisible");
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
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  return hex;
}

void check_files(const fs::path& app, const json& list) {
  if (!list.is_object() || !list.contains("files") || !list["files"].is_object()) {
    throw Refused("CodeResources n'est pas une liste de fichiers");
  }
  const json& files = list["files"];
  const fs::path root = fs::canonical(app);
  std::set<std::string> seen;
  for (auto it = fs::recursive_directory_iterator(app); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path path = it->path();
    const std::string relative = path.lexically_relative(app).generic_string();
    if (relative == CODE_RESOURCES || relative == CODE_RESOURCES_SIGNATURE) continue;
    const auto found = files.find(relative);
    if (found == files.end() || !found->is_object()) throw Refused("fichier en trop : " + relative);
    seen.insert(relative);
    const json& want = *found;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw Refused(relative + " illisible");
    const std::string type = want.value("type", "");
    if (S_ISLNK(st.st_mode)) {
      const fs::path target = fs::read_symlink(path);
      if (type != "link" || want.value("target", "") != target.string()) {
        throw Refused("lien modifié : " + relative);
      }
      if (!stays_inside(fs::path(relative).parent_path(), target) ||
          fs::weakly_canonical(path).string().rfind(root.string() + "/", 0) != 0) {
        throw Refused("lien qui sort du paquet : " + relative);
      }
    } else if (S_ISDIR(st.st_mode)) {
      if (type != "dir" || want.value("mode", "") != mode_text(st.st_mode)) {
        throw Refused("dossier modifié : " + relative);
      }
    } else if (S_ISREG(st.st_mode)) {
      if (type != "file" || want.value("mode", "") != mode_text(st.st_mode) ||
          want.value("sha256", "") != sha256_of(path)) {
        throw Refused("fichier modifié : " + relative);
      }
    } else {
      throw Refused("fichier spécial : " + relative);
    }
  }
  for (const auto& [name, value] : files.items()) {
    if (!seen.count(name)) throw Refused("fichier manquant : " + name);
  }
}

void verify(const fs::path& app, std::string_view requirement, std::string_view public_key) {
  sodium_start();
  const Requirement wanted = parse_requirement(requirement);
  struct stat st {};
  if (::lstat(app.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw Refused(app.filename().string() + " manque");
  }
  const std::string list_text = read_small_file(app / CODE_RESOURCES);
  const std::string signature = read_small_file(app / CODE_RESOURCES_SIGNATURE);
  const std::map<std::string, std::string> fields =
      comment_fields(check_minisign(list_text, signature, public_key));
  const auto identifier = fields.find("identifier");
  if (identifier == fields.end() || identifier->second != wanted.identifier) {
    throw Refused("signée pour un autre identifiant que " + wanted.identifier);
  }
  const auto team = fields.find("team");
  if (team == fields.end() || team->second != wanted.team) {
    throw Refused("signée par une autre équipe que " + wanted.team);
  }
  json list;
  try {
    list = json::parse(list_text);
  } catch (const json::exception&) {
    throw Refused("CodeResources n'est pas du JSON");
  }
  check_files(app, list);
  const std::optional<std::string> bundle_id = info_value(app, "CFBundleIdentifier");
  if (!bundle_id || *bundle_id != wanted.identifier) {
    throw Refused("CFBundleIdentifier n'est pas " + wanted.identifier);
  }
}

}  // namespace

void verify_signature(const fs::path& app, std::string_view requirement,
                      std::string_view public_key) {
  try {
    verify(app, requirement, public_key);
  } catch (const std::exception& e) {
    throw std::runtime_error("signature de " + app.filename().string() + " refusée : " + e.what());
  }
}

}  // namespace velkor::updater
