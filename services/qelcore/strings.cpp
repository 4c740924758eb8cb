// The small-block allocator and the text conversions.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#include "qelcore/internal.h"
#include "qelcore/qelcore.h"
#include "qelcore/settings.h"

namespace qelcore {
namespace {

// The allocation limit, read from QEL_ALLOC_LIMIT on first use. A value that
// is not a plain decimal byte count leaves the allocator without a limit.
std::atomic<size_t>& AllocLimitSlot() {
  static std::atomic<size_t> limit{[] {
    std::string text = internal::Environment("QEL_ALLOC_LIMIT");
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return size_t{0};
    errno = 0;
    unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE) return size_t{0};
    return static_cast<size_t>(value);
  }()};
  return limit;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

namespace settings {
void SetAllocLimit(size_t bytes) { AllocLimitSlot().store(bytes, std::memory_order_relaxed); }
size_t AllocLimit() { return AllocLimitSlot().load(std::memory_order_relaxed); }
}  // namespace settings

namespace utility {

void* SmallBlockAllocator::Allocate(size_t size) {
  size_t limit = AllocLimitSlot().load(std::memory_order_relaxed);
  if (limit != 0 && size > limit) throw std::bad_alloc();
  // No object can be larger than the address difference type allows.
  if (size > static_cast<size_t>(PTRDIFF_MAX)) throw std::bad_alloc();
  return ::operator new(size == 0 ? 1 : size);
}

void SmallBlockAllocator::Dispose(void* pointer, size_t /*size*/) noexcept {
  ::operator delete(pointer);
}

namespace {

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD, except that with
// bytesFromLowSurrogates a lone U+DC80..U+DCFF becomes the one byte
// 0x80..0xFF it stands for.
std::string Utf16ToBytes(const WString& text, bool bytesFromLowSurrogates) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        ++i;
      } else {
        c = 0xFFFD;
      }
    } else if (bytesFromLowSurrogates && c >= 0xDC80 && c <= 0xDCFF) {
      out.push_back(static_cast<char>(c - 0xDC00));
      continue;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

}  // namespace

std::string UTF16toStdString(const WString& text) { return Utf16ToBytes(text, false); }

std::string UTF16toNativePath(const WString& path) { return Utf16ToBytes(path, true); }

WString UTF8to16(const char* text, size_t length) {
  WString out;
  if (text == nullptr) return out;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < length) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    // Expected length and the valid range of the second byte (this rules out
    // overlong forms, surrogates and values above U+10FFFF).
    size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t c = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      c = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      c = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (size_t k = 0; k < need; ++k, ++j) {
      unsigned char low = k == 0 ? lo : 0x80, high = k == 0 ? hi : 0xBF;
      if (j >= length || s[j] < low || s[j] > high) {
        ok = false;
        break;
      }
      c = (c << 6) | (s[j] & 0x3F);
    }
    // A broken sequence becomes one U+FFFD for its valid leading part.
    i = j;
    if (!ok) {
      out.push_back(0xFFFD);
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

WString UTF8to16(std::string_view text) { return UTF8to16(text.data(), text.size()); }

WString AsciiToUTF16(const char* text, size_t length) {
  WString out;
  if (text == nullptr) return out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) out.push_back(static_cast<unsigned char>(text[i]));
  return out;
}

ByteString ToByteString(std::string_view text) {
  return ByteString(reinterpret_cast<const char8_t*>(text.data()), text.size());
}

}  // namespace utility
}  // namespace qelcore
