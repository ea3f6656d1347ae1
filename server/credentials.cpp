// server/credentials.cpp: libsodium for hashing and randomness, plain string
// work for the normal forms, and the gate that bounds concurrent password
// work. Nothing here touches the store or the clock.
#include "server/credentials.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include <sodium.h>

#include "core/text.h"

namespace {

// Idempotent and thread-safe; every function that hashes or draws random
// numbers goes through it, so the helpers work before any store is open.
void requireSodium() {
  // `sodium_init` returns 1 when it has already run, so only a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("Cannot initialise libsodium.");
}

std::string hex(const unsigned char* bytes, std::size_t length) {
  // `sodium_bin2hex` also writes a terminating zero, so the buffer has one extra byte, which is
  // removed afterwards.
  std::string text(length * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes, length);
  text.pop_back();
  return text;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Two checks at once keep 128 MiB in use at most and leave the other core to
// the tills; 32 waiting cover a shift change of every till at once.
constexpr int concurrentPasswordChecks = 2;
constexpr int waitingPasswordChecks = 32;
constexpr std::chrono::seconds longestPasswordWait{10};

// Both counts are read and changed under `mutex`. `running` is the number of turns held and
// `waiting` the number of callers blocked in `takePasswordTurn`.
struct PasswordGate {
  std::mutex mutex;
  std::condition_variable freed;
  int running = 0, waiting = 0;
};

PasswordGate& passwordGate() {
  static PasswordGate gate;
  return gate;
}

}  // namespace

// Clearing the source means one turn is given back once. Otherwise the temporary that
// `takePasswordTurn` moves into its optional would release the turn on return.
PasswordTurn::PasswordTurn(PasswordTurn&& other) noexcept : held(other.held) { other.held = false; }

PasswordTurn::~PasswordTurn() {
  if (!held) return;
  auto& gate = passwordGate();
  {
    std::lock_guard lock(gate.mutex);
    --gate.running;
  }
  // Notified after the lock is released, so the woken caller does not wake straight into a held
  // mutex.
  gate.freed.notify_one();
}

// With 2 turns held and 32 callers waiting, the next caller is turned away at once with nullopt.
// The turn lasts as long as the returned object, so the caller must keep it until the password
// work is done.
std::optional<PasswordTurn> takePasswordTurn() {
  auto& gate = passwordGate();
  std::unique_lock lock(gate.mutex);
  if (gate.running >= concurrentPasswordChecks) {
    if (gate.waiting >= waitingPasswordChecks) return std::nullopt;
    ++gate.waiting;
    // `wait_for` gives up the lock while it sleeps and tests the condition again on waking, since
    // a newcomer may have taken the free place. `waiting` is lowered whether a place came free or
    // time ran out.
    bool free = gate.freed.wait_for(lock, longestPasswordWait,
                                    [&] { return gate.running < concurrentPasswordChecks; });
    --gate.waiting;
    if (!free) return std::nullopt;
  }
  ++gate.running;
  return PasswordTurn();
}

std::optional<std::string> newPasswordProblem(std::string_view password) {
  // Counts code points, not bytes, so an accented letter stored as one code point counts once. The
  // message spells out the minimum and must change with `minimumPasswordLength`.
  if (codePointCount(password) < minimumPasswordLength) return "Use at least 8 characters.";
  return std::nullopt;
}

std::string hashPassword(std::string_view password) {
  requireSodium();
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw std::runtime_error("Not enough memory to hash a password.");
  // The zero-terminated result carries its own salt and cost settings, which is why
  // `passwordMatches` needs nothing else, and why hashing one password twice gives different
  // strings.
  return hash;
}

bool passwordMatches(std::string_view password, const std::string& storedHash) {
  requireSodium();
  if (storedHash.empty() || storedHash.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(storedHash.c_str(), password.data(), password.size()) == 0;
}

// Computed on the first call and kept for the life of the process. The random text it is made from
// is discarded.
const std::string& decoyPasswordHash() {
  static const std::string hash = hashPassword(randomIdentifier());
  return hash;
}

std::string generatePassword(std::size_t length) {
  requireSodium();
  // Leaves out I, O, l, 0 and 1, which are easily confused when read or copied.
  // `randombytes_uniform` picks among the remaining 57 without the bias a plain modulo would
  // bring.
  constexpr std::string_view alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::string password;
  for (std::size_t i = 0; i < length; ++i) password += alphabet[randombytes_uniform(alphabet.size())];
  return password;
}

std::string recoveryCode() {
  requireSodium();
  std::string code = std::to_string(randombytes_uniform(1'000'000));
  // Pads to six digits, so a draw of 42 becomes "000042".
  return std::string(6 - code.size(), '0') + code;
}

std::string randomIdentifier() {
  requireSodium();
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  return hex(bytes, sizeof bytes);
}

std::string recoveryCodeHash(std::string_view resetId, std::string_view code) {
  // Hashing the reset's id with the code gives the same code a different hash under another reset.
  std::string text = std::string(resetId) + ":" + std::string(code);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return hex(digest, sizeof digest);
}

bool recoveryCodeMatches(std::string_view resetId, std::string_view code, const std::string& storedHash) {
  auto hash = recoveryCodeHash(resetId, code);
  // The sizes must match first, because `sodium_memcmp` reads the same number of bytes from both.
  // Its time does not depend on where they differ.
  return hash.size() == storedHash.size() && sodium_memcmp(hash.data(), storedHash.data(), hash.size()) == 0;
}

// Brings the accepted spellings to one form: "0712 345 678", "712345678" and "+254 712 345 678"
// all become "254712345678". An international number outside 254 gives nullopt, as does any
// character that is not a digit or usual separator.
std::optional<std::string> normalisePhone(std::string_view phone) {
  std::string text = trim(phone);
  std::string_view rest = text;
  bool international = rest.starts_with('+');
  if (international) rest.remove_prefix(1);
  std::string digits;
  for (char c : rest) {
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c != ' ' && c != '-' && c != '.' && c != '(' && c != ')') {
      return std::nullopt;
    }
  }
  // Kenyan mobile numbers start with 7 or 1 after the trunk 0 or the country code.
  auto mobile = [](std::string_view national) {
    return national.size() == 9 && (national[0] == '7' || national[0] == '1');
  };
  std::string_view national = digits;
  if (digits.starts_with("254")) {
    national.remove_prefix(3);
  } else if (international) {
    return std::nullopt;
  } else if (digits.starts_with("0")) {
    national.remove_prefix(1);
  }
  if (!mobile(national)) return std::nullopt;
  return "254" + std::string(national);
}

std::optional<std::string> normaliseEmail(std::string_view email) {
  std::string lower = trim(email);
  auto at = lower.find('@');
  // Requires exactly one "@" with text on both sides.
  if (at == std::string::npos || at == 0 || at + 1 == lower.size() || lower.find('@', at + 1) != lower.npos)
    return std::nullopt;
  if (std::any_of(lower.begin(), lower.end(), isBlank)) return std::nullopt;
  // Lowers ASCII letters only, so the result does not depend on the locale and other UTF-8 bytes
  // stay as they are.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return lower;
}

std::optional<std::string> recoveryIdentity(std::string_view typed) {
  // The order cannot change the result: a phone number may not contain "@", and an email address
  // must.
  if (auto phone = normalisePhone(typed)) return phone;
  return normaliseEmail(typed);
}
