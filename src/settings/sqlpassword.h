// The stored form of the SQL data-source passwords of "SQL Setup" in vywin.ini
// (`ImportPassword`, `ExportPassword`, `WebPassword`, `CoilPassword`).
//
// A password is stored sealed: "CVS1:" and, in URL-safe base64, a random nonce and the
// password under XChaCha20-Poly1305 (libsodium), so the INI file holds no part of it and a
// changed text is refused rather than misread. The key is the machine's: 32 random bytes in
// "sqlpassword.key" of the machine-wide store folder ($CORVANE_MACHINE_DIR), made 0600 on the
// first write. An empty value stays empty (no password). Every program of the suite writes a
// password through `write_password` and reads one through `open_password`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vy {

// The key names of "SQL Setup" that hold passwords.
bool is_password_key(std::string_view key);

// The machine key's file.
std::string password_key_path();

// The stored text of a password; nullopt (with the reason) when the machine key cannot be
// made or read.
std::optional<std::string> seal_password(const std::string& password, std::string* why = nullptr);

// The password of a stored value of `key`, or the message that says why it is not used: a
// plain value, one this machine's key did not seal, or no key.
struct OpenedPassword {
  std::string password;
  std::string refusal;  // empty when the password is usable
};
OpenedPassword open_password(const std::string& stored, std::string_view key);

// Seals `password` and writes it as `key` of "SQL Setup" in the INI file `ini_path`; false
// (with the reason) when the key is not a password key or the file cannot be written.
bool write_password(const std::string& ini_path, std::string_view key, const std::string& password,
                    std::string* why = nullptr);

}  // namespace vy
