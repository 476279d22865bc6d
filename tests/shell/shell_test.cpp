/*
 * Tests the shell's page-call plumbing with no back end. It covers a Reply that delivers only its
 * first answer, even across copies and threads. It covers the readers that pull a string, id,
 * target or payload out of a call's JSON args and name the key and command in their errors. It
 * also covers the parser that turns a page message into a call id and a call, and the fatal
 * message for unregistered state.
 */
#include "shell/shell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Eight threads race to answer through one copy. Copies share a single answered flag, so the
// callback runs once and whichever answer came first is kept.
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

// Every call here comes from the window labelled main.
shell::Call call(std::string command, json::Value args) { return shell::Call{std::move(command), std::move(args), "main"}; }

// An optional string reads text, and gives nullopt both for a null value and for a missing key.
// Any other type is an error naming the key and the command, here path and open_site.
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

// Text is returned as is, spaces included. Args that are not an object count as a missing key,
// while a present null is a type error rather than a missing one.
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

// A message needs a string cmd and a string call id, which may be empty. Absent or null args both
// read as an empty object, but any other non-object args get their own error. Key order does not
// matter. Bad JSON or a message that is not an object gets the generic error.
TEST(PageCall, ReadsCommandCallIdAndObjectArgs) {
  struct Case {
    const char* message;
    std::string result;  // the call id, the command and the args' compact text, or the error
  };
  const Case cases[] = {
      {R"({"cmd":"set_api","args":{"url":"x"},"call":"k:1"})", "k:1 set_api {\"url\":\"x\"}"},
      {R"({"call":"k:2","cmd":"get_status"})", "k:2 get_status {}"},
      {R"({"cmd":"get_status","args":null,"call":""})", " get_status {}"},
      {R"({"cmd":"set_api","args":[1],"call":"k:3"})",
       "error: invalid page call: the args of set_api are not an object"},
      {R"({"cmd":"get_status"})", "error: invalid page call: expected {cmd, args, call}"},
      {R"({"cmd":"get_status","call":3})", "error: invalid page call: expected {cmd, args, call}"},
      {R"({"cmd":5,"call":"k:4"})", "error: invalid page call: expected {cmd, args, call}"},
      {R"(["get_status"])", "error: invalid page call: expected {cmd, args, call}"},
      {R"({"cmd":"x")", "error: invalid page call: expected {cmd, args, call}"},
  };
  for (const Case& c : cases) {
    auto got = shell::read_page_message(c.message, "main");
    // Joins call id, command and compact args with spaces, so an empty call id leaves a leading
    // space.
    EXPECT_EQ(got ? got->call_id + " " + got->call.command + " " + json::write_compact(got->call.args)
                  : "error: " + got.error(),
              c.result)
        << c.message;
  }
}

TEST(Args, IdsAndTargetsOfTheEventCommands) {
  const std::string bad_id = "invalid args `handler` for command `listen`: ";
  // An id may be an unsigned integer or a double holding a whole non-negative value. Fractions,
  // negatives of either kind, strings and a whole double as large as the last one are all rejected
  // with the same message.
  EXPECT_EQ(*shell::required_id_arg(call("listen", json::Object{{"handler", std::uint64_t{7}}}), "handler"), 7u);
  EXPECT_EQ(*shell::required_id_arg(call("listen", json::Object{{"handler", 3.0}}), "handler"), 3u);
  for (const json::Value& v : {json::Value(2.5), json::Value(-1.0), json::Value(std::int64_t{-1}), json::Value("1"),
                               json::Value(9007199254740992.0)}) {
    auto got = shell::required_id_arg(call("listen", json::Object{{"handler", v}}), "handler");
    ASSERT_FALSE(got.ok()) << json::write_compact(v);
    EXPECT_EQ(got.error(), bad_id + "invalid type: expected a non-negative whole number");
  }
  EXPECT_EQ(shell::required_id_arg(call("listen", json::Object{}), "handler").error(),
            bad_id + "missing required key handler");

  // A target is a bare label, or an object that carries one under label; anything else is an
  // error.
  EXPECT_EQ(*shell::target_arg(call("emit_to", json::Object{{"target", "main"}})), "main");
  EXPECT_EQ(*shell::target_arg(call("emit_to", json::Object{{"target", json::Object{{"kind", "W"}, {"label", "x"}}}})),
            "x");
  EXPECT_EQ(shell::target_arg(call("emit_to", json::Object{{"target", 1.0}})).error(),
            "invalid args `target` for command `emit_to`: expected a window label");
  // A missing payload becomes the text null; a present one is written as compact JSON.
  EXPECT_EQ(shell::payload_arg(call("emit", json::Object{})), "null");
  EXPECT_EQ(shell::payload_arg(call("emit", json::Object{{"payload", json::Array{1.5, nullptr}}})), "[1.5,null]");
}

// state_not_managed ends the process with a message that names the type it was given.
TEST(StateNotManagedDeathTest, NamesTheTypeAndStops) {
  EXPECT_DEATH(shell::state_not_managed("State"),
               "state not managed: the shared state of type `State` was used before it was registered");
}

}  // namespace
