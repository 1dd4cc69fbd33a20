// Verification of minisign signatures (Ed25519) for files the program is asked
// to trust. Only the pre-hashed form ("ED": a signature over the BLAKE2b-512
// digest of the file) is accepted; the legacy form ("Ed", a signature over the
// raw bytes) parses but never verifies.
#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <sodium.h>

namespace lumra::minisign {

struct PublicKey {
  std::array<std::uint8_t, 2> algorithm{};  // "Ed"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::array<std::uint8_t, 2> algorithm{};  // "ED" pre-hashed, "Ed" legacy
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string untrusted_comment;  // the whole first line
  std::string trusted_comment;    // the third line without "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};

  bool prehashed() const { return algorithm[0] == 'E' && algorithm[1] == 'D'; }
};

// The base64 line of a public key: 56 characters of the standard alphabet that
// decode to 42 bytes whose first two are "Ed". Blanks around it are ignored.
std::expected<PublicKey, std::string> parse_public_key(std::string_view base64);

// The four lines of a signature file: any untrusted comment line, the base64 of
// algorithm + key id + signature (74 bytes, algorithm "ED" or "Ed"), a line that
// begins "trusted comment: ", and the base64 of the 64-byte global signature.
// Lines end with LF or CR LF; blanks around the base64 lines are ignored; lines
// after the fourth are ignored.
std::expected<Signature, std::string> parse_signature(std::string_view text);

using Digest = std::array<std::uint8_t, 64>;

// The BLAKE2b-512 digest that a pre-hashed signature signs, fed in pieces so a
// file never has to be held whole in memory.
class Prehash {
 public:
  Prehash();
  void update(std::string_view piece);
  Digest finish();

 private:
  crypto_generichash_state state_{};
};

// What verify() decides, given the file's digest instead of its bytes.
std::expected<void, std::string> verify_digest(const PublicKey& key, const Signature& signature,
                                               const Digest& digest);

// Succeeds only when the signature is pre-hashed, names the key's id, signs the
// BLAKE2b-512 digest of `data` under `key`, and its global signature over the
// signature and the trusted comment holds as well.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature, std::string_view data);

}  // namespace lumra::minisign
