// Throughput of FCSTools::DataSet::readData against a plain memcpy of the same bytes.
//
// Every case reads 1,000,000 events x 16 parameters that sit in memory. The header is read
// once up front; an iteration is one readData call, which seeks to DATA itself. Bytes
// processed are the bytes of the DATA segment, so the figures compare directly with memcpy.
//
// Streams:
//   memory  - std::istream over a streambuf that points at the bytes: the stream adds no copy.
//   sstream - std::istringstream built once outside the timing (its construction copies).
//   file    - std::ifstream on a temporary file, which the page cache holds after the first run.
#include "fcs/FCSTools.h"

#include "support/FcsBytes.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kEvents = 1'000'000;
constexpr int kParameters = 16;

enum StreamKind {
    kMemoryStream = 0,
    kStringStream = 1,
    kFileStream = 2,
};

// Read-only, seekable view of bytes owned elsewhere.
class MemoryBuffer : public std::streambuf
{
public:
    MemoryBuffer(const char* data, std::size_t size)
    {
        char* begin = const_cast<char*>(data);
        setg(begin, begin, begin + size);
    }

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                     std::ios_base::openmode which) override
    {
        if (!(which & std::ios_base::in))
            return pos_type(off_type(-1));
        const off_type size = egptr() - eback();
        const off_type base = direction == std::ios_base::beg   ? 0
                              : direction == std::ios_base::cur ? gptr() - eback()
                                                                : size;
        const off_type target = base + offset;
        if (target < 0 || target > size)
            return pos_type(off_type(-1));
        setg(eback(), eback() + target, egptr());
        return pos_type(target);
    }

    pos_type seekpos(pos_type position, std::ios_base::openmode which) override
    {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }
};

std::string floatBytes(bool bigEndian)
{
    std::mt19937 random(42);
    std::uniform_real_distribution<float> value(-100.f, 262144.f);
    std::vector<float> values(static_cast<std::size_t>(kEvents) * kParameters);
    for (float& v : values)
        v = value(random);
    return gxtest::floatFcs(kParameters, values, bigEndian).build();
}

std::string integerBytes(int bits, bool bigEndian)
{
    const int width = bits / 8;
    std::mt19937 random(7);
    std::uniform_int_distribution<std::uint32_t> value(0, bits == 16 ? 65535u : 262143u);
    std::string data(static_cast<std::size_t>(kEvents) * kParameters * width, '\0');
    for (std::size_t i = 0; i < data.size(); i += width) {
        const std::uint32_t v = value(random);
        for (int b = 0; b < width; ++b) {
            const int shift = 8 * (bigEndian ? width - 1 - b : b);
            data[i + b] = static_cast<char>((v >> shift) & 0xff);
        }
    }
    gxtest::FcsBytes fcs;
    fcs.set("$BYTEORD", bigEndian ? "4,3,2,1" : "1,2,3,4");
    fcs.set("$DATATYPE", "I");
    fcs.set("$MODE", "L");
    fcs.set("$NEXTDATA", "0");
    fcs.set("$PAR", std::to_string(kParameters));
    fcs.set("$TOT", std::to_string(kEvents));
    for (int p = 1; p <= kParameters; ++p) {
        fcs.set("$P" + std::to_string(p) + "B", std::to_string(bits));
        fcs.set("$P" + std::to_string(p) + "N", "FL" + std::to_string(p));
        fcs.set("$P" + std::to_string(p) + "R", bits == 16 ? "65536" : "262144");
    }
    fcs.data = std::move(data);
    return fcs.build();
}

// The synthetic files, built once per process: 0 = float, 16 / 32 = integer widths.
const std::string& fcsBytes(int bits, bool bigEndian)
{
    static std::map<std::pair<int, bool>, std::string> cache;
    std::string& bytes = cache[{bits, bigEndian}];
    if (bytes.empty())
        bytes = bits == 0 ? floatBytes(bigEndian) : integerBytes(bits, bigEndian);
    return bytes;
}

std::string temporaryFile(const std::string& bytes, int bits, bool bigEndian)
{
    const std::string path =
        "/tmp/gatrix_bench_fcs_" + std::to_string(bits) + (bigEndian ? "_be" : "_le") + ".fcs";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

void readDataCase(benchmark::State& state, int bits, bool bigEndian, StreamKind kind)
{
    const std::string& bytes = fcsBytes(bits, bigEndian);
    MemoryBuffer memory(bytes.data(), bytes.size());
    std::unique_ptr<std::istream> in;
    std::string path;
    if (kind == kMemoryStream) {
        in = std::make_unique<std::istream>(&memory);
    } else if (kind == kStringStream) {
        in = std::make_unique<std::istringstream>(bytes);
    } else {
        path = temporaryFile(bytes, bits, bigEndian);
        in = std::make_unique<std::ifstream>(path, std::ios::binary);
    }

    FCSTools::Header header;
    header.readText(*in, false);
    FCSTools::DataSet dataSet;
    dataSet.readData(*in, header);
    if (dataSet.data.rows != kEvents || dataSet.data.cols != kParameters) {
        state.SkipWithError("decoded the wrong shape");
        return;
    }

    for (auto _ : state) {
        FCSTools::DataSet result;
        result.readData(*in, header);
        benchmark::DoNotOptimize(result.data.data);
        benchmark::ClobberMemory();
    }
    const auto segmentBytes = static_cast<std::int64_t>(dataSet.header.dataLength);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * segmentBytes);
    if (!path.empty())
        std::remove(path.c_str());
}

void BM_ReadFloat(benchmark::State& state)
{
    readDataCase(state, 0, state.range(0) != 0, static_cast<StreamKind>(state.range(1)));
}

void BM_ReadInt16(benchmark::State& state)
{
    readDataCase(state, 16, state.range(0) != 0, static_cast<StreamKind>(state.range(1)));
}

void BM_ReadInt32(benchmark::State& state)
{
    readDataCase(state, 32, state.range(0) != 0, static_cast<StreamKind>(state.range(1)));
}

// The bandwidth bound: copy the same number of bytes. fresh=1 copies into a newly allocated
// matrix each time, as readData does (first-touch page faults included); fresh=0 into one
// destination reused across iterations.
void BM_Memcpy(benchmark::State& state)
{
    const std::size_t bytes = static_cast<std::size_t>(state.range(0));
    const bool fresh = state.range(1) != 0;
    const std::vector<char> source(bytes, '\x5a');
    cv::Mat reused(static_cast<int>(bytes / (4 * kParameters)), kParameters, CV_32F);
    for (auto _ : state) {
        cv::Mat target = fresh ? cv::Mat(reused.rows, reused.cols, CV_32F) : reused;
        std::memcpy(target.data, source.data(), bytes);
        benchmark::DoNotOptimize(target.data);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

constexpr std::int64_t kFloatBytes = std::int64_t(kEvents) * kParameters * 4;
constexpr std::int64_t kInt16Bytes = std::int64_t(kEvents) * kParameters * 2;

} // namespace

BENCHMARK(BM_Memcpy)
    ->ArgNames({"bytes", "fresh"})
    ->ArgsProduct({{kFloatBytes, kInt16Bytes}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReadFloat)
    ->ArgNames({"bigEndian", "stream"})
    ->ArgsProduct({{0, 1}, {kMemoryStream, kStringStream, kFileStream}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReadInt16)
    ->ArgNames({"bigEndian", "stream"})
    ->ArgsProduct({{0, 1}, {kMemoryStream}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReadInt32)
    ->ArgNames({"bigEndian", "stream"})
    ->ArgsProduct({{0, 1}, {kMemoryStream}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
