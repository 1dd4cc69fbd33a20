#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "admin/minisign.hpp"
#include "deployment.hpp"

namespace lumra::minisign {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(LUMRA_FIXTURES_DIR) + "/update/" + name, std::ios::binary);
  EXPECT_TRUE(in) << "missing fixture " << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

PublicKey key(const std::string& name) {
  auto k = parse_public_key(fixture(name));
  EXPECT_TRUE(k.has_value()) << name << ": " << (k ? "" : k.error());
  return k.value_or(PublicKey{});
}

// Every signature fixture was made by the minisign tool over new_version.sh.
std::expected<void, std::string> check(const std::string& sig_name, const std::string& data_name = "new_version.sh",
                                       const std::string& key_name = "key_a.pub") {
  auto sig = parse_signature(fixture(sig_name));
  if (!sig) return std::unexpected("parse: " + sig.error());
  return verify(key(key_name), *sig, fixture(data_name));
}

TEST(Minisign, PrehashedSignatureFromTheToolVerifies) {
  auto ok = check("good.minisig");
  EXPECT_TRUE(ok.has_value()) << ok.error();
  auto sig = parse_signature(fixture("good.minisig"));
  ASSERT_TRUE(sig);
  EXPECT_TRUE(sig->prehashed());
  EXPECT_EQ(sig->trusted_comment, "lumra test update");
}

TEST(Minisign, WindowsLineEndsAreAccepted) {
  auto ok = check("crlf.minisig");
  EXPECT_TRUE(ok.has_value()) << ok.error();
  auto sig = parse_signature(fixture("crlf.minisig"));
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->trusted_comment, "lumra test update") << "no CR left in the signed comment";
}

TEST(Minisign, RefusesWhatTheToolWouldNotVouchFor) {
  struct Case {
    const char* what;
    const char* sig;
    const char* data;
    const char* key;
  } cases[] = {
      {"legacy signature (over the raw bytes)", "legacy.minisig", "new_version.sh", "key_a.pub"},
      {"signature made with another key", "other_key.minisig", "new_version.sh", "key_a.pub"},
      {"right signature, other key given", "good.minisig", "new_version.sh", "key_b.pub"},
      {"file changed after signing", "good.minisig", "changed.sh", "key_a.pub"},
      {"trusted comment changed after signing", "changed_comment.minisig", "new_version.sh", "key_a.pub"},
  };
  for (const auto& c : cases) {
    auto sig = parse_signature(fixture(c.sig));
    ASSERT_TRUE(sig.has_value()) << c.what << ": the form itself is fine";
    EXPECT_FALSE(verify(key(c.key), *sig, fixture(c.data)).has_value()) << c.what;
  }
}

// A file too large to hold in memory is verified from its digest, fed in
// pieces of any size: the same verdicts as over the whole bytes.
TEST(Minisign, DigestFedInPiecesGivesTheSameVerdicts) {
  const struct {
    const char* what;
    const char* sig;
    const char* data;
    bool holds;
  } cases[] = {
      {"good signature", "good.minisig", "new_version.sh", true},
      {"file changed after signing", "good.minisig", "changed.sh", false},
      {"legacy signature", "legacy.minisig", "new_version.sh", false},
      {"trusted comment changed", "changed_comment.minisig", "new_version.sh", false},
  };
  for (const auto& c : cases) {
    const std::string data = fixture(c.data);
    auto sig = parse_signature(fixture(c.sig));
    ASSERT_TRUE(sig.has_value()) << c.what;
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{64}, std::size_t{129}, data.size() + 1}) {
      Prehash hash;
      hash.update({});
      for (std::size_t at = 0; at < data.size(); at += piece) hash.update(std::string_view(data).substr(at, piece));
      EXPECT_EQ(verify_digest(key("key_a.pub"), *sig, hash.finish()).has_value(), c.holds)
          << c.what << ", pieces of " << piece;
    }
    EXPECT_EQ(verify(key("key_a.pub"), *sig, data).has_value(), c.holds) << c.what;
  }
}

TEST(Minisign, LegacySignatureIsRefusedEvenWhenItsBytesMatch) {
  // Same key id and a valid Ed25519 signature over the raw file: only the
  // algorithm tag makes it a legacy signature, and that alone refuses it.
  auto sig = parse_signature(fixture("legacy.minisig"));
  ASSERT_TRUE(sig);
  EXPECT_FALSE(sig->prehashed());
  EXPECT_EQ(sig->key_id, key("key_a.pub").key_id);
  EXPECT_EQ(verify(key("key_a.pub"), *sig, fixture("new_version.sh")).error(), "legacy signatures are not accepted");
}

TEST(Minisign, SignatureTextsThatAreNotMinisign) {
  const std::string good = fixture("good.minisig");
  auto line = [&](int n) {
    std::size_t pos = 0;
    for (int i = 0; i < n; ++i) pos = good.find('\n', pos) + 1;
    return good.substr(pos, good.find('\n', pos) - pos);
  };
  const std::string l1 = line(0), l2 = line(1), l3 = line(2), l4 = line(3);
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"three lines", l1 + "\n" + l2 + "\n" + l3 + "\n"},
      {"signature line cut short", l1 + "\n" + l2.substr(0, 96) + "\n" + l3 + "\n" + l4 + "\n"},
      {"signature line not base64", l1 + "\n" + std::string(l2.size(), '*') + "\n" + l3 + "\n" + l4 + "\n"},
      {"signature line unpadded", l1 + "\n" + l2.substr(0, l2.size() - 1) + "\n" + l3 + "\n" + l4 + "\n"},
      {"global signature too short", l1 + "\n" + l2 + "\n" + l3 + "\n" + l4.substr(0, 84) + "\n"},
      {"global signature in the URL-safe alphabet", l1 + "\n" + l2 + "\n" + l3 + "\n" + "_" + l4.substr(1) + "\n"},
      {"no trusted comment prefix", l1 + "\n" + l2 + "\n" + "comment: lumra test update\n" + l4 + "\n"},
      {"public key instead of a signature", "untrusted comment: x\n" + fixture("key_a.pub")},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_signature(c.text).has_value()) << c.what;

  // Trailing blanks around the base64 lines and a missing final line end are fine.
  EXPECT_TRUE(parse_signature(l1 + "\n" + l2 + "  \n" + l3 + "\n" + l4).has_value());
}

TEST(Minisign, UnknownAlgorithmIsAFormError) {
  // "Ex" instead of "ED": re-encode the signature line with another tag.
  const std::string good = fixture("good.minisig");
  auto lines_start = good.find('\n') + 1;
  std::string l2 = good.substr(lines_start, good.find('\n', lines_start) - lines_start);
  ASSERT_EQ(l2.substr(0, 2), "RU");  // "ED" encodes as "RU" + one more character
  std::string tampered = good;
  tampered[lines_start + 1] = 'X';  // first bytes become 0x45 0x7? : not E+D/d
  EXPECT_FALSE(parse_signature(tampered).has_value());
}

TEST(Minisign, PublicKeyForms) {
  const std::string k = fixture("key_a.pub");
  EXPECT_TRUE(parse_public_key(k).has_value()) << "with its line end";
  EXPECT_FALSE(parse_public_key(k.substr(0, 55)).has_value()) << "55 characters";
  EXPECT_FALSE(parse_public_key(k.substr(0, 56) + "AAAA").has_value()) << "60 characters";
  std::string bad = k.substr(0, 56);
  bad[10] = '-';
  EXPECT_FALSE(parse_public_key(bad).has_value()) << "outside the standard alphabet";
  std::string other_alg = k.substr(0, 56);
  other_alg[1] = 'U';  // "ED..." is a signature tag, not a key's
  EXPECT_FALSE(parse_public_key(other_alg).has_value());
  EXPECT_FALSE(parse_public_key("").has_value());
}

TEST(Minisign, BuildsPublicKeyIsUsable) {
  auto k = parse_public_key(deployment::update_public_key);
  EXPECT_TRUE(k.has_value()) << (k ? "" : k.error());
  EXPECT_EQ(deployment::update_host_suffix.size(), 12u);
  EXPECT_EQ(deployment::update_host_suffix.front(), '.');
}

}  // namespace
}  // namespace lumra::minisign
