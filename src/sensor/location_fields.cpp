/*
 * Checks the location table at compile time and answers lookups in it at run time. The key-order
 * names come from the ZANTROPE_LOCATION_KEYS macro, and the static_asserts tie them one to one to
 * kLocationFields, so the key-order array needs no handling of a missing name. The lookups are
 * linear scans that hand out pointers or views into the constant tables.
 */
#include "sensor/location_fields.h"

namespace {

// The data types' names in the order of the keys.
constexpr std::string_view kKeyOrder[] = {
#define ZANTROPE_KEY_NAME(name, pid) #name,
    ZANTROPE_LOCATION_KEYS(ZANTROPE_KEY_NAME)
#undef ZANTROPE_KEY_NAME
};
static_assert(std::size(kKeyOrder) == kLocationFieldCount);

constexpr std::size_t TableIndexOf(std::string_view name) {
    for (std::size_t i = 0; i < kLocationFieldCount; ++i)
        if (kLocationFields[i].name == name) return i;
    return kLocationFieldCount;
}

// Every key has exactly one entry: each name is found, and no two names
// find the same entry.
constexpr bool EveryKeyOnce() {
    bool seen[kLocationFieldCount] = {};
    for (std::string_view name : kKeyOrder) {
        const std::size_t i = TableIndexOf(name);
        // TableIndexOf answers kLocationFieldCount for an unknown name; testing that first keeps
        // seen[i] within its bounds.
        if (i == kLocationFieldCount || seen[i]) return false;
        seen[i] = true;
    }
    return true;
}
static_assert(EveryKeyOnce(), "kLocationFields must hold each location key once");

// Each form has what it needs.
constexpr bool FormsAreComplete() {
    for (const LocationField& f : kLocationFields) {
        // Both directions are checked: a Speed entry with a format fails just as a Value entry
        // without one does.
        if ((f.form == DetailLineForm::Value) != (f.format != nullptr)) return false;
        if ((f.form == DetailLineForm::Enumerated) != !f.enumTexts.empty()) return false;
    }
    return true;
}
static_assert(FormsAreComplete(), "a Value line needs a format, an Enumerated line its texts");

}  // namespace

const std::array<const LocationField*, kLocationFieldCount>& LocationFieldsInKeyOrder() {
    static const std::array<const LocationField*, kLocationFieldCount> order = [] {
        std::array<const LocationField*, kLocationFieldCount> out{};
        // EveryKeyOnce guarantees that the index is below kLocationFieldCount.
        for (std::size_t k = 0; k < kLocationFieldCount; ++k) out[k] = &kLocationFields[TableIndexOf(kKeyOrder[k])];
        return out;
    }();
    return order;
}

const LocationField* FindLocationField(const PROPERTYKEY& key) {
    for (const LocationField& f : kLocationFields)
        if (*f.key == key) return &f;
    return nullptr;
}

// For FIX_QUALITY, 4 gives "RTK" and 9 gives an empty view.
std::string_view EnumeratedText(const LocationField& field, std::int32_t value) {
    for (const EnumText& e : field.enumTexts)
        if (e.value == value) return e.text;
    return {};
}
