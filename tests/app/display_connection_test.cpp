// The display connection's set-up: window contents in the request stream on
// X11 unless the user said otherwise, and a send buffer wide enough for a
// repaint.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform/qt/display_connection.h"

namespace {

// Puts an environment variable back as it was when the test ends.
class SavedVariable {
public:
    explicit SavedVariable(const char* name) : m_name(name) {
        if (const char* value = std::getenv(name)) m_value = value;
    }
    ~SavedVariable() {
        if (m_value)
            ::setenv(m_name, m_value->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_value;
};

TEST(DisplayConnection, ImagesGoInTheRequestStreamUnlessTheUserSaidOtherwise) {
    SavedVariable saved("QT_XCB_NO_MITSHM");
    ::unsetenv("QT_XCB_NO_MITSHM");
    PrepareDisplayConnection();
    ASSERT_NE(std::getenv("QT_XCB_NO_MITSHM"), nullptr);

    ::setenv("QT_XCB_NO_MITSHM", "", 1);
    PrepareDisplayConnection();
    EXPECT_STREQ(std::getenv("QT_XCB_NO_MITSHM"), "");
}

TEST(DisplayConnection, NothingToTuneWithoutX) {
    if (QGuiApplication::platformName() == QLatin1String("xcb")) GTEST_SKIP() << "runs without X";
    EXPECT_EQ(TuneDisplayConnection(), 0);
}

// Under Xvfb: the send buffer grows to what the system allows a socket (the
// kernel doubles the value it grants for its own bookkeeping), and a second
// call keeps it.
TEST(DisplayConnection, RealWmSendBufferIsWidened) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs X (tools/run-under-openbox.sh)";
    long limit = 0;
    std::ifstream("/proc/sys/net/core/wmem_max") >> limit;
    if (limit <= 0) GTEST_SKIP() << "the system's socket limit cannot be read";
    const long granted = 2 * std::min(limit, 4L * 1024 * 1024);
    const int size = TuneDisplayConnection();
    EXPECT_GE(size, granted);
    EXPECT_EQ(TuneDisplayConnection(), size);
}

}  // namespace
