#include "platform/cp932.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>

#include "platform/text.h"

namespace {

// One conversion descriptor for the length of one conversion.
class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(::iconv_open(to, from)) {}
    ~Converter() {
        if (Ok()) ::iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts the whole input; false on any invalid or unmappable sequence.
    bool Convert(std::string_view in, std::string* out) {
        if (!Ok()) return false;
        ::iconv(m_cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        out->clear();
        char* src = const_cast<char*>(in.data());
        std::size_t srcLeft = in.size();
        char buffer[1024];
        while (srcLeft > 0) {
            char* dst = buffer;
            std::size_t dstLeft = sizeof buffer;
            const std::size_t r = ::iconv(m_cd, &src, &srcLeft, &dst, &dstLeft);
            out->append(buffer, static_cast<std::size_t>(dst - buffer));
            if (r == static_cast<std::size_t>(-1)) {
                if (errno == E2BIG) continue;
                return false;  // EILSEQ or EINVAL (a cut sequence at the end)
            }
            // glibc counts characters it replaced instead of converting
            // exactly; with no //TRANSLIT or //IGNORE asked for there are
            // none, but a lossy conversion must not pass as exact.
            if (r != 0) return false;
        }
        return true;
    }

private:
    iconv_t m_cd;
};

}  // namespace

bool Cp932ToUtf8(std::string_view cp932, std::string* utf8) {
    Converter converter("UTF-8", "CP932");
    return converter.Convert(cp932, utf8);
}

bool Utf8ToCp932(std::string_view utf8, std::string* cp932) {
    if (!IsValidUtf8(utf8)) return false;
    Converter converter("CP932", "UTF-8");
    return converter.Convert(utf8, cp932);
}

std::string CutToCp932Bytes(std::string_view utf8, std::size_t maxBytes, bool* cut) {
    if (cut) *cut = false;
    // Every character takes at most as many bytes in the code page as in
    // UTF-8, so a short text fits without looking closer.
    if (utf8.size() <= maxBytes) return std::string(utf8);
    Converter converter("CP932", "UTF-8");
    std::size_t used = 0;
    std::size_t i = 0;
    std::string encoded;
    while (i < utf8.size()) {
        const std::size_t length = std::min(Utf8SequenceLength(utf8[i]), utf8.size() - i);
        const std::string_view character = utf8.substr(i, length);
        std::size_t bytes = length;
        if (length > 1 && converter.Convert(character, &encoded)) bytes = encoded.size();
        if (used + bytes > maxBytes) {
            if (cut) *cut = true;
            return std::string(utf8.substr(0, i));
        }
        used += bytes;
        i += length;
    }
    return std::string(utf8);
}
