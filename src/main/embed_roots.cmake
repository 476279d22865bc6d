# Writes OUTPUT, a C++ source that holds the bytes of INPUT (the root
# authorities in PEM form) and defines fh::site_roots_pem().
# Run as: cmake -DINPUT=<pem> -DOUTPUT=<cpp> -P embed_roots.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){20})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from roots.pem by embed_roots.cmake; do not edit.
#include \"main/site_roots.hpp\"

namespace fh {
namespace {
constexpr unsigned char kRootsPem[${byte_count}] = {
${bytes}
};
}  // namespace

std::string_view site_roots_pem() {
  return {reinterpret_cast<const char*>(kRootsPem), sizeof kRootsPem};
}

}  // namespace fh
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
