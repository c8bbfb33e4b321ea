// How long report handling takes per fix while flushes to the disk are slow
// (an SD card, a USB stick): the recorded trip fed at 10 Hz, once with the
// system's fdatasync and once with every flush held up by 500 ms. Report
// handling runs on the window's thread in the program, so its time per fix
// is the delay a fix adds to the window's event loop. Prints figures.
//
//   zantrope_slow_flush_latency [FOLDER]   (default: a new folder in /tmp)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_sync.h"
#include "report/report_processor.h"
#include "support/trip.h"

namespace {

class Processor final : public CReportProcessor {
protected:
    void AppendLog(std::string_view) override {}
    BOOL IsNmeaLogChecked() override { return TRUE; }
    BOOL IsDetailWindowOpen() override { return FALSE; }
    void SetDetailText(const std::string&) override {}
};

int SlowFlush(int fd) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return ::fdatasync(fd);
}

void Run(const char* name, const std::string& folder, FileFlushFunction flush) {
    const FileFlushFunction previous = SetFileFlushFunction(flush);
    const auto trip = LoadTrip();
    std::vector<double> ms;
    unsigned long flushes = 0;
    {
        Processor p;
        p.SetPositionFilePath(folder + "/~pos.txt");
        p.SetSupportedFields(TripPropList());
        p.PrepareReceiving(folder, folder + "/");
        auto due = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < 60 && i < trip.size(); ++i) {
            std::this_thread::sleep_until(due);
            const auto start = std::chrono::steady_clock::now();
            p.HandleReport(trip[i].Get(), FALSE, TRUE);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            due += std::chrono::milliseconds(100);
        }
        const auto endStart = std::chrono::steady_clock::now();
        p.EndWriting();
        const double endMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - endStart).count();
        flushes = p.FileSync().Flushes();
        std::sort(ms.begin(), ms.end());
        std::printf("%-22s fixes %zu  per fix: median %.3f ms  p95 %.3f ms  max %.3f ms  flushes %lu  end %.0f ms\n",
                    name, ms.size(), ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back(), flushes, endMs);
    }
    SetFileFlushFunction(previous);
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder = argc > 1 ? argv[1] : "";
    if (folder.empty()) {
        char templ[] = "/tmp/zantrope-flush-XXXXXX";
        if (!::mkdtemp(templ)) return 1;
        folder = templ;
    }
    const std::string plain = folder + "/plain", slow = folder + "/slow";
    if (::mkdir(plain.c_str(), 0755) != 0 || ::mkdir(slow.c_str(), 0755) != 0) return 1;
    Run("fdatasync", plain, nullptr);
    Run("fdatasync + 500 ms", slow, &SlowFlush);
    return 0;
}
