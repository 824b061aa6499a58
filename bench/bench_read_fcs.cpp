// The FCS reader alone on one file, as the Python module's read_fcs drives it: seconds of the
// fastest of several reads (header, TEXT and DATA through a file stream, float events).
#include "fcs/FCSTools.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_read_fcs FILE [REPEATS]\n");
        return 2;
    }
    const int repeats = argc > 2 ? std::max(1, std::stoi(argv[2])) : 5;
    double best = 1e300;
    int rows = 0;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        std::ifstream in(argv[1], std::ios::binary);
        FCSTools::Header header;
        header.readText(in, false);
        FCSTools::DataSet dataSet;
        dataSet.readData(in, header);
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        best = std::min(best, seconds.count());
        rows = dataSet.data.rows;
    }
    std::printf("%d %.6f\n", rows, best);
    return 0;
}
