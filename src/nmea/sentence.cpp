/*
 * Turns a line of text into a checked NMEA sentence, as views into the caller's text or as owned
 * strings, and joins parts back into a sentence body. ParseNmeaSentence copies what
 * ViewNmeaSentence found, so both accept and refuse the same lines. A view holds no text of its
 * own: the characters behind the line must outlive it.
 */
#include "nmea/sentence.h"

#include <algorithm>

#include "nmea/checksum.h"
#include "nmea/sentence_types.h"

// Empty fields are kept, so n commas give n + 1 fields: "a,,b" gives "a", "" and "b", and an empty
// text gives one empty field.
std::vector<std::string> SplitNmeaFields(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            return out;
        }
        out.emplace_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

std::string_view NmeaSentenceView::Field(std::size_t i) const {
    if (i >= fieldCount) return {};
    std::size_t start = 0;  // at the comma before field 0
    // The range check above ensures that this search finds a comma, as fieldCount is the number of
    // commas in fields. In ",a,,b" field 1 starts at the comma at 2 and ends at the one at 3, so
    // it is empty.
    for (std::size_t k = 0; k < i; ++k) start = fields.find(',', start + 1);
    const std::size_t end = fields.find(',', start + 1);
    return fields.substr(start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1);
}

namespace {

// Where the checks of one sentence leave off: the sentence, or why not.
std::optional<NmeaSentenceView> Refuse(NmeaLineProblem why, NmeaLineProblem* problem) {
    if (problem) *problem = why;
    return std::nullopt;
}

bool IsAddressCharacter(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

const NmeaSentenceRule* RuleOf(std::string_view talker, std::string_view type, std::size_t fieldCount) {
    // An address that is not split into talker and type leaves the talker empty, and so never gets
    // a rule.
    if (talker.empty()) return nullptr;
    const NmeaSentenceRule* rule = FindNmeaSentenceRule(type);
    return rule && fieldCount >= rule->minimumFields ? rule : nullptr;
}

}  // namespace

// The checks run in order and the first failure is the one reported; on success *problem is left
// untouched. The length is measured after blanks and line ends are trimmed.
std::optional<NmeaSentenceView> ViewNmeaSentence(std::string_view line, NmeaLineProblem* problem) {
    auto blank = [](char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; };
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    if (line.empty() || (line[0] != '$' && line[0] != '!')) return Refuse(NmeaLineProblem::Start, problem);
    if (line.size() > kMaxNmeaLineLength) return Refuse(NmeaLineProblem::Length, problem);
    for (char c : line)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            return Refuse(NmeaLineProblem::Characters, problem);
    if (!NmeaChecksumMatches(line)) return Refuse(NmeaLineProblem::Checksum, problem);

    // The checksum test has ensured at least four characters, so this drops the start character
    // and "*HH" without wrapping.
    const std::string_view body = line.substr(1, line.size() - 4);
    const std::size_t comma = body.find(',');
    const std::string_view address = body.substr(0, comma);
    if (address.empty() || !std::all_of(address.begin(), address.end(), IsAddressCharacter))
        return Refuse(NmeaLineProblem::Address, problem);
    NmeaSentenceView s;
    s.text = line;
    if (comma != std::string_view::npos) {
        // The leading comma stays in, which makes the comma count equal the field count:
        // "GPGLL,1,2" leaves ",1,2" and 2.
        s.fields = body.substr(comma);
        s.fieldCount = static_cast<std::size_t>(std::count(s.fields.begin(), s.fields.end(), ','));
    }
    // "GPGGA" splits into "GP" and "GGA"; "PGRME", or an address with a digit or another length,
    // stays whole.
    const bool standard = address.size() == 5 && address[0] != 'P' &&
                          std::all_of(address.begin(), address.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (standard) {
        s.talker = address.substr(0, 2);
        s.type = address.substr(2);
    } else {
        s.type = address;  // kept as text only
    }
    return s;
}

std::optional<NmeaSentence> ParseNmeaSentence(std::string_view line, NmeaLineProblem* problem) {
    const std::optional<NmeaSentenceView> view = ViewNmeaSentence(line, problem);
    if (!view) return std::nullopt;
    NmeaSentence s;
    s.text = std::string(view->text);
    s.talker = std::string(view->talker);
    s.type = std::string(view->type);
    // Skipping the leading comma avoids an extra empty field in front. Without the test, substr(1)
    // would throw on empty fields.
    if (view->fieldCount > 0) s.fields = SplitNmeaFields(view->fields.substr(1));
    return s;
}

const NmeaSentenceRule* NmeaRuleOf(const NmeaSentenceView& s) { return RuleOf(s.talker, s.type, s.fieldCount); }

const NmeaSentenceRule* NmeaRuleOf(const NmeaSentence& s) { return RuleOf(s.talker, s.type, s.fields.size()); }

// The result has no checksum; WithNmeaChecksum can add one and keeps a '$' or '!' given as start.
std::string JoinNmeaSentence(char start, std::string_view talker, std::string_view type,
                             const std::vector<std::string>& fields) {
    std::string body(1, start);
    body += talker;
    body += type;
    for (const std::string& f : fields) {
        body += ',';
        body += f;
    }
    return body;
}
