#include "admin/minisign.hpp"

#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

#include <sodium.h>

namespace lumra::minisign {

namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

std::string_view trim_blanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Standard alphabet with padding; the decoded length must be exactly `size`.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::size_t size) {
  std::vector<std::uint8_t> out(size + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  if (end != text.data() + text.size() || len != size) return std::nullopt;
  out.resize(len);
  return out;
}

// Splits at LF; a CR before the LF (or at the very end) belongs to the line end.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool ensure_sodium() { return sodium_init() >= 0; }

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view base64) {
  auto text = trim_blanks(base64);
  if (text.size() != 56) return std::unexpected("invalid public key length");
  auto bytes = decode_base64(text, 42);
  if (!bytes) return std::unexpected("invalid base64 in public key");
  PublicKey key;
  std::copy_n(bytes->begin(), 2, key.algorithm.begin());
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  if (key.algorithm[0] != 'E' || key.algorithm[1] != 'd') return std::unexpected("unsupported public key algorithm");
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.size() < 4) return std::unexpected("signature needs four lines");
  Signature sig;
  sig.untrusted_comment = std::string(lines[0]);
  auto head = decode_base64(trim_blanks(lines[1]), 74);
  if (!head) return std::unexpected("invalid signature line");
  std::copy_n(head->begin(), 2, sig.algorithm.begin());
  std::copy_n(head->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(head->begin() + 10, 64, sig.signature.begin());
  if (sig.algorithm[0] != 'E' || (sig.algorithm[1] != 'D' && sig.algorithm[1] != 'd'))
    return std::unexpected("unsupported signature algorithm");
  if (!lines[2].starts_with(kTrustedPrefix)) return std::unexpected("missing trusted comment");
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode_base64(trim_blanks(lines[3]), 64);
  if (!global) return std::unexpected("invalid global signature line");
  std::copy_n(global->begin(), 64, sig.global_signature.begin());
  return sig;
}

Prehash::Prehash() {
  (void)ensure_sodium();
  crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void Prehash::update(std::string_view piece) {
  crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
}

Digest Prehash::finish() {
  static_assert(crypto_generichash_BYTES_MAX == std::tuple_size_v<Digest>);
  Digest digest{};
  crypto_generichash_final(&state_, digest.data(), digest.size());
  return digest;
}

std::expected<void, std::string> verify_digest(const PublicKey& key, const Signature& signature,
                                               const Digest& digest) {
  if (!ensure_sodium()) return std::unexpected("crypto library unavailable");
  if (!signature.prehashed()) return std::unexpected("legacy signatures are not accepted");
  if (signature.key_id != key.key_id) return std::unexpected("signature made with another key");
  if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) != 0)
    return std::unexpected("signature verification failed");

  std::string global_message(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global_message += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()), global_message.size(),
                                  key.key.data()) != 0)
    return std::unexpected("trusted comment signature verification failed");
  return {};
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  if (!ensure_sodium()) return std::unexpected("crypto library unavailable");
  if (!signature.prehashed()) return std::unexpected("legacy signatures are not accepted");
  Prehash hash;
  hash.update(data);
  return verify_digest(key, signature, hash.finish());
}

}  // namespace lumra::minisign
