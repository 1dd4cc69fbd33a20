// Digests used by the SQL login derivation and the administrator confirmation.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumra {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
std::array<std::uint8_t, 32> hmac_sha256(std::string_view key, std::string_view message);

// Two lower-case hex digits per byte, high digit first.
std::string hex_lower(const std::uint8_t* bytes, std::size_t size);
template <std::size_t N>
std::string hex_lower(const std::array<std::uint8_t, N>& bytes) {
  return hex_lower(bytes.data(), N);
}

}  // namespace lumra
