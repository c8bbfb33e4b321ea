/*
 * Checks how the program's file locations are derived from the path of its executable, and how
 * that path is read from the system. The first test is pure string work on a table of paths, so
 * none of them has to exist. The other two use the real file system: the running test binary
 * itself, and symbolic links made in a temporary folder.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/module_path.h"
#include "support/temp_dir.h"

namespace {

TEST(ModulePath, PathsBesideTheExecutable) {
    const struct {
        const char* exe;
        const char* folder;
        const char* name;
        const char* ini;
    } cases[] = {
        {"/opt/gps/logger", "/opt/gps/", "logger", "/opt/gps/logger.ini"},
        {"/opt/gps/logger.bin", "/opt/gps/", "logger", "/opt/gps/logger.ini"},                // extension dropped
        {"/opt/gps/zantrope-old", "/opt/gps/", "zantrope-old", "/opt/gps/zantrope-old.ini"},  // renamed
        {"/a.b/c", "/a.b/", "c", "/a.b/c.ini"},                                   // dots in folders never count
        {"/a.b/c.d.e", "/a.b/", "c.d", "/a.b/c.d.ini"},                           // only the last dot
        {"/home/u/.zantrope", "/home/u/", ".zantrope", "/home/u/.zantrope.ini"},  // hidden file, no extension
        {"/home/u/.zantrope.bin", "/home/u/", ".zantrope", "/home/u/.zantrope.ini"},
        {"/zantrope", "/", "zantrope", "/zantrope.ini"},
        {"zantrope", "", "zantrope", "zantrope.ini"},  // no folder at all
        {"/opt/\xE5\x9C\xB0\xE5\x9B\xB3/gps", "/opt/\xE5\x9C\xB0\xE5\x9B\xB3/", "gps",
         "/opt/\xE5\x9C\xB0\xE5\x9B\xB3/gps.ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exe);
        // The folder keeps its trailing slash, and is empty when the path has none, so a file name
        // can be appended to it directly.
        const SplitExePath split = SplitPath(c.exe);
        EXPECT_EQ(c.folder, split.folder);
        EXPECT_EQ(c.name, split.baseName);
        const ExePaths paths = BuildExePaths(c.exe);
        EXPECT_EQ(c.folder, paths.exeFolder);
        EXPECT_EQ(c.name, paths.exeName);
        EXPECT_EQ(c.ini, paths.iniPath);
        // These two never depend on the executable's name.
        EXPECT_EQ(std::string(c.folder) + "~pos.txt", paths.posFilePath);
        // For "zantrope", which has no folder, this is plain "realtime.html", a relative path.
        EXPECT_EQ(std::string(c.folder) + "realtime.html", paths.realtimeHtmlPath);
    }
}

TEST(ModulePath, RunningExecutableIsFoundByItsFullPath) {
    const std::string exe = GetModuleFileName();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ('/', exe.front());
    // With a null buffer realpath allocates the result, which has to be freed here.
    char* real = ::realpath("/proc/self/exe", nullptr);
    ASSERT_NE(nullptr, real);
    EXPECT_EQ(std::string(real), exe);
    std::free(real);
    EXPECT_EQ(0, ::access(exe.c_str(), X_OK));
}

TEST(ModulePath, LinkTargetsLongerThanTheOldBufferAreReadWhole) {
    const TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string link = dir.File("link");
    // Targets need not exist; lengths around the buffer steps and far beyond 260.
    for (const std::size_t length : {1u, 255u, 256u, 257u, 511u, 512u, 1000u, 4000u}) {
        SCOPED_TRACE(length);
        // Each piece carries its own offset (/dir0, /dir5, /dir10 and so on), so a lost or
        // repeated stretch would show in the comparison. The loop may overshoot; resize then cuts
        // to the exact length, giving "/" for 1.
        std::string target;
        while (target.size() < length) target += "/dir" + std::to_string(target.size());
        target.resize(length);
        ASSERT_EQ(0, ::symlink(target.c_str(), link.c_str()));
        EXPECT_EQ(target, ReadLinkTarget(link));
        // symlink fails if the name already exists, so the link must go before the next length.
        ASSERT_EQ(0, ::unlink(link.c_str()));
    }
    // Failure is reported as an empty string, which no real target can be confused with, as Linux
    // refuses to create a link with an empty target.
    EXPECT_EQ("", ReadLinkTarget(dir.File("missing")));
    EXPECT_EQ("", ReadLinkTarget(dir.Path()));  // not a link
}

}  // namespace
