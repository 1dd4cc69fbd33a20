/*
 * Reads the bridge records from nlohmann JSON and writes Pripojeni back to it. Each record type
 * has a constant table of Field entries that pairs a JSON key with a store function built from a
 * pointer to a member. read_object matches an object's keys against that table, read_array takes
 * the table's order as array positions, and read_any picks between them by the value's type. The
 * order of each table is therefore part of the array format.
 */
#include "core/records.hpp"

#include "base/json_read.hpp"

namespace lumra {

namespace {

using nlohmann::json;
namespace jr = jsonread;

// One field of a record: its key, and how a JSON value is stored into it.
template <class Record>
struct Field {
  const char* key;
  // The store function returns the reader's error text on a wrong JSON type and writes the member
  // only on success.
  std::expected<void, std::string> (*store)(Record&, const json&);
};

// There is one instantiation per member, so every field shares one signature and the tables can
// hold plain function pointers.
template <class Record, auto Member>
std::expected<void, std::string> store_text(Record& r, const json& v) {
  auto s = jr::read_string(v);
  if (!s) return std::unexpected(s.error());
  r.*Member = std::move(*s);
  return {};
}

template <class Record, auto Member>
std::expected<void, std::string> store_bool(Record& r, const json& v) {
  auto b = jr::read_bool(v);
  if (!b) return std::unexpected(b.error());
  r.*Member = *b;
  return {};
}

// Keys that match no entry are skipped without error. The inner loop stops at the first matching
// entry.
template <class Record, std::size_t N>
std::expected<Record, std::string> read_object(const json& object, const Field<Record> (&fields)[N],
                                               std::string_view struct_name) {
  if (!object.is_object()) return std::unexpected(jr::invalid_type(object, "struct " + std::string(struct_name)));
  Record record;
  // There is one zeroed flag per table entry. A second key for a field already written is refused,
  // and fields never written are found after the loop.
  bool filled[N] = {};
  for (const auto& [key, value] : object.items()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (key != fields[i].key) continue;
      if (filled[i]) return std::unexpected(jr::duplicate_field(key));
      if (auto ok = fields[i].store(record, value); !ok) return std::unexpected(ok.error());
      filled[i] = true;
      break;
    }
  }
  // Fields are checked in table order, so with several absent the first is named: an empty object
  // read as a Pripojeni reports dbUser.
  for (std::size_t i = 0; i < N; ++i)
    if (!filled[i]) return std::unexpected(jr::missing_field(fields[i].key));
  return record;
}

template <class Record, std::size_t N>
std::expected<Record, std::string> read_array(const json& array, const Field<Record> (&fields)[N],
                                              std::string_view struct_name) {
  if (!array.is_array()) return std::unexpected(jr::invalid_type(array, "struct " + std::string(struct_name)));
  Record record;
  for (std::size_t i = 0; i < N; ++i) {
    // The length is tested per position, so a store error in an earlier element wins. With 3
    // elements for Pripojeni, dbUser, dbPass and winAuth are stored, then i=3 refuses with length
    // 3.
    if (i >= array.size())
      return std::unexpected(jr::invalid_length(array.size(), "struct " + std::string(struct_name) + " with " +
                                                                   std::to_string(N) + " elements"));
    if (auto ok = fields[i].store(record, array[i]); !ok) return std::unexpected(ok.error());
  }
  // A longer array is refused only after its first N elements have all been stored, so a type
  // error among them is reported instead.
  if (array.size() > N) return std::unexpected(jr::invalid_length(array.size(), "fewer elements in array"));
  return record;
}

template <class Record, std::size_t N>
std::expected<Record, std::string> read_any(const json& value, const Field<Record> (&fields)[N],
                                            std::string_view struct_name) {
  if (value.is_object()) return read_object(value, fields, struct_name);
  if (value.is_array()) return read_array(value, fields, struct_name);
  return std::unexpected(jr::invalid_type(value, "struct " + std::string(struct_name)));
}

// The entry order gives the array form's positions: [dbUser, dbPass, winAuth, database].
const Field<Pripojeni> kPripojeniFields[] = {
    {"dbUser", store_text<Pripojeni, &Pripojeni::db_user>},
    {"dbPass", store_text<Pripojeni, &Pripojeni::db_pass>},
    {"winAuth", store_bool<Pripojeni, &Pripojeni::win_auth>},
    {"database", store_text<Pripojeni, &Pripojeni::database>},
};

const Field<UserState> kUserStateFields[] = {
    {"login", store_text<UserState, &UserState::login>},
    {"active", store_bool<UserState, &UserState::active>},
};

}  // namespace

std::expected<Pripojeni, std::string> Pripojeni::from_json(const json& value) {
  return read_any(value, kPripojeniFields, "Pripojeni");
}
std::expected<Pripojeni, std::string> Pripojeni::from_json_object(const json& object) {
  return read_object(object, kPripojeniFields, "Pripojeni");
}
std::expected<Pripojeni, std::string> Pripojeni::from_json_array(const json& array) {
  return read_array(array, kPripojeniFields, "Pripojeni");
}

// ordered_json keeps insertion order, so the keys come out in this sequence.
nlohmann::ordered_json Pripojeni::to_json_value() const {
  nlohmann::ordered_json j;
  j["dbUser"] = db_user;
  j["dbPass"] = db_pass;
  j["winAuth"] = win_auth;
  j["database"] = database;
  return j;
}

std::string Pripojeni::to_json() const {
  // An indent of -1 gives compact output. ensure_ascii false keeps UTF-8 as it is, and replace
  // turns invalid UTF-8 into U+FFFD instead of throwing.
  return to_json_value().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<std::optional<Pripojeni>, std::string> read_optional_pripojeni(const json& value) {
  // Only JSON null means absent. Every other type goes on to from_json and its own type check.
  if (value.is_null()) return std::optional<Pripojeni>{};
  auto p = Pripojeni::from_json(value);
  if (!p) return std::unexpected(p.error());
  return std::optional<Pripojeni>{std::move(*p)};
}

std::string pripojeni_to_json(const std::optional<Pripojeni>& p) { return p ? p->to_json() : "null"; }

std::expected<UserState, std::string> UserState::from_json(const json& value) {
  return read_any(value, kUserStateFields, "UserState");
}
std::expected<UserState, std::string> UserState::from_json_object(const json& object) {
  return read_object(object, kUserStateFields, "UserState");
}
std::expected<UserState, std::string> UserState::from_json_array(const json& array) {
  return read_array(array, kUserStateFields, "UserState");
}

std::expected<std::vector<UserState>, std::string> read_user_list(const json& value) {
  if (!value.is_array()) return std::unexpected(jr::invalid_type(value, "a sequence"));
  std::vector<UserState> users;
  // The vector is sized to the element count, and an empty array yields an empty vector.
  users.reserve(value.size());
  for (const auto& element : value) {
    auto user = UserState::from_json(element);
    if (!user) return std::unexpected(user.error());
    users.push_back(std::move(*user));
  }
  return users;
}

}  // namespace lumra
