#include "platform/propvariant.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "platform/text.h"

void PropVariantInit(PROPVARIANT* value) {
    if (value) std::memset(value, 0, sizeof(*value));
}

HRESULT PropVariantClear(PROPVARIANT* value) {
    if (!value) return S_OK;
    switch (value->vt) {
    case VT_LPWSTR: std::free(value->pwszVal); break;
    case VT_VECTOR | VT_UI1: std::free(value->caub.pElems); break;
    default: break;
    }
    PropVariantInit(value);
    return S_OK;
}

HRESULT PropVariantCopy(PROPVARIANT* dest, const PROPVARIANT* source) {
    if (!dest || !source) return E_POINTER;
    PropVariantInit(dest);
    switch (source->vt) {
    case VT_LPWSTR: {
        std::u16string_view text = source->pwszVal ? std::u16string_view(source->pwszVal) : std::u16string_view();
        return InitPropVariantFromString(text, dest);
    }
    case VT_VECTOR | VT_UI1: return InitPropVariantFromBuffer(source->caub.pElems, source->caub.cElems, dest);
    default: std::memcpy(dest, source, sizeof(*dest)); return S_OK;
    }
}

HRESULT InitPropVariantFromInt32(std::int32_t v, PROPVARIANT* value) {
    if (!value) return E_POINTER;
    PropVariantInit(value);
    value->vt = VT_I4;
    value->lVal = v;
    return S_OK;
}

HRESULT InitPropVariantFromUInt32(std::uint32_t v, PROPVARIANT* value) {
    if (!value) return E_POINTER;
    PropVariantInit(value);
    value->vt = VT_UI4;
    value->ulVal = v;
    return S_OK;
}

HRESULT InitPropVariantFromDouble(double v, PROPVARIANT* value) {
    if (!value) return E_POINTER;
    PropVariantInit(value);
    value->vt = VT_R8;
    value->dblVal = v;
    return S_OK;
}

HRESULT InitPropVariantFromBoolean(bool v, PROPVARIANT* value) {
    if (!value) return E_POINTER;
    PropVariantInit(value);
    value->vt = VT_BOOL;
    value->boolVal = v ? -1 : 0;
    return S_OK;
}

HRESULT InitPropVariantFromString(std::u16string_view text, PROPVARIANT* value) {
    if (!value) return E_POINTER;
    PropVariantInit(value);
    auto* p = static_cast<char16_t*>(std::malloc((text.size() + 1) * sizeof(char16_t)));
    if (!p) return E_OUTOFMEMORY;
    if (!text.empty()) std::memcpy(p, text.data(), text.size() * sizeof(char16_t));
    p[text.size()] = 0;
    value->vt = VT_LPWSTR;
    value->pwszVal = p;
    return S_OK;
}

HRESULT InitPropVariantFromBuffer(const void* data, std::size_t bytes, PROPVARIANT* value) {
    if (!value) return E_POINTER;
    PropVariantInit(value);
    if (bytes > std::numeric_limits<ULONG>::max()) return E_INVALIDARG;
    if (bytes > 0 && !data) return E_POINTER;
    std::uint8_t* p = nullptr;
    if (bytes > 0) {
        p = static_cast<std::uint8_t*>(std::malloc(bytes));
        if (!p) return E_OUTOFMEMORY;
        std::memcpy(p, data, bytes);
    }
    value->vt = VT_VECTOR | VT_UI1;
    value->caub.cElems = static_cast<ULONG>(bytes);
    value->caub.pElems = p;
    return S_OK;
}

HRESULT InitPropVariantFromInt32Vector(const std::vector<std::int32_t>& v, PROPVARIANT* value) {
    return InitPropVariantFromBuffer(v.data(), v.size() * sizeof(std::int32_t), value);
}

HRESULT InitPropVariantFromDoubleVector(const std::vector<double>& v, PROPVARIANT* value) {
    return InitPropVariantFromBuffer(v.data(), v.size() * sizeof(double), value);
}

namespace {

template <class T>
std::string numberText(T v) {
    char buf[64];
    std::to_chars_result r;
    // A float carries about 7 significant digits: its shortest exact form
    // (0.1f gives "0.1") rather than 15 digits of binary noise.
    if constexpr (std::is_same_v<T, float>)
        r = std::to_chars(buf, buf + sizeof buf, v);
    else if constexpr (std::is_floating_point_v<T>)
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    else
        r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}  // namespace

HRESULT PropVariantToString(const PROPVARIANT& value, std::u16string& text) {
    text.clear();
    std::string ascii;
    switch (value.vt) {
    case VT_EMPTY: return S_OK;
    case VT_I2: ascii = numberText(value.iVal); break;
    case VT_I4: ascii = numberText(value.lVal); break;
    case VT_UI4: ascii = numberText(value.ulVal); break;
    case VT_R4: ascii = numberText(value.fltVal); break;
    case VT_R8: ascii = numberText(value.dblVal); break;
    case VT_BOOL: ascii = value.boolVal ? "TRUE" : "FALSE"; break;
    case VT_LPWSTR:
        if (value.pwszVal) text = value.pwszVal;
        return S_OK;
    case VT_VECTOR | VT_UI1:
        for (ULONG i = 0; i < value.caub.cElems; ++i) {
            if (i) ascii += "; ";
            ascii += numberText(static_cast<unsigned>(value.caub.pElems[i]));
        }
        break;
    default: return E_INVALIDARG;
    }
    text.assign(ascii.begin(), ascii.end());
    return S_OK;
}
