/*
 * Finds a type's rule by scanning the table, whose order is checked at compile time.
 */
#include "nmea/sentence_types.h"

namespace {

// Entry i must have id i, so an enum value can index the table.
constexpr bool RulesInEnumOrder() {
    for (std::size_t i = 0; i < kNmeaSentenceTypeCount; ++i)
        if (static_cast<std::size_t>(kNmeaSentenceRules[i].id) != i) return false;
    return true;
}
static_assert(RulesInEnumOrder(), "kNmeaSentenceRules must follow the order of NmeaSentenceType");

}  // namespace

const NmeaSentenceRule* FindNmeaSentenceRule(std::string_view type) {
    for (const NmeaSentenceRule& r : kNmeaSentenceRules)
        if (r.type == type) return &r;
    return nullptr;
}
