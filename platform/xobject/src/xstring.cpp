// xstring, UTF-8/UTF-16 conversion and the formatter.
#include "xobject/xstring.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "xobject/xobject.h"

// ---------------------------------------------------------------------------
// UTF-8 <-> UTF-16
// ---------------------------------------------------------------------------

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[i]; advances i. Invalid sequences (overlong,
// surrogates, beyond U+10FFFF, truncated) give U+FFFD and consume one byte.
char32_t decodeUtf8(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int n;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    n = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k <= n; ++k) {
    if (i + static_cast<std::size_t>(k) >= s.size()) {
      ++i;
      return kReplacement;
    }
    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += static_cast<std::size_t>(n) + 1;
  return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::u16string xUtf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t cp = decodeUtf8(text, i);
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      out += static_cast<char16_t>(0xD800 | (v >> 10));
      out += static_cast<char16_t>(0xDC00 | (v & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string xUtf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;  // lone surrogate
    }
    appendUtf8(out, c);
  }
  return out;
}

// ---------------------------------------------------------------------------
// xstring
// ---------------------------------------------------------------------------

xstring::xstring(const char* text) {
  const auto v = reinterpret_cast<std::uintptr_t>(text);
  if (text == nullptr || v == XNULL_TEXT_MARKER) {
    m_state = State::Null;
  } else if (v == XUNINIT_TEXT_MARKER) {
    m_state = State::Uninit;
  } else {
    m_state = State::Text;
    m_text = text;
  }
}

xstring::xstring(const char16_t* wide) {
  const auto v = reinterpret_cast<std::uintptr_t>(wide);
  if (wide == nullptr || v == XNULL_TEXT_MARKER) {
    m_state = State::Null;
  } else if (v == XUNINIT_TEXT_MARKER) {
    m_state = State::Uninit;
  } else {
    m_state = State::Text;
    m_text = xUtf16ToUtf8(wide);
  }
}

xstring::xstring(std::u16string_view wide) : m_state(State::Text), m_text(xUtf16ToUtf8(wide)) {}

const char* xstring::c_str() const noexcept {
  switch (m_state) {
    case State::Null: return reinterpret_cast<const char*>(XNULL_TEXT_MARKER);
    case State::Uninit: return reinterpret_cast<const char*>(XUNINIT_TEXT_MARKER);
    case State::Text: break;
  }
  return m_text.c_str();
}

std::u16string xstring::wide() const { return xUtf8ToUtf16(m_text); }

const char16_t* xstring::wstr() const {
  if (m_state != State::Text) return nullptr;
  if (!m_wideValid) {
    m_wide = xUtf8ToUtf16(m_text);
    m_wideValid = true;
  }
  return m_wide.c_str();
}

xstring& xstring::operator+=(const xstring& o) {
  m_state = State::Text;
  m_text += o.m_text;
  m_wideValid = false;
  return *this;
}

xstring& xstring::operator+=(const char* text) { return *this += xstring(text); }

int xstring::compare(const xstring& o) const noexcept {
  if (m_state != o.m_state) return m_state < o.m_state ? -1 : 1;
  const int c = m_text.compare(o.m_text);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

namespace {

// Splits text into words at any of the separator characters.
std::vector<std::string_view> words(std::string_view text, const char* separators) {
  std::string_view seps = (separators && !xIsMarker(separators)) ? separators : " \t\n";
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && seps.find(text[i]) != std::string_view::npos) ++i;
    if (i >= text.size()) break;
    std::size_t j = i;
    while (j < text.size() && seps.find(text[j]) == std::string_view::npos) ++j;
    out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

int xstring::GetNWords(const char* separators) const {
  return static_cast<int>(words(m_text, separators).size());
}

xstring xstring::GetWord(int i, const char* separators) const {
  const auto w = words(m_text, separators);
  if (i < 0 || static_cast<std::size_t>(i) >= w.size()) return xstring();
  return xstring(w[static_cast<std::size_t>(i)]);
}

bool xstring::ToInt(int& out) const {
  if (m_state != State::Text || m_text.empty()) return false;
  const char* s = m_text.c_str();
  if (!(s[0] == '-' || s[0] == '+' || (s[0] >= '0' && s[0] <= '9'))) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s, &end, 10);
  if (errno != 0 || end == s || *end != '\0' || v < INT_MIN || v > INT_MAX) return false;
  if ((s[0] == '-' || s[0] == '+') && (s[1] < '0' || s[1] > '9')) return false;
  out = static_cast<int>(v);
  return true;
}

int xstring::Substitute(const char* from, const char* to) {
  if (m_state != State::Text || xIsNullOrMarker(from) || *from == '\0') return 0;
  const std::string_view f(from);
  const std::string_view t = xIsNullOrMarker(to) ? std::string_view() : std::string_view(to);
  std::string out;
  int n = 0;
  std::size_t i = 0;
  for (;;) {
    const std::size_t p = m_text.find(f, i);
    if (p == std::string::npos) break;
    out.append(m_text, i, p - i);
    out += t;
    i = p + f.size();
    ++n;
  }
  if (n == 0) return 0;
  out.append(m_text, i, std::string::npos);
  m_text = std::move(out);
  m_wideValid = false;
  return n;
}

xstring& xstring::Printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  VPrintf(format, ap);
  va_end(ap);
  return *this;
}

xstring& xstring::VPrintf(const char* format, va_list args) {
  m_text = xvformat(format, args);
  m_state = State::Text;
  m_wideValid = false;
  return *this;
}

// ---------------------------------------------------------------------------
// Formatter
// ---------------------------------------------------------------------------

namespace {

// Formats one conversion with the C library.
template <class T>
void formatOne(std::string& out, const std::string& spec, T value) {
  char buf[512];
  const int n = std::snprintf(buf, sizeof buf, spec.c_str(), value);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof buf) {
    out.append(buf, static_cast<std::size_t>(n));
    return;
  }
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), spec.c_str(), value);
  out.append(big.data(), static_cast<std::size_t>(n));
}

// Pads or cuts text as %s with the given flags, width and precision would.
void formatText(std::string& out, std::string_view text, bool left, int width, int precision) {
  if (precision >= 0 && static_cast<std::size_t>(precision) < text.size())
    text = text.substr(0, static_cast<std::size_t>(precision));
  const std::size_t pad =
      width > 0 && static_cast<std::size_t>(width) > text.size() ? width - text.size() : 0;
  if (!left) out.append(pad, ' ');
  out += text;
  if (left) out.append(pad, ' ');
}

}  // namespace

std::string xvformat(const char* format, va_list args) {
  std::string out;
  if (xIsNullOrMarker(format)) return out;
  va_list ap;
  va_copy(ap, args);
  const char* p = format;
  while (*p) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    const char* start = p++;
    if (*p == '%') {
      out += '%';
      ++p;
      continue;
    }
    // Flags, width, precision.
    std::string flags;
    while (*p && std::strchr("-+ #0'", *p)) flags += *p++;
    int width = -1;
    bool left = flags.find('-') != std::string::npos;
    if (*p == '*') {
      width = va_arg(ap, int);
      if (width < 0) {
        left = true;
        width = width == INT_MIN ? INT_MAX : -width;
        flags += '-';
      }
      ++p;
    } else if (*p >= '0' && *p <= '9') {
      width = 0;
      while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    }
    int precision = -1;
    if (*p == '.') {
      ++p;
      precision = 0;
      if (*p == '*') {
        precision = va_arg(ap, int);
        if (precision < 0) precision = -1;
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') precision = precision * 10 + (*p++ - '0');
      }
    }
    // Length modifiers (C99 and the Windows ones: w, I64, I32, I). `len`
    // holds one letter: h, H (hh), l, q (ll), j, z, t, L, or 0.
    char len = 0;
    bool wideText = false;
    for (;;) {
      if (*p == 'h') {
        len = len == 'h' ? 'H' : 'h';
        ++p;
      } else if (*p == 'l') {
        len = len == 'l' ? 'q' : 'l';
        ++p;
      } else if (*p == 'j' || *p == 'z' || *p == 't' || *p == 'L') {
        len = *p++;
      } else if (*p == 'w') {
        wideText = true;
        ++p;
      } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
        len = 'q';
        p += 3;
      } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
        len = 0;
        p += 3;
      } else if (p[0] == 'I') {
        len = 'z';
        ++p;
      } else {
        break;
      }
    }
    const char conv = *p;
    if (!conv) {
      out.append(start);
      break;
    }
    ++p;
    std::string spec(1, '%');
    spec += flags;
    if (width >= 0) spec += std::to_string(width);
    if (precision >= 0) {
      spec += '.';
      spec += std::to_string(precision);
    }
    switch (conv) {
      case 's':
      case 'S': {
        const bool wide = conv == 'S' ? len != 'h' : (wideText || len == 'l');
        if (wide) {
          const auto* w = va_arg(ap, const char16_t*);
          if (xIsNullOrMarker(w)) formatText(out, "(null)", left, width, precision);
          else formatText(out, xUtf16ToUtf8(w), left, width, precision);
        } else {
          const char* s = va_arg(ap, const char*);
          if (xIsNullOrMarker(s)) formatText(out, "(null)", left, width, precision);
          else formatText(out, s, left, width, precision);
        }
        break;
      }
      case 'c':
      case 'C': {
        const int c = va_arg(ap, int);
        const bool wide = conv == 'C' ? len != 'h' : (wideText || len == 'l');
        std::string text;
        if (wide) text = xUtf16ToUtf8(std::u16string(1, static_cast<char16_t>(c)));
        else text.assign(1, static_cast<char>(c));
        formatText(out, text, left, width, -1);
        break;
      }
      case 'd':
      case 'i':
      case 'o':
      case 'u':
      case 'x':
      case 'X': {
        static const char* const kMods[] = {"", "h", "hh", "l", "ll", "j", "z", "t"};
        const char* mod = kMods[0];
        switch (len) {
          case 'h': mod = kMods[1]; break;
          case 'H': mod = kMods[2]; break;
          case 'l': mod = kMods[3]; break;
          case 'q': mod = kMods[4]; break;
          case 'j': mod = kMods[5]; break;
          case 'z': mod = kMods[6]; break;
          case 't': mod = kMods[7]; break;
          default: break;
        }
        spec += mod;
        spec += conv;
        if (len == 'q') formatOne(out, spec, va_arg(ap, long long));
        else if (len == 'l') formatOne(out, spec, va_arg(ap, long));
        else if (len == 'z') formatOne(out, spec, va_arg(ap, std::size_t));
        else if (len == 'j') formatOne(out, spec, va_arg(ap, intmax_t));
        else if (len == 't') formatOne(out, spec, va_arg(ap, ptrdiff_t));
        else formatOne(out, spec, va_arg(ap, int));
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A': {
        if (len == 'L') {
          spec += "L";
          spec += conv;
          formatOne(out, spec, va_arg(ap, long double));
        } else {
          spec += conv;
          formatOne(out, spec, va_arg(ap, double));
        }
        break;
      }
      case 'p': {
        spec += 'p';
        formatOne(out, spec, va_arg(ap, void*));
        break;
      }
      case 'n':
        (void)va_arg(ap, void*);  // refused: writing through an argument
        break;
      default:
        out.append(start, static_cast<std::size_t>(p - start));  // unknown: kept as text
        break;
    }
  }
  va_end(ap);
  return out;
}

std::string xformat(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string s = xvformat(format, ap);
  va_end(ap);
  return s;
}
