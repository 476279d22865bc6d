#include "shell/shell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Reply, TheFirstAnswerWinsAcrossCopiesAndThreads) {
  std::atomic<int> answers{0};
  std::string body;
  shell::Reply reply([&](bool ok, std::string text) {
    ++answers;
    body = (ok ? "ok:" : "error:") + text;
  });
  const shell::Reply copy = reply;
  EXPECT_FALSE(reply.answered());

  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (i % 2 == 0) {
        copy.resolve("null");
      } else {
        copy.reject("no");
      }
    });
  }
  for (auto& t : threads) t.join();

  EXPECT_EQ(answers, 1);
  EXPECT_TRUE(reply.answered());
  EXPECT_TRUE(body == "ok:null" || body == "error:no") << body;
}

shell::Call call(std::string command, json::Value args) { return shell::Call{std::move(command), std::move(args), "main"}; }

TEST(Args, OptionalStringTakesTextNullOrNothing) {
  struct Case {
    const char* name;
    json::Value args;
    std::optional<std::string> value;  // when it reads
    std::string error;                 // else
  };
  const Case cases[] = {
      {"text", json::Object{{"path", "/x"}}, "/x", ""},
      {"null", json::Object{{"path", nullptr}}, std::nullopt, ""},
      {"missing", json::Object{{"other", 1.0}}, std::nullopt, ""},
      {"number", json::Object{{"path", std::uint64_t{5}}},
       std::nullopt, "invalid args `path` for command `open_site`: invalid type: expected a string"},
      {"list", json::Object{{"path", json::Array{}}},
       std::nullopt, "invalid args `path` for command `open_site`: invalid type: expected a string"},
  };
  for (const Case& c : cases) {
    auto got = shell::optional_string_arg(call("open_site", c.args), "path");
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
      EXPECT_EQ(*got, c.value) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
    }
  }
}

TEST(Args, RequiredStringNeedsText) {
  struct Case {
    const char* name;
    json::Value args;
    std::string result;  // the text, or the error
    bool ok;
  };
  const Case cases[] = {
      {"text", json::Object{{"url", " http://x "}}, " http://x ", true},
      {"missing", json::Object{}, "invalid args `url` for command `set_api`: missing required key url", false},
      {"no object", json::Value(nullptr), "invalid args `url` for command `set_api`: missing required key url", false},
      {"null", json::Object{{"url", nullptr}},
       "invalid args `url` for command `set_api`: invalid type: expected a string", false},
      {"number", json::Object{{"url", 1.5}},
       "invalid args `url` for command `set_api`: invalid type: expected a string", false},
  };
  for (const Case& c : cases) {
    auto got = shell::required_string_arg(call("set_api", c.args), "url");
    ASSERT_EQ(got.ok(), c.ok) << c.name;
    EXPECT_EQ(c.ok ? *got : got.error(), c.result) << c.name;
  }
}

TEST(StateNotManagedDeathTest, NamesTheTypeAndStops) {
  EXPECT_DEATH(shell::state_not_managed("State"),
               "state not managed: the shared state of type `State` was used before it was registered");
}

}  // namespace
