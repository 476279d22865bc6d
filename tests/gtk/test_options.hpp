// Options of the test run given on its command line.
#pragma once

#include <string>

namespace gtk_tests {

// Where the desktop test stores its screenshot; empty: take none.
std::string& screenshot_path();

}  // namespace gtk_tests
