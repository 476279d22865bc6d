#include "lua/reader.hpp"

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "base/utf8.hpp"

// FH_LUA_PORTABLE builds the portable step on x86-64 too (for the fuzz
// target lua_diff_portable_fuzz).
#if defined(__SSE2__) && !defined(FH_LUA_PORTABLE)
#include <emmintrin.h>
#define FH_LUA_SSE2 1
#endif

// How the reader is fast (the values, errors and positions are those of the
// plain reader, which the differential fuzz target lua_diff_fuzz keeps as
// its reference):
// - A string's plain runs (up to a quote, a backslash or a byte of 128 or
//   more) are found 64 bytes at a time (SSE2; a portable SWAR step
//   elsewhere) and copied whole into one scratch buffer that the read keeps,
//   so the buffer is not regrown string after string; the string is then
//   made in one allocation of its exact size. With SSE2 the window's simple
//   escapes (one letter after a backslash) are known from its masks and
//   taken without looking at each stop.
// - UTF-8 is checked while the string is built: a non-ASCII byte in the text
//   is decoded there, and a well-formed sequence is copied whole. Only a
//   string with an ill-formed sequence or an escape that gives a byte of 128
//   or more is checked again as a whole (and repaired), as the plain reader
//   did for every string.
// - A table's entries are built on one stack that the read keeps and moved
//   into a table of exactly their number when the table closes; a large
//   table gives back the stack's pages that its entries leave as they are
//   moved, so that the entries are not held twice.
// - Errors are kept in the parser and returned once, at the top.

namespace lua {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_word_char(char c) { return is_word_start(c) || is_digit(c); }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_number_char(char c) {
  return hex_value(c) >= 0 || c == 'x' || c == 'X' || c == 'p' || c == 'P' || c == '+' ||
         c == '-' || c == '.';
}

std::string at_byte(std::string_view phrase, std::uint64_t pos) {
  std::string text(phrase);
  text += " at byte ";
  text += std::to_string(pos);
  return text;
}

// Whether `s` is well-formed UTF-8; ASCII is passed eight bytes at a time.
bool is_utf8_fast(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    while (pos + 8 <= s.size()) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + pos, 8);
      if ((word & 0x8080808080808080ull) != 0) break;
      pos += 8;
    }
    if (pos >= s.size()) break;
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t n = base::utf8_detail::sequence_at(s, pos, &bad);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

// ---- numbers (as in the plain reader) ------------------------------------------

// The text after "0x": an optional sign and hex digits, within int64.
std::optional<double> parse_hex(std::string_view s) {
  std::size_t i = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) ++i;
  if (i == s.size()) return std::nullopt;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t magnitude = 0;
  for (; i < s.size(); ++i) {
    const int d = hex_value(s[i]);
    if (d < 0) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(d);
    if (magnitude > (limit - digit) / 16) return std::nullopt;
    magnitude = magnitude * 16 + digit;
  }
  // Rounding to nearest is symmetric, so negating the converted magnitude
  // equals converting the negative integer (whose zero has no sign).
  const auto value = static_cast<double>(magnitude);
  return negative && magnitude != 0 ? -value : value;
}

std::size_t skip_digits(std::string_view s, std::size_t i) {
  while (i < s.size() && is_digit(s[i])) ++i;
  return i;
}

// Whether the whole token is a decimal literal; `*scale` is then the
// decimal exponent of its leading digit, roughly (only its sign matters).
bool is_decimal(std::string_view s, long long* scale) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  const std::size_t int_start = i;
  i = skip_digits(s, i);
  const std::size_t int_end = i;
  std::size_t frac_start = i, frac_end = i;
  if (i < s.size() && s[i] == '.') {
    frac_start = i + 1;
    frac_end = i = skip_digits(s, i + 1);
  }
  if (int_end == int_start && frac_end == frac_start) return false;
  long long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    const bool negative = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    const std::size_t exp_start = i;
    for (; i < s.size() && is_digit(s[i]); ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (i == exp_start) return false;
    if (negative) exponent = -exponent;
  }
  if (i != s.size()) return false;

  std::size_t lead = int_start;
  while (lead < int_end && s[lead] == '0') ++lead;
  long long position = static_cast<long long>(int_end - lead);
  if (lead == int_end) {
    std::size_t f = frac_start;
    while (f < frac_end && s[f] == '0') ++f;
    position = -static_cast<long long>(f - frac_start);
  }
  *scale = position + exponent;
  return true;
}

std::optional<double> parse_decimal(std::string_view s) {
  // Up to 15 plain digits (an optional minus before them) are an integer
  // below 2^53: exact as a float, as from_chars would give it.
  {
    const std::size_t start = !s.empty() && s[0] == '-' ? 1 : 0;
    const std::size_t digits = s.size() - start;
    if (digits > 0 && digits <= 15) {
      std::uint64_t n = 0;
      std::size_t i = start;
      for (; i < s.size() && is_digit(s[i]); ++i) n = n * 10 + static_cast<std::uint64_t>(s[i] - '0');
      if (i == s.size()) {
        const auto value = static_cast<double>(n);
        return start == 1 ? -value : value;
      }
    }
  }
  long long scale = 0;
  if (!is_decimal(s, &scale)) return std::nullopt;
  const bool negative = s[0] == '-';
  if (s[0] == '+') s.remove_prefix(1);  // from_chars takes no plus sign
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the float range: infinity above it, zero below it.
    value = scale > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -value : value;
  }
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// ---- the parser -----------------------------------------------------------------

// A byte buffer that grows by doubling and is never zero-filled.
class Scratch {
 public:
  // `w` (a point in the buffer) with room for `more` bytes after it; the
  // buffer may move.
  char* ensure(char* w, std::size_t more) {
    if (static_cast<std::size_t>(end_ - w) >= more) return w;
    return grow(w, more);
  }
  char* begin() {
    if (!data_) grow(nullptr, 64);
    return data_.get();
  }
  // After a long string: the buffer goes back to its first size, so that it
  // adds little to the peak memory of a read.
  void trim() {
    if (capacity_ > kKeep) {
      data_.reset();
      capacity_ = 0;
      end_ = nullptr;
    }
  }

 private:
  char* grow(char* w, std::size_t more) {
    const std::size_t used = data_ ? static_cast<std::size_t>(w - data_.get()) : 0;
    std::size_t cap = capacity_ == 0 ? 4096 : capacity_ * 2;
    while (cap - used < more) cap *= 2;
    std::unique_ptr<char[]> bigger(new char[cap]);
    if (used != 0) std::memcpy(bigger.get(), data_.get(), used);
    data_ = std::move(bigger);
    capacity_ = cap;
    end_ = data_.get() + cap;
    return data_.get() + used;
  }

  static constexpr std::size_t kKeep = 64 * 1024;
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
  char* end_ = nullptr;
};

// The byte that each escape letter gives ("\n" gives a line feed); a byte
// that is no escape letter gives itself.
struct EscapeTable {
  unsigned char byte[256];
  constexpr EscapeTable() : byte() {
    for (int i = 0; i < 256; ++i) byte[i] = static_cast<unsigned char>(i);
    const char letters[] = "abfnrtv";
    const char bytes[] = "\a\b\f\n\r\t\v";
    for (int i = 0; i < 7; ++i) byte[static_cast<unsigned char>(letters[i])] = static_cast<unsigned char>(bytes[i]);
  }
  constexpr unsigned char operator[](unsigned char c) const { return byte[c]; }
};
constexpr EscapeTable kEscapes;

// The stops of the 64 bytes at `p`: bit i of `stops` is set for each byte
// that ends a plain run of a string (a quote, a backslash or a byte of 128
// or more). `simple` holds the backslashes before the window's first other
// stop whose escape is one letter that gives a byte below 128 (not a
// backslash, a digit or a byte of 128 or more, and inside the window): the
// window's bytes up to that stop are its plain runs and these escapes.
struct WindowStops {
  std::uint64_t stops = 0;
  std::uint64_t simple = 0;
};

inline WindowStops window_stops(const char* p) {
  WindowStops out;
#if FH_LUA_SSE2
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below_zero = _mm_set1_epi8('0' - 1);
  const __m128i above_nine = _mm_set1_epi8('9' + 1);
  std::uint64_t q = 0, b = 0, high = 0, digit = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const int shift = 16 * i;
    q |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)))) << shift;
    b |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash)))) << shift;
    high |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v))) << shift;
    // Signed compares: bytes of 128 or more are below '0'.
    const __m128i is_digit = _mm_and_si128(_mm_cmpgt_epi8(v, below_zero), _mm_cmplt_epi8(v, above_nine));
    digit |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(is_digit))) << shift;
  }
  out.stops = q | b | high;
  if (b != 0) {
    // Below the first backslash whose escape is not simple, every backslash
    // starts an escape, so a quote right after one is escaped.
    const std::uint64_t other =
        (q & ~(b << 1)) | high | (b & ((b | digit | high) >> 1)) | (b & (std::uint64_t{1} << 63));
    const std::uint64_t below = other == 0 ? ~std::uint64_t{0} : (other & -other) - 1;
    out.simple = b & below;
  }
#else
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t lows = 0x7F7F7F7F7F7F7F7Full;
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    // 0x80 in each byte of x that is zero, exactly (no borrow between bytes).
    const auto zero_bytes = [](std::uint64_t x) { return ~(((x & lows) + lows) | x | lows); };
    for (int i = 0; i < 8; ++i) {
      std::uint64_t v;
      std::memcpy(&v, p + 8 * i, 8);
      const std::uint64_t flags =
          (zero_bytes(v ^ (ones * '"')) | zero_bytes(v ^ (ones * '\\')) | v) & ~lows;
      // Byte j's flag to bit j.
      out.stops |= (((flags >> 7) * 0x0102040810204080ull) >> 56) << (8 * i);
    }
  } else {
    for (int i = 0; i < 64; ++i) {
      const auto c = static_cast<unsigned char>(p[i]);
      if (c == '"' || c == '\\' || c >= 0x80) out.stops |= std::uint64_t{1} << i;
    }
  }
  // No simple escapes are marked: every stop takes the general step.
#endif
  return out;
}

// Copies the plain run [p, k) of the window at `window` to `w`, 16 bytes at
// a time (most runs are shorter than 16; up to 16 bytes past the run are
// written, for the next bytes to overwrite), and gives the end of the run's
// copy.
inline char* copy_run(char* w, const char* window, unsigned p, unsigned k) {
  std::memcpy(w, window + p, 16);
  for (unsigned i = p + 16; i < k; i += 16) std::memcpy(w + (i - p), window + i, 16);
  return w + (k - p);
}

// The entries of the open tables, outermost first, in one block that grows
// by doubling (a growth moves the entries). Whole pages inside the block are
// the stack's own, so pages that a large table's entries leave can be given
// back while the table is filled.
class EntryStack {
 public:
  EntryStack() = default;
  EntryStack(const EntryStack&) = delete;
  EntryStack& operator=(const EntryStack&) = delete;
  ~EntryStack() {
    std::destroy_n(data_, size_);
    ::operator delete(data_);
  }

  std::size_t size() const { return size_; }
  LuaEntry& operator[](std::size_t i) { return data_[i]; }

  LuaEntry& emplace_back() {
    if (size_ == capacity_) grow();
    LuaEntry* entry = ::new (static_cast<void*>(data_ + size_)) LuaEntry();
    ++size_;
    return *entry;
  }

  // Moves the entries from `base` on into `table` (sized exactly), in order,
  // and drops them. Of a table of kLarge bytes of entries or more, the whole
  // pages that moved entries leave are given back every kGiveBack bytes.
  void move_into(std::size_t base, LuaTable& table) {
    const std::size_t n = size_ - base;
    table.reserve(n);
    const bool give_back = n * sizeof(LuaEntry) >= kLarge;
    char* kept = page_up(reinterpret_cast<char*>(data_ + base));  // the first page not given back
    for (std::size_t i = base; i < size_; ++i) {
      table.push_back(std::move(data_[i]));
      std::destroy_at(data_ + i);
      if (!give_back) continue;
      char* const free_end = page_down(reinterpret_cast<char*>(data_ + i + 1));
      if (free_end - kept >= static_cast<std::ptrdiff_t>(kGiveBack)) {
        ::madvise(kept, static_cast<std::size_t>(free_end - kept), MADV_DONTNEED);
        kept = free_end;
      }
    }
    size_ = base;
  }

 private:
  static constexpr std::size_t kFirstBytes = 64 * 1024;
  static constexpr std::size_t kLarge = 128 * 1024;
  static constexpr std::size_t kGiveBack = 32 * 1024;

  static std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
  }
  static char* page_up(char* p) {
    const std::size_t page = page_size();
    return reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(p) + page - 1) / page * page);
  }
  static char* page_down(char* p) {
    const std::size_t page = page_size();
    return reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(p) / page * page);
  }

  void grow() {
    const std::size_t capacity = capacity_ == 0 ? kFirstBytes / sizeof(LuaEntry) : capacity_ * 2;
    auto* data = static_cast<LuaEntry*>(::operator new(capacity * sizeof(LuaEntry)));
    std::uninitialized_move_n(data_, size_, data);
    std::destroy_n(data_, size_);
    ::operator delete(data_);
    data_ = data;
    capacity_ = capacity;
  }

  LuaEntry* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class Parser {
 public:
  Parser(std::string_view text, std::uint64_t pos) : t_(text.data()), size_(text.size()), pos_(pos) {}

  std::uint64_t pos() const { return pos_; }
  std::string& error() { return error_; }

  void skip_space() {
    while (pos_ < size_) {
      const char c = t_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else if (c == '-' && pos_ + 1 < size_ && t_[pos_ + 1] == '-') {
        const void* eol = std::memchr(t_ + pos_ + 2, '\n', size_ - pos_ - 2);
        pos_ = eol == nullptr ? size_ : static_cast<std::uint64_t>(static_cast<const char*>(eol) - t_) + 1;
      } else {
        return;
      }
    }
  }

  std::string_view word() {
    const std::uint64_t start = pos_;
    while (pos_ < size_ && is_word_char(t_[pos_])) ++pos_;
    return {t_ + start, pos_ - start};
  }

  // One value into `out` (which must not live on the entry stack when the
  // value is a table); false on error, with the text in error().
  bool value(LuaValue& out, std::size_t depth) {
    if (pos_ >= size_) return fail_at("unexpected character", pos_);
    const char c = t_[pos_];
    if (c == '"') return string(out);
    if (c == '{') return table(out, depth);
    if (c == '-' || c == '.' || is_digit(c)) return number(out);
    if (is_word_start(c)) return word_value(out);
    return fail_at("unexpected character", pos_);
  }

 private:
  bool fail_at(std::string_view phrase, std::uint64_t pos) {
    error_ = at_byte(phrase, pos);
    return false;
  }

  // ---- strings

  bool string(LuaValue& out) {
    const char* const t = t_;
    const std::uint64_t size = size_;
    std::uint64_t pos = pos_ + 1;
    char* w = scratch_.begin();
    bool check = false;  // an ill-formed raw sequence or an escape of 128 or more
    for (;;) {
      // 64 bytes at a time while 80 are left (a short copy may read 16
      // bytes past the window): every stop in the window is taken from one
      // mask, the plain runs between them are copied 16 bytes at a time,
      // and the common stops (an escape that is not decimal, a two-byte
      // sequence) are handled here; any other stop goes to the general
      // code below.
      while (pos + 80 <= size) {
        const WindowStops stops = window_stops(t + pos);
        std::uint64_t mask = stops.stops;
        w = scratch_.ensure(w, 96);
        if (mask == 0) {
          std::memcpy(w, t + pos, 64);
          pos += 64;
          w += 64;
          continue;
        }
        unsigned p = 0;  // the first byte of the window not yet taken
        // The simple escapes first: each ends a plain run and gives one byte.
        for (std::uint64_t simple = stops.simple; simple != 0; simple &= simple - 1) {
          const auto k = static_cast<unsigned>(std::countr_zero(simple));
          w = copy_run(w, t + pos, p, k);
          *w++ = static_cast<char>(kEscapes[static_cast<unsigned char>(t[pos + k + 1])]);
          p = k + 2;
        }
        mask = p >= 64 ? 0 : mask & (~std::uint64_t{0} << p);
        while (mask != 0) {
          const auto k = static_cast<unsigned>(std::countr_zero(mask));
          w = copy_run(w, t + pos, p, k);
          const auto c = static_cast<unsigned char>(t[pos + k]);
          const auto next = static_cast<unsigned char>(t[pos + k + 1]);  // within the 80
          if (c == '\\' && k < 63 && static_cast<unsigned>(next - '0') >= 10u) {
            const unsigned char byte = kEscapes[next];
            check |= byte >= 0x80;
            *w++ = static_cast<char>(byte);
            p = k + 2;
          } else if (c >= 0xC2 && c <= 0xDF && k < 63 && (next & 0xC0) == 0x80) {
            w[0] = static_cast<char>(c);
            w[1] = static_cast<char>(next);
            w += 2;
            p = k + 2;
          } else {
            pos += k;  // a quote, a decimal escape or another sequence
            goto stop;
          }
          mask = p >= 64 ? 0 : mask & (~std::uint64_t{0} << p);
        }
        for (unsigned i = p; i < 64; i += 16) std::memcpy(w + (i - p), t + pos + i, 16);
        w += 64 - p;
        pos += 64;
      }
      // The plain run up to a quote, a backslash or a byte of 128 or more,
      // copied block by block (a block is stored whole; only the part
      // before its first stop counts).
#if FH_LUA_SSE2
      {
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        while (pos + 16 <= size) {
          w = scratch_.ensure(w, 16);
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + pos));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
          const auto mask = static_cast<unsigned>(_mm_movemask_epi8(
              _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), v)));
          if (mask != 0) {
            const auto k = static_cast<unsigned>(std::countr_zero(mask));
            pos += k;
            w += k;
            goto stop;
          }
          pos += 16;
          w += 16;
        }
      }
#else
      if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101ull;
        constexpr std::uint64_t highs = 0x8080808080808080ull;
        while (pos + 8 <= size) {
          w = scratch_.ensure(w, 8);
          std::uint64_t v;
          std::memcpy(&v, t + pos, 8);
          std::memcpy(w, &v, 8);
          const std::uint64_t q = v ^ (ones * '"');
          const std::uint64_t b = v ^ (ones * '\\');
          // The lowest flag is exact: the first quote, backslash or high
          // byte (flags above it may be spurious and are not used).
          const std::uint64_t mask = (((q - ones) & ~q) | ((b - ones) & ~b) | v) & highs;
          if (mask != 0) {
            const auto k = static_cast<unsigned>(std::countr_zero(mask)) / 8;
            pos += k;
            w += k;
            goto stop;
          }
          pos += 8;
          w += 8;
        }
      }
#endif
      while (pos < size) {
        const char c = t[pos];
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) >= 0x80) break;
        w = scratch_.ensure(w, 1);
        *w++ = c;
        ++pos;
      }
    stop:
      if (pos >= size) {
        pos_ = pos;
        return fail_at("unterminated string", pos);
      }
      const auto c = static_cast<unsigned char>(t[pos]);
      if (c == '"') {
        ++pos;
        break;
      }
      if (c == '\\') {
        if (pos + 1 >= size) {
          pos_ = size;
          return fail_at("unterminated escape", size);
        }
        const auto e = static_cast<unsigned char>(t[pos + 1]);
        pos += 2;
        unsigned char byte;
        if (static_cast<unsigned>(e - '0') < 10u) {
          // Decimal escape: up to three digits, taken modulo 256.
          unsigned code = e - '0';
          for (int more = 0; more < 2 && pos < size && is_digit(t[pos]); ++more) {
            code = code * 10 + static_cast<unsigned>(t[pos] - '0');
            ++pos;
          }
          byte = static_cast<unsigned char>(code % 256);
        } else {
          byte = kEscapes[e];
        }
        check |= byte >= 0x80;
        w = scratch_.ensure(w, 1);
        *w++ = static_cast<char>(byte);
        continue;
      }
      // A byte of 128 or more: a well-formed sequence is copied whole (its
      // continuation bytes are never a quote or a backslash).
      if (c >= 0xC2 && c <= 0xDF && pos + 1 < size && (static_cast<unsigned char>(t[pos + 1]) & 0xC0) == 0x80) {
        w = scratch_.ensure(w, 2);
        w[0] = static_cast<char>(c);
        w[1] = t[pos + 1];
        w += 2;
        pos += 2;
        continue;
      }
      std::size_t bad = 0;
      std::size_t n = base::utf8_detail::sequence_at(std::string_view(t, size), pos, &bad);
      if (n == 0) {
        check = true;
        n = 1;
      }
      w = scratch_.ensure(w, n);
      std::memcpy(w, t + pos, n);
      w += n;
      pos += n;
    }
    pos_ = pos;
    char* const start = scratch_.begin();  // where the buffer is now
    const std::string_view bytes(start, static_cast<std::size_t>(w - start));
    if (check && !is_utf8_fast(bytes)) {
      out.data.emplace<std::string>(base::utf8_lossy(bytes));
    } else {
      out.data.emplace<std::string>(bytes);
    }
    scratch_.trim();
    return true;
  }

  // ---- numbers and words

  bool number(LuaValue& out) {
    const std::uint64_t start = pos_;
    while (pos_ < size_ && is_number_char(t_[pos_])) ++pos_;
    const std::string_view token(t_ + start, pos_ - start);
    const bool hex = token.size() >= 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X');
    const std::optional<double> value = hex ? parse_hex(token.substr(2)) : parse_decimal(token);
    if (!value) {
      error_ = "bad number " + std::string(token);
      return false;
    }
    out.data.emplace<double>(*value);
    return true;
  }

  bool word_value(LuaValue& out) {
    const std::string_view w = word();
    if (w == "nil") {
      out.data.emplace<Nil>();
    } else if (w == "true") {
      out.data.emplace<bool>(true);
    } else if (w == "false") {
      out.data.emplace<bool>(false);
    } else {
      return fail_at("unexpected word " + std::string(w), pos_);
    }
    return true;
  }

  // ---- tables

  // The value of the entry stack_[index]: read straight into it, except a
  // table, whose own entries may move the stack.
  bool entry_value(std::size_t index, std::size_t depth, bool key) {
    if (pos_ < size_ && t_[pos_] == '{') {
      LuaValue nested;
      if (!value(nested, depth)) return false;
      (key ? stack_[index].key : stack_[index].value) = std::move(nested);
      return true;
    }
    return value(key ? stack_[index].key : stack_[index].value, depth);
  }

  bool table(LuaValue& out, std::size_t depth) {
    if (depth >= max_nesting) return fail_at("nesting too deep", pos_);
    ++pos_;
    const std::size_t base = stack_.size();
    double counter = 1;
    for (;;) {
      skip_space();
      if (pos_ >= size_) return fail_at("unterminated table", pos_);
      const char c = t_[pos_];
      if (c == ',' || c == ';') {
        ++pos_;
        continue;
      }
      if (c == '}') {
        ++pos_;
        stack_.move_into(base, out.data.emplace<LuaTable>());
        return true;
      }
      if (c == '[') {
        ++pos_;
        skip_space();
        const std::size_t index = stack_.size();
        stack_.emplace_back();
        if (!entry_value(index, depth + 1, true)) return false;
        skip_space();
        if (pos_ >= size_ || t_[pos_] != ']') return fail_at("expected ]", pos_);
        ++pos_;
        skip_space();
        if (pos_ >= size_ || t_[pos_] != '=') return fail_at("expected =", pos_);
        ++pos_;
        skip_space();
        if (!entry_value(index, depth + 1, false)) return false;
        continue;
      }
      if (is_word_start(c)) {
        const std::uint64_t mark = pos_;
        const std::string_view name = word();
        skip_space();
        if (pos_ < size_ && t_[pos_] == '=') {
          ++pos_;
          skip_space();
          const std::size_t index = stack_.size();
          stack_.emplace_back().key.data.emplace<std::string>(name);
          if (!entry_value(index, depth + 1, false)) return false;
          continue;
        }
        pos_ = mark;  // not "name = value": the word is a positional value
      }
      const std::size_t index = stack_.size();
      stack_.emplace_back().key.data.emplace<double>(counter);
      if (!entry_value(index, depth + 1, false)) return false;
      counter += 1;
    }
  }

  const char* t_;
  std::uint64_t size_;
  std::uint64_t pos_;
  std::string error_;
  Scratch scratch_;
  EntryStack stack_;
};

}  // namespace

void skip_space(LuaReader& r) {
  if (r.pos >= r.text.size()) return;
  Parser p(r.text, r.pos);
  p.skip_space();
  r.pos = p.pos();
}

std::string_view read_word(LuaReader& r) {
  const std::uint64_t start = r.pos;
  while (r.pos < r.text.size() && is_word_char(r.text[r.pos])) ++r.pos;
  return r.text.substr(start, r.pos - start);
}

base::Result<LuaValue> read_value(LuaReader& r, std::size_t depth) {
  Parser p(r.text, r.pos);
  LuaValue out;
  const bool ok = p.value(out, depth);
  r.pos = p.pos();
  if (!ok) return base::error(std::move(p.error()));
  return out;
}

base::Result<LuaValue> read_saved_variable(std::string_view text, std::string_view name) {
  std::string needle(name);
  needle += " = ";
  std::size_t line = 0;
  for (;;) {
    if (line < text.size() && text[line] != '\n' && text.substr(line).starts_with(needle)) {
      LuaReader r{text, line + needle.size()};
      skip_space(r);
      return read_value(r);
    }
    const std::size_t eol = text.find('\n', line);
    if (eol == std::string_view::npos) break;
    line = eol + 1;
  }
  return base::error(std::string(name) + " is not in this file");
}

}  // namespace lua
