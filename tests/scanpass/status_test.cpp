/*
 * Checks the status record's JSON form, the once-only reply built from a status or an error,
 * publishing a status into shared state and as an event, lookup of the registered state, and the
 * whole-second age of a time stamp. Publishing relies on the shell's headless back end, whose
 * controls expose the emitted events. The Publish fixture registers a fresh State in an app built
 * for each test.
 */
#include "main/status.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/state.hpp"
#include "shell/headless/headless.hpp"

namespace {

using fh::CharacterStatus;
using fh::Status;

// write_status_json appends to whatever out holds, so starting from an empty buffer yields exactly
// one document to compare.
std::string json_of(const Status& s) {
  std::string out;
  fh::write_status_json(s, out);
  return out;
}

TEST(StatusJson, WritesEveryMemberCompactAndExact) {
  Status empty;

  Status full;
  full.wow_dir = "C:\\Games\\World of Warcraft";
  full.api_url = "https://fernhollow.gg/api";
  full.files = {"/g/WTF/Account/A/SavedVariables/Fernhollow.lua", "x/\x7f\xc3\xa9"};
  full.characters = {
      CharacterStatus{"Ann\x01", false, 3, 0, std::nullopt, "line\nbreak \"quoted\"\t\b\f\r"},
      CharacterStatus{"Guild relay", true, 2, 1, "https://fernhollow.gg/s/1", std::nullopt},
  };
  full.last_scan = "2024-05-01 12:00:00";
  // The largest 64-bit unsigned value must print in full as an integer, which rules out routing it
  // through a double.
  full.uploaded_total = 18446744073709551615u;
  full.error = "bad \x1f";

  struct Case {
    const char* name;
    Status status;
    std::string expected;
  };
  const Case cases[] = {
      {"empty", empty,
       R"({"wow_dir":null,"api_url":"","files":[],"characters":[],"last_scan":null,"uploaded_total":0,"error":null})"},
      {"full", full,
       R"({"wow_dir":"C:\\Games\\World of Warcraft","api_url":"https://fernhollow.gg/api",)"
       R"("files":["/g/WTF/Account/A/SavedVariables/Fernhollow.lua","x/)" "\x7f\xc3\xa9" R"("],)"
       R"("characters":[{"name":"Ann\u0001","linked":false,"kept":3,"uploaded":0,"last_url":null,)"
       R"("note":"line\nbreak \"quoted\"\t\b\f\r"},)"
       R"({"name":"Guild relay","linked":true,"kept":2,"uploaded":1,"last_url":"https://fernhollow.gg/s/1","note":null}],)"
       R"("last_scan":"2024-05-01 12:00:00","uploaded_total":18446744073709551615,"error":"bad \u001f"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_of(c.status), c.expected) << c.name;
  }
}

// Only the prefix is compared; the buffer's earlier content stays ahead of the new document.
TEST(StatusJson, AppendsToWhatTheBufferHolds) {
  std::string out = "x";
  fh::write_status_json(Status{}, out);
  EXPECT_EQ(out.substr(0, 12), "x{\"wow_dir\":");
}

// A status resolves with exactly the bytes write_status_json gives, and an error rejects with its
// message as the body. The second reply_status on the same Reply is not delivered, so got holds
// one entry after two calls.
TEST(ReplyStatus, ResolvesWithTheRecordOrRejectsWithTheError) {
  Status s;
  s.api_url = "a";
  std::vector<std::pair<bool, std::string>> got;
  shell::Reply reply([&](bool ok, std::string body) { got.emplace_back(ok, std::move(body)); });
  fh::reply_status(reply, s);
  fh::reply_status(reply, base::error("late"));  // a second answer is dropped
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].first);
  EXPECT_EQ(got[0].second, json_of(s));

  shell::Reply rejected([&](bool ok, std::string body) { got.emplace_back(ok, std::move(body)); });
  fh::reply_status(rejected, base::Result<Status>(base::error("no")));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], std::make_pair(false, std::string("no")));
}

// state is a member initializer, so it exists before the constructor body registers it; app_ then
// owns the built app.
class Publish : public ::testing::Test {
 protected:
  Publish() {
    shell::Builder builder;
    builder.manage(state);
    auto app = std::move(builder).build(shell::Context{});
    EXPECT_TRUE(app.ok());
    app_ = std::make_unique<shell::App>(std::move(app.value()));
  }
  std::shared_ptr<fh::State> state = std::make_shared<fh::State>(fh::Config{});
  std::unique_ptr<shell::App> app_;
};

// publish_status returns the record it was given, stores it in state->current_status and then
// emits its JSON under status. Two calls leave the second record stored and both events in call
// order.
TEST_F(Publish, StoresTheRecordThenEmitsItsJson) {
  Status first;
  first.api_url = "one";
  Status second;
  second.api_url = "two";
  second.characters.push_back(CharacterStatus{"Ann", true, 1, 1, "u", "n"});

  // A listener sees the record already stored when the event comes.
  std::vector<std::string> stored_at_event;
  // Reading the stored record inside the listener shows that the store comes before the emit,
  // since each event sees its own record, one and then two.
  app_->handle().listen("status", [&](const std::string&) {
    stored_at_event.push_back(state->current_status.lock()->api_url);
  });

  EXPECT_EQ(fh::publish_status(app_->handle(), first), first);
  EXPECT_EQ(fh::publish_status(app_->handle(), second), second);

  EXPECT_EQ(*state->current_status.lock(), second);
  auto& ui = shell::headless::controls(app_->handle());
  const std::vector<shell::headless::Emitted> expected = {{"status", json_of(first)}, {"status", json_of(second)}};
  EXPECT_EQ(ui.events(), expected);
  EXPECT_EQ(stored_at_event, (std::vector<std::string>{"one", "two"}));
}

// try_app_state yields the registered pointer or nullptr. app_state returns a reference and, when
// nothing is registered, ends the process with a message naming the type, which EXPECT_DEATH
// matches.
TEST(AppState, FindsTheRegisteredStateOrStopsTheProgram) {
  auto state = std::make_shared<fh::State>(fh::Config{});
  shell::Builder builder;
  builder.manage(state);
  auto with = std::move(builder).build(shell::Context{});
  ASSERT_TRUE(with.ok());
  EXPECT_EQ(fh::try_app_state(with->handle()), state.get());
  EXPECT_EQ(&fh::app_state(with->handle()), state.get());

  auto without = shell::Builder().build(shell::Context{});
  ASSERT_TRUE(without.ok());
  EXPECT_EQ(fh::try_app_state(without->handle()), nullptr);
  EXPECT_DEATH(fh::app_state(without->handle()),
               "state not managed: the shared state of type `State` was used before it was registered");
}

// age rounds down to whole seconds, so 1999 ms gives 1 s. It clamps to zero when the start lies
// after now, as with a start 5 s ahead.
TEST(Age, CountsWholeSecondsAndNothingAhead) {
  using namespace std::chrono;
  const fh::MonotonicTime t0{seconds(100)};
  EXPECT_EQ(fh::age(t0, t0 + milliseconds(1999)), seconds(1));
  EXPECT_EQ(fh::age(t0, t0 + seconds(2)), seconds(2));
  EXPECT_EQ(fh::age(t0 + seconds(5), t0), seconds(0));
}

}  // namespace
