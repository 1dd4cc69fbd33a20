/*
 * Wraps libsodium's SHA-256 and HMAC-SHA256, each answering a 32-byte digest, and writes bytes as
 * lower-case hex.
 */
#include "base/hashing.hpp"

#include <sodium.h>

namespace lumra {

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  std::array<std::uint8_t, 32> out{};
  crypto_hash_sha256(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return out;
}

std::array<std::uint8_t, 32> hmac_sha256(std::string_view key, std::string_view message) {
  // libsodium's HMAC-SHA256 takes keys of any length, as RFC 2104 does.
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  std::array<std::uint8_t, 32> out{};
  crypto_auth_hmacsha256_final(&state, out.data());
  return out;
}

std::string hex_lower(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  // Each byte becomes exactly two characters, so reserving size * 2 avoids any regrowth.
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // The high four bits pick the first digit: byte 0xA5 gives "a5", so a 32-byte digest gives 64
    // characters.
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace lumra
