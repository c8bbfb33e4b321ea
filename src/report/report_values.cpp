#include "report/report_values.h"

#include <cstring>

namespace {

// A value read from the report, cleared when it goes out of scope.
struct ScopedValue {
    PROPVARIANT value;
    ScopedValue(ISensorDataReport* report, const PROPERTYKEY& key) {
        PropVariantInit(&value);
        if (report) report->GetSensorValue(key, &value);
    }
    ~ScopedValue() { PropVariantClear(&value); }
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;

    // The payload of a byte vector, or nothing when the value is not one.
    std::string_view Bytes() const {
        if (value.vt != (VT_VECTOR | VT_UI1) || !value.caub.pElems) return {};
        return {reinterpret_cast<const char*>(value.caub.pElems), value.caub.cElems};
    }
};

template <class T>
std::vector<T> unpack(std::string_view bytes) {
    std::vector<T> out(bytes.size() / sizeof(T));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
}

}  // namespace

bool ReportHasValue(ISensorDataReport* report, const PROPERTYKEY& key) {
    ScopedValue v(report, key);
    return v.value.vt != VT_EMPTY;
}

std::int32_t ReadReportInt(ISensorDataReport* report, const PROPERTYKEY& key) {
    ScopedValue v(report, key);
    std::int32_t out;
    std::memcpy(&out, v.value.bytes, sizeof out);
    return out;
}

double ReadReportDouble(ISensorDataReport* report, const PROPERTYKEY& key) {
    ScopedValue v(report, key);
    double out;
    std::memcpy(&out, v.value.bytes, sizeof out);
    return out;
}

std::string ReadReportText(ISensorDataReport* report, const PROPERTYKEY& key) {
    ScopedValue v(report, key);
    std::u16string wide;
    if (FAILED(PropVariantToString(v.value, wide))) return {};
    return NormalizeLineBreaks(Utf16ToUtf8(wide));
}

std::vector<std::int32_t> ReadReportInt32Vector(ISensorDataReport* report, const PROPERTYKEY& key) {
    ScopedValue v(report, key);
    return unpack<std::int32_t>(v.Bytes());
}

std::vector<double> ReadReportDoubleVector(ISensorDataReport* report, const PROPERTYKEY& key) {
    ScopedValue v(report, key);
    return unpack<double>(v.Bytes());
}

std::string NormalizeLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\r' || text[i] == '\n') {
            while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
            out += "\r\n";
        } else {
            out += text[i++];
        }
    }
    return out;
}
