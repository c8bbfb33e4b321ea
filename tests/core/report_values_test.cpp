/*
 * Checks the readers that pull numbers, texts and vectors out of a sensor report's PROPVARIANT
 * values. Most tests store a value in a MemoryReport under one shared key, read it back and
 * overwrite it for the next case. RawReport takes its place where a test has to choose the raw
 * bytes and the HRESULT, or see what the reader passed in. The number readers take payload bytes
 * without converting, the text reader converts and normalises line breaks, and the vector readers
 * accept byte vectors only.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "report/report_values.h"
#include "sensor/memory_report.h"

namespace {

// One key serves for numbers, texts and vectors alike, since the readers go by the stored value
// and not by the key.
const PROPERTYKEY kKey = SENSOR_DATA_TYPE_CITY;

// Copying with memcpy avoids the aliasing and alignment rules a pointer cast would break. The
// caller must supply at least sizeof(T) readable bytes.
template <class T>
T Reinterpret(const void* bytes) {
    T out;
    std::memcpy(&out, bytes, sizeof out);
    return out;
}

// A report that hands out one raw value for every key, and notes whether
// the value it was given was all zero bytes.
class RawReport final : public ComObject<ISensorDataReport> {
public:
    // Attach takes over the reference the new object starts with, without adding another. Whatever
    // the raw value points to stays the caller's.
    static ComPtr<RawReport> Create(const PROPVARIANT& raw, HRESULT result = S_OK) {
        auto p = ComPtr<RawReport>::Attach(new RawReport());
        p->m_raw = raw;
        p->m_result = result;
        return p;
    }
    HRESULT GetTimestamp(SYSTEMTIME* ts) override {
        *ts = SYSTEMTIME{};
        return S_OK;
    }
    HRESULT GetSensorValue(REFPROPERTYKEY, PROPVARIANT* value) override {
        const unsigned char zero[sizeof(PROPVARIANT)] = {};
        // This has to run before the value is overwritten below. It compares the whole struct, so
        // a reader that set only the type tag and left old bytes in the payload would be noted as
        // false.
        givenZeroed = std::memcmp(value, zero, sizeof zero) == 0;
        // A shallow copy is enough for values that own nothing.
        *value = m_raw;
        // The value is filled in even when the result is a failure, which lets a test see whether
        // the reader looks at the result.
        return m_result;
    }
    bool givenZeroed = false;

private:
    RawReport() = default;
    ~RawReport() override = default;
    PROPVARIANT m_raw{};
    HRESULT m_result = S_OK;
};

TEST(ReportValues, IntAndDoubleTakeThePayloadWhateverTheTag) {
    auto r = MemoryReport::Create();

    r->SetInt(kKey, 42);
    EXPECT_EQ(42, ReadReportInt(r.Get(), kKey));
    const std::uint64_t fortyTwo = 42;
    // The bits of the integer 42 read as a double are a tiny number, not 42.0: nothing is
    // converted.
    EXPECT_EQ(Reinterpret<double>(&fortyTwo), ReadReportDouble(r.Get(), kKey));

    const double d = 35.681236;
    r->SetDouble(kKey, d);
    EXPECT_EQ(d, ReadReportDouble(r.Get(), kKey));
    // The int reader takes the first four bytes of the double; it does not round to 35.
    EXPECT_EQ(Reinterpret<std::int32_t>(&d), ReadReportInt(r.Get(), kKey));

    PROPVARIANT v;
    InitPropVariantFromUInt32(0xFFFFFFFFu, &v);
    r->SetValue(kKey, v);
    EXPECT_EQ(-1, ReadReportInt(r.Get(), kKey));

    // A 16-bit value leaves the upper payload bytes zero.
    PropVariantInit(&v);
    v.vt = VT_I2;
    v.iVal = -2;
    r->SetValue(kKey, v);
    // The 16 bits of -2 are FFFE. With zeros above them the int reader sees 65534, not -2.
    EXPECT_EQ(0xFFFE, ReadReportInt(r.Get(), kKey));

    InitPropVariantFromBoolean(true, &v);
    r->SetValue(kKey, v);
    // True is stored as the 16-bit value -1, so it reads as 65535 and not as 1; a caller should
    // test for non-zero.
    EXPECT_EQ(0xFFFF, ReadReportInt(r.Get(), kKey));
}

TEST(ReportValues, MissingValuesAndNullReportsReadAsZeroAndEmpty) {
    auto r = MemoryReport::Create();
    // The empty report stands for a key that was never set, the null pointer for having no report
    // at all; both must read alike.
    for (ISensorDataReport* report :
         {static_cast<ISensorDataReport*>(r.Get()), static_cast<ISensorDataReport*>(nullptr)}) {
        EXPECT_EQ(0, ReadReportInt(report, kKey));
        EXPECT_EQ(0.0, ReadReportDouble(report, kKey));
        EXPECT_EQ("", ReadReportText(report, kKey));
        EXPECT_TRUE(ReadReportInt32Vector(report, kKey).empty());
        EXPECT_TRUE(ReadReportDoubleVector(report, kKey).empty());
    }
}

// Each read hands the report a zeroed value and does not look at the result.
TEST(ReportValues, ValueIsZeroedBeforeTheReadAndResultIsNotTested) {
    PROPVARIANT raw;
    InitPropVariantFromInt32(7, &raw);
    auto r = RawReport::Create(raw, E_FAIL);
    EXPECT_EQ(7, ReadReportInt(r.Get(), kKey));
    EXPECT_TRUE(r->givenZeroed);
    // Cleared so that the text reader has to show the zeroing by itself, not by what the int
    // reader left behind.
    r->givenZeroed = false;
    EXPECT_EQ("7", ReadReportText(r.Get(), kKey));
    EXPECT_TRUE(r->givenZeroed);
}

TEST(ReportValues, TextNormalisesEveryRunOfLineBreaks) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A run is any mix of CR and LF, and it becomes one CRLF however long it is. The five
    // characters \n\r\r\n\n give a single break, so blank lines disappear.
    const Case cases[] = {
        {"A\nB", "A\r\nB"},
        {"A\r\nB", "A\r\nB"},
        {"A\r\n\r\nB", "A\r\nB"},
        {"A\rB", "A\r\nB"},
        {"A\n\r\r\n\nB", "A\r\nB"},
        {"A\r\nB\n", "A\r\nB\r\n"},
        {"A\n\n\n", "A\r\n"},
        {"\n\rA", "\r\nA"},
        {"\n", "\r\n"},
        {"", ""},
        {"緯度\n経度", "緯度\r\n経度"},
        {"no breaks", "no breaks"},
    };
    auto r = MemoryReport::Create();
    for (const Case& c : cases) {
        EXPECT_EQ(c.out, NormalizeLineBreaks(c.in)) << c.in;
        r->SetText(kKey, c.in);
        EXPECT_EQ(c.out, ReadReportText(r.Get(), kKey)) << c.in;
    }
}

TEST(ReportValues, TextOfOtherTypes) {
    auto r = MemoryReport::Create();
    r->SetInt(kKey, -42);
    EXPECT_EQ("-42", ReadReportText(r.Get(), kKey));
    r->SetDouble(kKey, 35.5);
    EXPECT_EQ("35.5", ReadReportText(r.Get(), kKey));
    r->SetInt32Vector(kKey, {});
    EXPECT_EQ("", ReadReportText(r.Get(), kKey));
    // A value the text conversion does not know gives an empty text.
    PROPVARIANT odd;
    PropVariantInit(&odd);
    odd.vt = 0x7FFF;
    r->SetValue(kKey, odd);
    EXPECT_EQ("", ReadReportText(r.Get(), kKey));
}

// Far beyond a fixed text buffer: the whole text survives, breaks normalised.
TEST(ReportValues, LongTextIsKeptWhole) {
    std::string in, expected;
    for (int i = 0; i < 3000; ++i) {
        in += "位置\n";
        // In UTF-8 each round adds 7 bytes to the input and 8 to the expected text, which makes
        // 31000 bytes in and 34000 out.
        expected += "位置\r\n";
    }
    in += std::string(10000, 'x');
    expected += std::string(10000, 'x');
    auto r = MemoryReport::Create();
    r->SetText(kKey, in);
    const std::string out = ReadReportText(r.Get(), kKey);
    // Comparing sizes first tells a cut-off text from one with wrong content.
    EXPECT_EQ(expected.size(), out.size());
    EXPECT_EQ(expected, out);
}

TEST(ReportValues, VectorsUnpackWholeElementsOnly) {
    const std::int32_t ints[] = {5, 12, 0x12345678, 9};
    const double doubles[] = {1.5, -2.25};
    struct Case {
        const void* data;
        std::size_t bytes;
        std::vector<std::int32_t> asInts;
        std::vector<double> asDoubles;
    };
    // The byte count is divided by the element size and the rest dropped: 15 bytes hold three ints
    // (12 bytes) or one double (8 bytes), and 7 bytes hold one int and no double.
    const Case cases[] = {
        {ints, 16, {5, 12, 0x12345678, 9}, {Reinterpret<double>(ints), Reinterpret<double>(ints + 2)}},
        {ints, 15, {5, 12, 0x12345678}, {Reinterpret<double>(ints)}},
        {ints, 7, {5}, {}},
        {ints, 3, {}, {}},
        {doubles,
         16,
         {Reinterpret<std::int32_t>(doubles), Reinterpret<std::int32_t>(reinterpret_cast<const char*>(doubles) + 4),
          Reinterpret<std::int32_t>(doubles + 1),
          Reinterpret<std::int32_t>(reinterpret_cast<const char*>(doubles) + 12)},
         {1.5, -2.25}},
        {nullptr, 0, {}, {}},
    };
    auto r = MemoryReport::Create();
    for (const Case& c : cases) {
        r->SetBytes(kKey, c.data, c.bytes);
        EXPECT_EQ(c.asInts, ReadReportInt32Vector(r.Get(), kKey)) << c.bytes;
        EXPECT_EQ(c.asDoubles, ReadReportDoubleVector(r.Get(), kKey)) << c.bytes;
    }
}

// Only byte vectors are unpacked: a text or a number is no vector, and a
// vector that claims bytes without holding any reads as empty.
TEST(ReportValues, NonVectorsReadAsEmptyVectors) {
    auto r = MemoryReport::Create();
    r->SetText(kKey, "1; 2; 3");
    EXPECT_TRUE(ReadReportInt32Vector(r.Get(), kKey).empty());
    // The payload has the eight bytes of one double, yet without the vector tag it must not be
    // unpacked.
    r->SetDouble(kKey, 1.0);
    EXPECT_TRUE(ReadReportDoubleVector(r.Get(), kKey).empty());

    PROPVARIANT broken;
    PropVariantInit(&broken);
    broken.vt = VT_VECTOR | VT_UI1;
    // The tag is right and 64 bytes are claimed, so only a check of the pointer keeps the readers
    // from copying from null.
    broken.caub.cElems = 64;
    broken.caub.pElems = nullptr;
    auto raw = RawReport::Create(broken);
    EXPECT_TRUE(ReadReportInt32Vector(raw.Get(), kKey).empty());
    EXPECT_TRUE(ReadReportDoubleVector(raw.Get(), kKey).empty());
}

}  // namespace
