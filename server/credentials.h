// server/credentials.h: what the shop server knows about secrets and the
// identities that recover them. Passwords are kept only as argon2id strings
// (libsodium's crypto_pwhash_str, interactive limits), which carry their own
// salt and parameters; recovery codes only as a SHA-256 bound to their reset.
// Phone numbers and e-mail addresses are stored and compared in one normal
// form, so "0712 345 678" and "+254712345678" are the same person. Sessions
// and lock-outs live in auth.h; the routes that use these, in routes_auth.cpp.
// Each argon2id run takes 64 MiB, so requests take a PasswordTurn first: a
// few run at once, a bounded number wait, the rest are told to come back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Fewer characters (UTF-8 code points) than this is refused as a new password.
constexpr std::size_t minimumPasswordLength = 8;

// "Use at least 8 characters." for a password that is too short; nothing
// when it may be used.
std::optional<std::string> newPasswordProblem(std::string_view password);

// The argon2id string of `password`. Throws std::runtime_error only when the
// memory for hashing cannot be had.
std::string hashPassword(std::string_view password);

// Whether `password` is the one `storedHash` was made from. A malformed or
// empty hash matches nothing.
bool passwordMatches(std::string_view password, const std::string& storedHash);

// Leave to hash or verify one password of a request; held until destroyed.
class PasswordTurn {
public:
  PasswordTurn(PasswordTurn&& other) noexcept;
  PasswordTurn& operator=(PasswordTurn&&) = delete;
  ~PasswordTurn();

private:
  friend std::optional<PasswordTurn> takePasswordTurn();
  PasswordTurn() = default;
  bool held = true;
};

// Waits for one of the few concurrent password checks; nothing, at once,
// when too many requests already wait or the wait passes a few seconds, so
// that the caller answers "busy" instead of piling up memory or threads.
std::optional<PasswordTurn> takePasswordTurn();

// A hash of a random password that no one knows: verifying against it costs
// what verifying against a real user's hash costs, so an unknown username
// takes as long to refuse as a wrong password.
const std::string& decoyPasswordHash();

// `length` characters from letters and digits that cannot be misread (no
// 0/O, 1/l/I), from libsodium's random source: the operator's 16, an
// Admin's reset 12.
std::string generatePassword(std::size_t length = 16);

// A uniformly random code of six digits, leading zeros kept.
std::string recoveryCode();

// 32 random bytes in hex: reset identifiers, the connection guard's secret.
std::string randomIdentifier();

// What the store keeps of a recovery code: SHA-256 of the reset's id and the
// code, so one stored value says nothing about another reset's code.
std::string recoveryCodeHash(std::string_view resetId, std::string_view code);

// Whether `code` is the one whose recoveryCodeHash is `storedHash`, compared
// in constant time.
bool recoveryCodeMatches(std::string_view resetId, std::string_view code, const std::string& storedHash);

// A Kenyan mobile number as 254 followed by 9 digits, from "07XXXXXXXX",
// "01XXXXXXXX", the same without the 0, "+254…" or "254…"; blanks, dashes,
// dots and brackets between digits are ignored. Nothing for anything else.
std::optional<std::string> normalisePhone(std::string_view phone);

// A trimmed e-mail address in lower case; nothing unless it has one "@"
// with text on both sides and no blank inside.
std::optional<std::string> normaliseEmail(std::string_view email);

// The normal form of what a user typed to prove who they are: a phone number
// when it reads as one, else an e-mail address, else nothing.
std::optional<std::string> recoveryIdentity(std::string_view typed);
