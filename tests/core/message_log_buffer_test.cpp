// The message log's text without any window: the bounded scroll-back and
// the queue of texts appended on other threads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/format.h"
#include "report/message_log_buffer.h"

namespace {

// The count is in repetitions, not bytes: ten of a three-byte character make 30 bytes.
std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

// Each case has room for 20 bytes, line breaks included. In "several lines" 15 old bytes and 12
// new ones make 27; dropping two 3-byte lines still leaves 21, so a third goes and 18 remain.
TEST(LogBuffer, TrimsWholeLinesOldestFirst) {
    struct Case {
        const char* what;
        std::vector<std::string> before;
        std::string text;
        std::string expected;
        std::size_t droppedLines;
    } cases[] = {
        {"empty box, short line", {}, "abc\r\n", "abc\r\n", 0},
        {"exact fit", {"0123456789\r\n"}, "abcdef\r\n", "0123456789\r\nabcdef\r\n", 0},
        {"one byte over", {"0123456789\r\n"}, "abcdefg\r\n", "abcdefg\r\n", 1},
        {"several lines", {"a\r\nb\r\nc\r\nd\r\ne\r\n"}, "0123456789\r\n", "d\r\ne\r\n0123456789\r\n", 3},
        {"one line without a break", {"0123456789012345"}, "abcde\r\n", "abcde\r\n", 1},
        {"lines of the box, not appends", {"x\r\ny\r\n"}, "1234567\r\n1234\r\n", "y\r\n1234567\r\n1234\r\n", 1},
        {"continued line", {"abc"}, "def\r\n", "abcdef\r\n", 0},
        {"last line without a break goes too", {"0123456789\r\nabcde"}, "ABCDEFGHIJKLMN\r\n", "ABCDEFGHIJKLMN\r\n", 2},
        {"empty text", {"abc\r\n"}, "", "abc\r\n", 0},
        {"invalid UTF-8 is replaced", {}, "a\xff\r\n", "a\xef\xbf\xbd\r\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogBuffer log(20);
        for (const std::string& t : c.before) log.Append(t);
        // Taken before the append, because the returned change is checked against the text it was
        // applied to.
        const std::string old = log.Text();
        const LogBuffer::Change change = log.Append(c.text);
        EXPECT_EQ(c.expected, log.Text());
        EXPECT_EQ(c.droppedLines, change.droppedLines);
        EXPECT_LE(log.Size(), 20u);
        // The change describes exactly what happened.
        EXPECT_EQ(old.substr(0, change.dropped.size()), change.dropped);
        // Cutting the dropped bytes off the front of the old text and adding the inserted ones at
        // its end must give the new text. So inserted has to hold the text as stored: for the
        // invalid byte that is its three-byte replacement, not the byte passed in.
        EXPECT_EQ(old.substr(change.dropped.size()) + change.inserted, log.Text());
    }
}

// The newest 20 bytes set the limit, and the cut then moves forward to a clean place. Ten
// three-byte characters are 30 bytes; byte 10 falls inside the fourth, so six whole ones (18
// bytes) stay.
TEST(LogBuffer, TextLongerThanTheCapacityKeepsItsNewestWholeLines) {
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    } cases[] = {
        {"cut at a line start", "AAAAAAAA\r\nBBBBBBBB\r\nCCCCCCCC\r\n", "BBBBBBBB\r\nCCCCCCCC\r\n"},
        // Only "BB\r\n" is kept, and the old line still fits beside it.
        {"cut inside a line", "AAAAAAAAAAAAAAA\r\nBB\r\n", "old line\r\nBB\r\n"},
        {"one long line", std::string(25, 'x'), std::string(20, 'x')},
        {"one long line with its break", std::string(25, 'x') + "\r\n", std::string(18, 'x') + "\r\n"},
        {"cut inside a character", Repeat("あ", 10), Repeat("あ", 6)},
        {"cut between CR and LF", "xxxx\r\n" + std::string(19, 'y'), std::string(19, 'y')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogBuffer log(20);
        // Ten bytes long, so it survives only where at most ten bytes of the new text are kept.
        log.Append("old line\r\n");
        log.Append(c.text);
        EXPECT_EQ(c.expected, log.Text());
        EXPECT_LE(log.Size(), 20u);
    }
    // Degenerate capacity: nothing fits, nothing loops.
    LogBuffer none(0);
    none.Append("abc\r\n");
    EXPECT_EQ("", none.Text());
}

TEST(LogBuffer, DefaultCapacityIs32767Bytes) {
    LogBuffer log;
    EXPECT_EQ(32767u, log.Capacity());
    // 819 lines of 40 bytes and one of 7 fill it exactly.
    const std::string line = std::string(38, 'L') + "\r\n";
    // The number replaces the first four letters, so a line stays 40 bytes long and shows which
    // one is now the oldest. 819 * 40 + 7 = 32767.
    for (int i = 0; i < 819; ++i) log.Append(Format("%04d", i) + line.substr(4));
    log.Append("abcde\r\n");
    ASSERT_EQ(32767u, log.Size());

    // A new line of 40 bytes drops exactly the oldest line.
    const LogBuffer::Change change = log.Append(std::string(38, 'N') + "\r\n");
    EXPECT_EQ(1u, change.droppedLines);
    EXPECT_EQ(32767u, log.Size());
    EXPECT_EQ(0u, log.Text().find("0001"));

    // Multibyte text counts in bytes: 14 characters of 3 bytes + CR LF.
    const std::string japanese = Repeat("受", 14) + "\r\n";
    ASSERT_EQ(44u, japanese.size());
    log.Append(japanese);
    // The box is full, so 44 bytes need two 40-byte lines dropped, 0001 and 0002. Counting
    // characters (16) would drop just one.
    EXPECT_EQ(0u, log.Text().find("0003"));
    EXPECT_LE(log.Size(), 32767u);
}
