// One running copy per settings file: the request a later start sends, the
// key made from the settings file's real path, the real program handing
// itself over to a running copy, and what the running window does then.
#include "platform/qt/single_instance.h"

#include <QCoreApplication>
#include <QProcess>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app_test_util.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

TEST(SingleInstanceRequest, ReadsBackWhatWasSentAndNothingElse) {
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string token;
        std::vector<std::string> expected;
        std::string expectedToken;
    } cases[] = {
        {"no arguments", {}, "", {}, ""},
        {"options and an endpoint",
         {"--start", "[::1]:2947:/dev/ttyACM0"},
         "tok_TIME123",
         {"--start", "[::1]:2947:/dev/ttyACM0"},
         "tok_TIME123"},
        {"line breaks and control characters cannot make lines of their own",
         {"a\nend", "b\rc\x7f", "日本語"},
         "x\ny",
         {"a?end", "b?c?", "日本語"},
         "x?y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AnotherStart got;
        ASSERT_TRUE(CSingleInstance::ParseRequest(CSingleInstance::RequestText(c.arguments, c.token), &got));
        EXPECT_EQ(c.expected, got.arguments);
        EXPECT_EQ(c.expectedToken, got.activationToken);
    }
    const std::string whole = CSingleInstance::RequestText({"--start"}, "");
    AnotherStart ignored;
    EXPECT_FALSE(CSingleInstance::ParseRequest(whole.substr(0, whole.size() - 1), &ignored));  // not yet whole
    EXPECT_FALSE(CSingleInstance::ParseRequest("GET / HTTP/1.0\nend\n", &ignored));
    // Unknown lines are skipped; the number of arguments is bounded.
    ASSERT_TRUE(CSingleInstance::ParseRequest("zantrope-start 1\nwhatever\narg x\nend\n", &ignored));
    EXPECT_EQ(std::vector<std::string>{"x"}, ignored.arguments);
    ASSERT_TRUE(
        CSingleInstance::ParseRequest(CSingleInstance::RequestText(std::vector<std::string>(1000, "a"), ""), &ignored));
    EXPECT_EQ(64u, ignored.arguments.size());
}

TEST(SingleInstanceRuntimeFolder, PrivateFolderOfTheUserOrNone) {
    apptest::TempDir dir("zantrope-runtime");
    ASSERT_FALSE(dir.Path().empty());
    static std::string runtime;
    runtime = dir.Path();
    const auto env = [](const char* name) -> const char* {
        return std::string(name) == "XDG_RUNTIME_DIR" ? runtime.c_str() : nullptr;
    };
    std::string problem;
    EXPECT_EQ(dir.Path() + "/zantrope", InstanceRuntimeFolder(env, &problem));
    struct stat st {};
    ASSERT_EQ(0, ::stat((dir.Path() + "/zantrope").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);

    // A folder others may enter is not used; the one in /tmp is taken instead.
    runtime = dir.Path() + "/open";
    fs::create_directories(runtime + "/zantrope");
    ::chmod((runtime + "/zantrope").c_str(), 0777);
    EXPECT_EQ("/tmp/zantrope-" + std::to_string(::geteuid()), InstanceRuntimeFolder(env, &problem));
}

// The key is the settings file's real path: a link to the folder is the
// same program; another folder is another program.
TEST(SingleInstanceLock, OneCopyPerRealSettingsFile) {
    apptest::TempDir dir("zantrope-instance");
    ASSERT_FALSE(dir.Path().empty());
    fs::create_directories(dir.File("runtime"));
    ::chmod(dir.File("runtime").c_str(), 0700);
    fs::create_directories(dir.File("one"));
    fs::create_directories(dir.File("two"));
    fs::create_directory_symlink(dir.File("one"), dir.File("link"));
    std::string problem;

    CSingleInstance first(dir.File("one/zantrope.ini"), dir.File("runtime"));
    ASSERT_EQ(CSingleInstance::Claim::First, first.Take({}, "", 1s, &problem)) << problem;
    EXPECT_TRUE(problem.empty()) << problem;
    EXPECT_TRUE(fs::exists(first.SocketPath()));

    // The running copy does not answer here (nothing runs its event loop).
    CSingleInstance viaLink(dir.File("link/zantrope.ini"), dir.File("runtime"));
    EXPECT_EQ(first.LockPath(), viaLink.LockPath());
    EXPECT_EQ(CSingleInstance::Claim::NoAnswer, viaLink.Take({}, "", 300ms, &problem));

    CSingleInstance other(dir.File("two/zantrope.ini"), dir.File("runtime"));
    EXPECT_NE(first.LockPath(), other.LockPath());
    EXPECT_EQ(CSingleInstance::Claim::First, other.Take({}, "", 1s, &problem));

    CSingleInstance unguarded(dir.File("one/zantrope.ini"), "");
    EXPECT_EQ(CSingleInstance::Claim::Unguarded, unguarded.Take({}, "", 1s, &problem));
}

// Runs the program (a copy in folder) to its end while this process serves
// as the running copy; its exit status, and what it printed.
struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

ProgramRun RunProgram(const std::string& exe, const QStringList& arguments, const std::string& runtime) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(QString::fromStdString(exe), arguments);
    ProgramRun run;
    if (!process.waitForStarted(10000)) return run;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (process.state() != QProcess::NotRunning && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        process.waitForFinished(10);
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

TEST(SingleInstanceProgram, LaterStartHandsItsArgumentsOverAndEndsWithZero) {
    apptest::TempDir dir("zantrope-instance");
    ASSERT_FALSE(dir.Path().empty());
    fs::create_directories(dir.File("runtime"));
    ::chmod(dir.File("runtime").c_str(), 0700);
    const std::string exe = dir.File("zantrope");
    fs::copy_file(ZANTROPE_EXECUTABLE, exe);

    // Where the program finds its lock for XDG_RUNTIME_DIR=runtime.
    fs::create_directories(dir.File("runtime/zantrope"));
    ::chmod(dir.File("runtime/zantrope").c_str(), 0700);
    CSingleInstance running(dir.IniPath(), dir.File("runtime/zantrope"));
    std::string problem;
    ASSERT_EQ(CSingleInstance::Claim::First, running.Take({}, "", 1s, &problem)) << problem;
    std::vector<AnotherStart> starts;
    running.SetAnotherStartHandler([&starts](const AnotherStart& start) { starts.push_back(start); });

    const ProgramRun later =
        RunProgram(exe, {QStringLiteral("--start"), QStringLiteral("127.0.0.1:1")}, dir.File("runtime"));
    EXPECT_EQ(0, later.status) << later.err;
    EXPECT_NE(std::string::npos, later.err.find("already running with " + dir.IniPath())) << later.err;
    ASSERT_EQ(1u, starts.size());
    EXPECT_EQ((std::vector<std::string>{"--start", "127.0.0.1:1"}), starts[0].arguments);
    // It read and wrote nothing of the settings.
    EXPECT_FALSE(fs::exists(dir.IniPath()));
    EXPECT_FALSE(fs::exists(dir.File("~pos.txt")));

    // Help and version still work while a copy runs, and reach no copy.
    const ProgramRun help = RunProgram(exe, {QStringLiteral("--help")}, dir.File("runtime"));
    EXPECT_EQ(0, help.status);
    EXPECT_NE(std::string::npos, help.out.find("--start")) << help.out;
    const ProgramRun version = RunProgram(exe, {QStringLiteral("--version")}, dir.File("runtime"));
    EXPECT_EQ(0, version.status);
    EXPECT_NE(std::string::npos, version.out.find("1.01")) << version.out;
    EXPECT_EQ(1u, starts.size());
}

TEST(SingleInstanceWindow, AnotherStartRestoresTheWindowAndNamesArgumentsItDoesNotUse) {
    apptest::TempDir dir("zantrope-instance");
    ASSERT_FALSE(dir.Path().empty());
    auto dlg = apptest::StartDialog(dir.ExePath());
    dlg->show();
    dlg->showMinimized();
    apptest::ProcessEvents();
    const std::string before = dlg->LogText();

    dlg->OnAnotherStart({}, "");
    apptest::ProcessEvents();
    EXPECT_FALSE(dlg->isMinimized());
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(before, dlg->LogText());  // a plain second start says nothing

    dlg->OnAnotherStart({"--start", "127.0.0.1:2947"}, "");
    EXPECT_EQ(before + "すでに実行中のため、次の起動の引数は使いません: --start 127.0.0.1:2947\r\n", dlg->LogText());
}

}  // namespace
