// The system's reasons in the language of the user interface: the C
// library's Japanese texts where the system has them, its English ones
// where it does not, from any thread.
#include "platform/system_error.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <netdb.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// Whether this system has the Japanese texts: the locale and the C
// library's Japanese catalogue installed, and no LANGUAGE of the user's
// asking for another language.
bool SystemHasJapanese() {
    const locale_t ja = newlocale(LC_ALL_MASK, "ja_JP.UTF-8", static_cast<locale_t>(nullptr));
    if (!ja) return false;
    freelocale(ja);
    const char* language = std::getenv("LANGUAGE");
    if (language && *language && std::string(language).rfind("ja", 0) != 0) return false;
    return std::filesystem::exists("/usr/share/locale/ja/LC_MESSAGES/libc.mo");
}

struct Reason {
    int error;
    const char* japanese;
    const char* english;
};

const Reason kReasons[] = {
    {ENOSPC, "デバイスに空き領域がありません", "No space left on device"},
    {ENOENT, "そのようなファイルやディレクトリはありません", "No such file or directory"},
    {EACCES, "許可がありません", "Permission denied"},
    {ECONNREFUSED, "接続を拒否されました", "Connection refused"},
    {EHOSTUNREACH, "ホストへの経路がありません", "No route to host"},
    {ETIMEDOUT, "接続がタイムアウトしました", "Connection timed out"},
};

}  // namespace

TEST(SystemErrorText, JapaneseWhereTheSystemHasIt) {
    if (!SystemHasJapanese()) GTEST_SKIP() << "no ja_JP.UTF-8 locale or no Japanese libc catalogue (libc-l10n)";
    for (const Reason& r : kReasons) {
        SCOPED_TRACE(r.english);
        EXPECT_EQ(r.japanese, SystemErrorText(r.error));
        EXPECT_EQ(r.japanese, SystemErrorTextIn("ja_JP.UTF-8", r.error));
    }
    // A number the system does not know still names the number.
    EXPECT_NE(std::string::npos, SystemErrorText(12345).find("12345"));
    EXPECT_EQ("名前またはサービスが不明です", ResolverErrorText(EAI_NONAME));
    EXPECT_EQ("デバイスに空き領域がありません", ResolverErrorText(EAI_SYSTEM, ENOSPC));
}

TEST(SystemErrorText, TheCTextWhereTheLocaleIsMissing) {
    for (const Reason& r : kReasons) {
        EXPECT_EQ(r.english, SystemErrorTextC(r.error));
        EXPECT_EQ(r.english, SystemErrorTextIn("xx_XX.UTF-8", r.error));  // no such locale
    }
    EXPECT_EQ("Unknown error 12345", SystemErrorTextC(12345));
    // Neither the process's locale nor the calling thread's is changed.
    EXPECT_EQ(LC_GLOBAL_LOCALE, uselocale(static_cast<locale_t>(nullptr)));
    ResolverErrorText(EAI_NONAME);
    EXPECT_EQ(LC_GLOBAL_LOCALE, uselocale(static_cast<locale_t>(nullptr)));
    EXPECT_STREQ("Name or service not known", gai_strerror(EAI_NONAME));
}

// Threads asking at once get whole, right texts (strerror would share one
// buffer among them for numbers it does not know).
TEST(SystemErrorText, FromManyThreadsAtOnce) {
    const std::string refused = SystemErrorText(ECONNREFUSED);
    const std::string noName = ResolverErrorText(EAI_NONAME);
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                const int unknown = 10000 + t * 1000 + i;
                if (SystemErrorText(unknown).find(std::to_string(unknown)) == std::string::npos) ++wrong[t];
                if (SystemErrorText(ECONNREFUSED) != refused) ++wrong[t];
                if (ResolverErrorText(EAI_NONAME) != noName) ++wrong[t];
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(std::vector<int>(4, 0), wrong);
}
