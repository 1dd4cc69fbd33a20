// A cancel the server never acknowledges, against a server whose name has
// several addresses: FreeTDS connects to all of them at once and keeps the
// first to answer, and the runner must still end only the socket its own
// connection uses. The names are answered by this program's own
// getaddrinfo(), which the driver binds to (the executable exports it): the
// addresses come as the C library's resolver makes them, in one list, as for
// a name the system's hosts file or DNS gives several addresses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netdb.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/database.hpp"
#include "core/db_prava.hpp"
#include "core/odbc.hpp"
#include "support/command_fixture.hpp"
#include "support/odbc_env.hpp"
#include "support/tds_server.hpp"

namespace {

constexpr const char* kDualName = "lumra-dual.test";  // 127.0.0.1 and 127.0.0.2
constexpr const char* kSixName = "lumra-six.test";    // ::1 and 127.0.0.1, as a dual-stack host has

const std::vector<const char*>* addresses_of(const char* node) {
  static const std::vector<const char*> dual{"127.0.0.1", "127.0.0.2"};
  static const std::vector<const char*> six{"::1", "127.0.0.1"};
  if (node == nullptr) return nullptr;
  if (std::strcmp(node, kDualName) == 0) return &dual;
  if (std::strcmp(node, kSixName) == 0) return &six;
  return nullptr;
}

}  // namespace

// The test names resolve to their addresses, every other name as the C
// library resolves it. Each address's entries are the C library's own, so
// its freeaddrinfo() releases the chain.
extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result) {
  using Resolver = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static const auto real = reinterpret_cast<Resolver>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  const auto* addresses = addresses_of(node);
  if (addresses == nullptr) return real(node, service, hints, result);
  struct addrinfo numeric = hints != nullptr ? *hints : addrinfo{};
  numeric.ai_flags = (numeric.ai_flags & ~AI_CANONNAME) | AI_NUMERICHOST;
  struct addrinfo* head = nullptr;
  struct addrinfo** tail = &head;
  for (const char* address : *addresses) {
    struct addrinfo* found = nullptr;
    if (real(address, service, &numeric, &found) != 0) continue;  // a family the caller did not ask for
    *tail = found;
    while (*tail != nullptr) tail = &(*tail)->ai_next;
  }
  if (head == nullptr) return EAI_NONAME;
  *result = head;
  return 0;
}

LUMRA_ODBC_TEST_ENVIRONMENT();

namespace lumra {
namespace {

using nlohmann::json;
using test::ScriptedServer;
namespace tds = test::tds;

Config session_at(const std::string& name, int port) {
  return test::explicit_session(name + "," + std::to_string(port), "DB1", "tok");
}

json many_rows() {
  json many = tds::rows({"n", "v"}, {{{{"row_number", true}}, "hodnota"}});
  many["repeat"] = 100'000;
  return many;
}

std::string cut_answer() {
  std::string expected = "n\tv\n";
  for (int i = 1; i <= 500; ++i) expected += std::to_string(i) + "\thodnota\n";
  return expected + "... (limit 500 řádků)\n";
}

std::set<std::string> accepted_addresses(const ScriptedServer& server) {
  std::set<std::string> out;
  for (const auto& r : server.records("accepted")) out.insert(r["address"].get<std::string>());
  return out;
}

// The cut answer of a server that never acknowledges the cancel comes after
// the bounded wait, whichever address answered first.
TEST(ConnectWatchTds, UnacknowledgedCancelOnANameWithSeveralAddresses) {
  struct Case {
    std::string name;
    std::vector<std::string> hosts;
  };
  for (const Case& c : {Case{kDualName, {"127.0.0.1", "127.0.0.2"}}, Case{kSixName, {"::1", "127.0.0.1"}}}) {
    SCOPED_TRACE(c.name);
    auto server = std::make_unique<ScriptedServer>(
        json{{"ignore_attention", true}, {"rules", {tds::rule("SELECT n, v FROM velka", {many_rows()})}}}, c.hosts);
    const Config config = session_at(c.name, server->port());
    const auto start = std::chrono::steady_clock::now();
    auto pending = std::async(std::launch::async, [config] { return run_query(config, "SELECT n, v FROM velka"); });
    const bool ended = pending.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    const auto waited = std::chrono::steady_clock::now() - start;
    if (!ended) server.reset();  // closes every connection: the runner comes back
    ASSERT_TRUE(ended) << "no answer after 60 s";
    auto r = pending.get();
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_TRUE(r.result == cut_answer()) << r.result.substr(0, 100);
    EXPECT_GE(waited, odbc::kCancelTimeout - std::chrono::milliseconds(100));
    // The driver really went to both addresses.
    EXPECT_EQ(accepted_addresses(*server), std::set<std::string>(c.hosts.begin(), c.hosts.end()));
    EXPECT_EQ(server->records("attention").size(), 1u);
  }
}

// Two queries at once on the same name, with numbers of closed descriptors
// handed out again in between: the first one's cancel ends its own
// connection only, and the second comes back whole.
TEST(ConnectWatchTds, ACancelEndsOnlyItsOwnConnection) {
  json slow = tds::rule("SELECT pomalu", {tds::rows({"x"}, {{"hotovo"}})});
  slow["delay_ms"] = 9000;
  json script = {{"ignore_attention", true}};
  script["rules"] = json::array({tds::rule("SELECT n, v FROM velka", {many_rows()}), slow});
  auto server = std::make_unique<ScriptedServer>(script, std::vector<std::string>{"127.0.0.1", "127.0.0.2"});
  const Config config = session_at(kDualName, server->port());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    server->clear_records();
    auto first = std::async(std::launch::async, [config] { return run_query(config, "SELECT n, v FROM velka"); });
    // Wait until the first query is at the server, free a descriptor number
    // (as any other work of the program may), then start the second.
    for (int i = 0; i < 200 && server->records("batch").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    int spare[2];
    ASSERT_EQ(::pipe(spare), 0);
    ::close(spare[0]);
    auto second = std::async(std::launch::async, [config] { return run_query(config, "SELECT pomalu"); });
    ::close(spare[1]);
    const bool ended = first.wait_for(std::chrono::seconds(60)) == std::future_status::ready &&
                       second.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!ended) server.reset();
    ASSERT_TRUE(ended) << "no answer after 60 s";
    auto one = first.get();
    auto two = second.get();
    ASSERT_FALSE(one.error) << *one.error;
    EXPECT_TRUE(one.result == cut_answer()) << one.result.substr(0, 100);
    ASSERT_FALSE(two.error) << *two.error;
    EXPECT_EQ(two.result, "x\nhotovo\n");
  }
}

}  // namespace
}  // namespace lumra
