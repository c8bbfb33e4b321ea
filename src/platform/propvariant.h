// A tagged value as the sensor interfaces hand it out: a type tag and a
// payload. Readers may take the payload in another form than its tag says,
// so the payload's bytes are always fully initialised.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com.h"

using VARTYPE = std::uint16_t;
enum : VARTYPE {
    VT_EMPTY = 0,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BOOL = 11,
    VT_UI1 = 17,
    VT_UI4 = 19,
    VT_LPWSTR = 31,
    VT_VECTOR = 0x1000,
};

struct CAUB {
    ULONG cElems;
    std::uint8_t* pElems;
};

struct PROPVARIANT {
    VARTYPE vt;
    std::uint16_t wReserved1;
    std::uint16_t wReserved2;
    std::uint16_t wReserved3;
    union {
        std::int32_t lVal;
        std::uint32_t ulVal;
        std::int16_t iVal;
        std::int16_t boolVal;  // VARIANT_TRUE is -1
        float fltVal;
        double dblVal;
        char16_t* pwszVal;
        CAUB caub;  // with VT_VECTOR | VT_UI1
        unsigned char bytes[16];
    };
};

// Zeroes every byte.
void PropVariantInit(PROPVARIANT* value);
// Frees what the value owns and leaves it VT_EMPTY with a zeroed payload.
HRESULT PropVariantClear(PROPVARIANT* value);
HRESULT PropVariantCopy(PROPVARIANT* dest, const PROPVARIANT* source);

HRESULT InitPropVariantFromInt32(std::int32_t v, PROPVARIANT* value);
HRESULT InitPropVariantFromUInt32(std::uint32_t v, PROPVARIANT* value);
HRESULT InitPropVariantFromDouble(double v, PROPVARIANT* value);
HRESULT InitPropVariantFromBoolean(bool v, PROPVARIANT* value);
HRESULT InitPropVariantFromString(std::u16string_view text, PROPVARIANT* value);
HRESULT InitPropVariantFromBuffer(const void* data, std::size_t bytes, PROPVARIANT* value);
// Convenience for vectors of packed 32-bit integers or doubles.
HRESULT InitPropVariantFromInt32Vector(const std::vector<std::int32_t>& v, PROPVARIANT* value);
HRESULT InitPropVariantFromDoubleVector(const std::vector<double>& v, PROPVARIANT* value);

// The value as text, whatever its type: numbers in the C locale, byte
// vectors as "1; 2; 3", text as it stands. VT_EMPTY gives an empty text.
// Fails only for an unknown type tag; the output is then empty.
HRESULT PropVariantToString(const PROPVARIANT& value, std::u16string& text);
