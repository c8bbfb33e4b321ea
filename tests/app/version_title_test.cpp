// The caption: product name and version read back from the executable file.
#include <filesystem>
#include <gtest/gtest.h>

#include "platform/version_strings.h"
#include "app_test_util.h"

using apptest::SensorSetup;
using apptest::TempDir;

TEST(VersionTitle, TheBuiltProgramCarriesItsVersion) {
    FileVersionStrings strings;
    ReadFileVersionStrings(ZANTROPE_EXECUTABLE, strings);
    EXPECT_EQ("Zantrope", strings.Get(VersionField::ProductName));
    EXPECT_EQ("1.01", strings.Get(VersionField::ProductVersion));
    EXPECT_EQ("1.01", strings.Get(VersionField::FileVersion));
    EXPECT_EQ("Zantrope ver.1.01", VersionTitle(ZANTROPE_EXECUTABLE));
}

TEST(VersionTitle, CaptionIsReadFromTheExecutableFile) {
    SensorSetup sensors;
    TempDir dir;
    // A copy of the program in a folder of its own, renamed: the caption
    // comes from the file, whatever it is called.
    std::filesystem::copy_file(ZANTROPE_EXECUTABLE, dir.File("gpslogger"));
    {
        auto dlg = apptest::StartDialog(dir.File("gpslogger"));
        EXPECT_EQ(QStringLiteral("Zantrope ver.1.01"), dlg->windowTitle());
    }
    // A file without version information gives " ver.".
    dir.Write("plain", "#!/bin/sh\n");
    auto dlg = apptest::StartDialog(dir.File("plain"));
    EXPECT_EQ(QStringLiteral(" ver."), dlg->windowTitle());
}
