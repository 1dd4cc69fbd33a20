// Records that cross the page bridge as command arguments. Readers accept the
// object and the array form and refuse with serde-style texts ("missing field
// `dbUser`", "invalid length 3, expected struct Pripojeni with 4 elements", …).
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumra {

// Credentials of one SQL Server connection supplied by the page.
struct Pripojeni {
  std::string db_user;   // "dbUser"
  std::string db_pass;   // "dbPass"
  bool win_auth = false; // "winAuth"
  std::string database;  // "database"

  static std::expected<Pripojeni, std::string> from_json(const nlohmann::json& value);
  static std::expected<Pripojeni, std::string> from_json_object(const nlohmann::json& object);
  static std::expected<Pripojeni, std::string> from_json_array(const nlohmann::json& array);
  // Compact {"dbUser":…,"dbPass":…,"winAuth":…,"database":…}.
  std::string to_json() const;
  // The same object as a JSON value, keys in that order, for answers.
  nlohmann::ordered_json to_json_value() const;
};

// An optional Pripojeni written as its object or `null`.
std::string pripojeni_to_json(const std::optional<Pripojeni>& p);

// An argument that may be absent: null gives none, an object or array is read
// as above, anything else is refused as an invalid type.
std::expected<std::optional<Pripojeni>, std::string> read_optional_pripojeni(const nlohmann::json& value);

// One entry of a user list.
struct UserState {
  std::string login;
  bool active = false;

  static std::expected<UserState, std::string> from_json(const nlohmann::json& value);
  static std::expected<UserState, std::string> from_json_object(const nlohmann::json& object);
  static std::expected<UserState, std::string> from_json_array(const nlohmann::json& array);
};

// The `users` argument: an array whose elements are read in order; the first
// failing element refuses the whole list.
std::expected<std::vector<UserState>, std::string> read_user_list(const nlohmann::json& value);

}  // namespace lumra
