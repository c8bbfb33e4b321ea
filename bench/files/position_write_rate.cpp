// The cost of one rewrite of the position file at the rate a receiver
// delivers fixes (10 Hz), with and without a flush to the disk before the
// rename. Prints mean, median, 90th and 99th percentile and maximum per
// write, in microseconds.
//
//   zantrope_position_write_rate [FOLDER [WRITES]]   (default: /tmp, 100)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_write.h"
#include "report/file_output.h"

namespace {

void Measure(const char* label, const std::string& path, int writes, FileSync sync) {
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(writes));
    for (int i = 0; i < writes; ++i) {
        const std::string text = PositionFileText(35.0 + i * 1e-5, 139.0);
        const auto start = std::chrono::steady_clock::now();
        if (!ReplaceFileAtomically(path, text, sync)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            std::exit(1);
        }
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (double v : us) sum += v;
    const std::size_t n = us.size();
    std::printf("%-9s writes=%zu mean=%.0f median=%.0f p90=%.0f p99=%.0f max=%.0f (us)\n", label, n,
                sum / static_cast<double>(n), us[n / 2], us[n * 9 / 10], us[std::min(n - 1, n * 99 / 100)], us.back());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : "/tmp";
    const int writes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
    const std::string path = folder + "/~pos-rate-bench.txt";
    Measure("volatile", path, writes, FileSync::Volatile);
    Measure("durable", path, writes, FileSync::Durable);
    std::remove(path.c_str());
    return 0;
}
