# Writes OUTPUT, a C++ source that holds the bytes of INPUT and defines
# `std::string_view fh::FUNCTION()` over them (declared in embedded_bytes.hpp).
# Run as: cmake -DINPUT=<file> -DOUTPUT=<cpp> -DFUNCTION=<name> -P embed_bytes.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")
get_filename_component(input_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${input_name} by embed_bytes.cmake; do not edit.
#include \"manifest/embedded_bytes.hpp\"

namespace fh {
namespace {
constexpr unsigned char kBytes[${byte_count}] = {
${bytes}
};
}  // namespace

std::string_view ${FUNCTION}() {
  return {reinterpret_cast<const char*>(kBytes), sizeof kBytes};
}

}  // namespace fh
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
