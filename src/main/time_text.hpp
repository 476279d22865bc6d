// Local wall-clock time as text, "YYYY-MM-DD HH:MM:SS" (always 19
// characters, no zone, no fraction of a second).
//
// The zone's rules are looked up again on every call, so a change of the
// time zone shows in the next text without a restart. Safe on any thread.
#pragma once

#include <chrono>
#include <string>

namespace fh {

// The instant `t` in local time; the fraction of a second is cut (towards
// the past, also before 1970). Falls back to UTC when the local time cannot
// be worked out.
std::string local_time_text(std::chrono::system_clock::time_point t);

// local_time_text of the current moment.
std::string now_text();

}  // namespace fh
