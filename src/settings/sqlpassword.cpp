/*
 * Seals passwords under a key kept in a file of its own and opens them again. write_password
 * checks the name, gets the text from seal_password and stores it; seal_password reads the key
 * and, if that fails, makes one and reads it back from the file. open_password undoes the same
 * layout but never makes a key. Both sides must agree on the prefix, the base64 variant and the
 * nonce coming first, or stored values stop opening.
 */
#include "settings/sqlpassword.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "platform/ini/ini.h"
#include "platform/nolink/nolink.h"
#include "platform/userstore/userstore.h"

namespace vy {

namespace {

// Used twice: open_password tells sealed from plain text by it, and the cipher authenticates it as
// additional data, so changing it makes values already stored unusable.
constexpr std::string_view kPrefix = "CVS1:";
constexpr const char* kTool = "sqlpassword";
using Key = std::array<unsigned char, crypto_aead_xchacha20poly1305_ietf_KEYBYTES>;

bool ready() { return sodium_init() >= 0; }

bool read_key(const std::string& path, Key& key) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A short file counts as a failure; `key` may then be partly filled and must not be used.
  const ssize_t n = ::read(fd, key.data(), key.size());
  ::close(fd);
  return n == static_cast<ssize_t>(key.size());
}

// False, with the cause of a write that failed in `why`.
bool cannot_write(const std::string& path, int error, std::string* why) {
  if (why) *why = "cannot write " + path + ": " + nolink::describe(error);
  return false;
}

// Writes a new key beside the final name and links it into place, so no reader ever sees a
// half-written key and of two programs making one at once, one key wins.
bool make_key(const std::string& path, std::string* why) {
  if (!userstore::makeHiveFolder(userstore::Hive::Machine)) {
    if (why) *why = "cannot make the folder " + userstore::hiveFolder(userstore::Hive::Machine);
    return false;
  }
  // Lies in the same folder because link cannot cross file systems; mkstemp overwrites the X's, so
  // `tmp` then holds the real name.
  std::string tmp = path + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return cannot_write(path, errno, why);
  nolink::File f(fd, 0);
  Key key;
  randombytes_buf(key.data(), key.size());
  // From here `error` keeps the first failure and the later steps are skipped, but the wipe, the
  // close and the unlink still run.
  int error = ::fchmod(fd, 0600) == 0 ? nolink::write(f, {reinterpret_cast<const char*>(key.data()), key.size()}) : errno;
  sodium_memzero(key.data(), key.size());
  if (error == 0) error = nolink::sync(fd, false);
  const int closed = f.close();
  if (error == 0) error = closed;
  // link, unlike rename, refuses to replace an existing file. EEXIST means a key is already there
  // and counts as success, so the caller must read the file rather than rely on the bytes made
  // here.
  if (error == 0 && ::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) error = errno;
  ::unlink(tmp.c_str());
  return error == 0 || cannot_write(path, error, why);
}

std::string how_to_store(std::string_view key) {
  return "Store it with the command \"" + std::string(kTool) + " " + std::string(key) +
         "\" in the folder of vywin.ini; it reads the password from its input.";
}

}  // namespace

bool is_password_key(std::string_view key) {
  for (const char* k : {"ImportPassword", "ExportPassword", "WebPassword", "CoilPassword"})
    if (ini::iequals(key, k)) return true;
  return false;
}

std::string password_key_path() { return userstore::hiveFolder(userstore::Hive::Machine) + "/sqlpassword.key"; }

std::optional<std::string> seal_password(const std::string& password, std::string* why) {
  if (password.empty()) return std::string();
  if (!ready()) {
    if (why) *why = "the cryptography library cannot start";
    return std::nullopt;
  }
  const std::string path = password_key_path();
  Key key;
  if (!read_key(path, key) && !(make_key(path, why) && read_key(path, key))) {
    // `why` is still empty when a file of that name exists but does not give a full key: make_key
    // leaves it in place and reports success.
    if (why && why->empty()) *why = "cannot read " + path;
    return std::nullopt;
  }
  // Nonce, ciphertext and tag share one buffer: an 8-byte password takes 24 + 8 + 16 = 48 bytes,
  // which become 64 base64 characters, 69 with the prefix.
  std::vector<unsigned char> box(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + password.size() +
                                 crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned char* nonce = box.data();
  randombytes_buf(nonce, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
  unsigned long long sealed = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      box.data() + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, &sealed,
      reinterpret_cast<const unsigned char*>(password.data()), password.size(),
      reinterpret_cast<const unsigned char*>(kPrefix.data()), kPrefix.size(), nullptr, nonce, key.data());
  sodium_memzero(key.data(), key.size());
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string text(sodium_base64_encoded_len(box.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), box.data(), box.size(), variant);
  text.resize(std::char_traits<char>::length(text.c_str()));
  return std::string(kPrefix) + text;
}

OpenedPassword open_password(const std::string& stored, std::string_view key) {
  if (stored.empty()) return {};
  const std::string where = "The SQL password " + std::string(key) + " in vywin.ini ";
  if (stored.compare(0, kPrefix.size(), kPrefix) != 0)
    return {{}, where + "is plain text and is not used. " + how_to_store(key)};
  std::vector<unsigned char> box(stored.size());
  size_t len = 0;
  const std::string body = stored.substr(kPrefix.size());
  Key k;
  // No characters to ignore and no end pointer are given, so a stray blank or line end in the
  // value also fails the decoding.
  const bool decoded = ready() && sodium_base642bin(box.data(), box.size(), body.c_str(), body.size(), nullptr, &len,
                                                    nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) == 0;
  // Nonce and tag alone take 40 bytes; a smaller `len` would make the size of `password` below
  // wrap around.
  if (!decoded || len < crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + crypto_aead_xchacha20poly1305_ietf_ABYTES)
    return {{}, where + "is damaged and is not used. " + how_to_store(key)};
  if (!read_key(password_key_path(), k))
    return {{}, where + "cannot be read: the key " + password_key_path() + " is missing. " + how_to_store(key)};
  std::string password(len - crypto_aead_xchacha20poly1305_ietf_NPUBBYTES - crypto_aead_xchacha20poly1305_ietf_ABYTES,
                       '\0');
  unsigned long long opened = 0;
  const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
      reinterpret_cast<unsigned char*>(password.data()), &opened, nullptr,
      box.data() + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, len - crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
      reinterpret_cast<const unsigned char*>(kPrefix.data()), kPrefix.size(), box.data(), k.data());
  sodium_memzero(k.data(), k.size());
  if (rc != 0) return {{}, where + "was not stored with this machine's key and is not used. " + how_to_store(key)};
  return {password, {}};
}

bool write_password(const std::string& ini_path, std::string_view key, const std::string& password, std::string* why) {
  if (!is_password_key(key)) {
    if (why) *why = std::string(key) + " is not one of ImportPassword, ExportPassword, WebPassword, CoilPassword";
    return false;
  }
  const std::optional<std::string> sealed = seal_password(password, why);
  if (!sealed) return false;
  // errno is read right after the failed write, so no other call may come between them.
  return ini::write(ini::resolve(ini_path), "SQL Setup", key, *sealed) || cannot_write(ini_path, errno, why);
}

}  // namespace vy
