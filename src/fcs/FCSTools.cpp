#include "fcs/FCSTools.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace FCSTools {

// With 4 KiB pages the first fill of a big matrix costs as much in page faults as the copy itself.
void adviseHugePages(cv::Mat& matrix)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t kMinimumBytes = 8u << 20;
    const std::size_t bytes = matrix.total() * matrix.elemSize();
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (bytes < kMinimumBytes || pageSize <= 0)
        return;
    const auto page = static_cast<std::uintptr_t>(pageSize);
    const auto begin = reinterpret_cast<std::uintptr_t>(matrix.data);
    const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t last = (begin + bytes) & ~(page - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)matrix;
#endif
}

namespace {

constexpr std::size_t kBlockSize = 128000;
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
// No FCS value is wider than 8 bytes; a parameter's byte order never needs more entries.
constexpr std::size_t kMaxValueBytes = 8;

// Unsigned decimal number: leading blanks skipped, stops at the first non-digit,
// 0 when there is none; saturates instead of wrapping on absurd values.
std::uint64_t toNumber(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    std::uint64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
        if (value > (kMaxU64 - digit) / 10)
            return kMaxU64;
        value = value * 10 + digit;
    }
    return value;
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b)
{
    return a > kMaxU64 - b ? kMaxU64 : a + b;
}

const std::string* find(const std::map<std::string, std::string>& keywords, const std::string& key)
{
    const auto it = keywords.find(key);
    return it == keywords.end() ? nullptr : &it->second;
}

std::string parameterKey(std::size_t n, const char* suffix)
{
    return "$P" + std::to_string(n) + suffix;
}

// End of the stream in bytes, so that no claim in the file makes us read or reserve
// more than the file holds. -1 when the stream cannot tell.
std::int64_t streamSize(std::istream& in)
{
    in.clear();
    const std::istream::pos_type here = in.tellg();
    if (here == std::istream::pos_type(-1))
        return -1;
    in.seekg(0, std::ios::end);
    const std::istream::pos_type end = in.tellg();
    in.clear();
    in.seekg(here);
    return end == std::istream::pos_type(-1) ? -1 : static_cast<std::int64_t>(end);
}

// Bytes available from absolute position `from` on, at most `wanted`.
std::uint64_t available(std::int64_t size, std::uint64_t from, std::uint64_t wanted)
{
    if (size < 0 || from >= static_cast<std::uint64_t>(size))
        return 0;
    return std::min<std::uint64_t>(wanted, static_cast<std::uint64_t>(size) - from);
}

bool seekTo(std::istream& in, std::uint64_t position)
{
    if (position > static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max()))
        return false;
    in.clear();
    in.seekg(static_cast<std::streamoff>(position));
    return !in.fail();
}

// Reads `length` bytes in fixed blocks into `target`; returns how many arrived.
std::size_t readBlocks(std::istream& in, char* target, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        const std::size_t chunk = std::min(kBlockSize, length - done);
        in.read(target + done, static_cast<std::streamsize>(chunk));
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        done += got;
        if (got < chunk)
            break;
    }
    return done;
}

bool isBigEndian(const Header& header)
{
    if (header.parameters.empty())
        return true;
    const std::vector<std::int64_t>& order = header.parameters.front().byteOrder;
    return order.empty() || order.front() != 0;
}

std::uint32_t byteWeight(std::int64_t significance)
{
    // 2^(8k) in 32-bit arithmetic: bytes of significance 4 and above drop out.
    if (significance < 0 || significance > 3)
        return 0;
    return std::uint32_t(1) << (8 * significance);
}

// Byte-swaps `count` 32-bit words; `target` may be `source`. Compilers turn the plain loop
// into one bswap per word, which costs as much as the copy; SSE2 swaps four at a time.
void swapWords(const char* source, std::size_t count, char* target)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= count; i += 4) {
        __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * i));
        words = _mm_or_si128(_mm_slli_epi16(words, 8), _mm_srli_epi16(words, 8));
        words = _mm_shufflehi_epi16(_mm_shufflelo_epi16(words, 0xB1), 0xB1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 4 * i), words);
    }
#endif
    for (; i < count; ++i) {
        std::uint32_t word;
        std::memcpy(&word, source + 4 * i, 4);
        word = __builtin_bswap32(word);
        std::memcpy(target + 4 * i, &word, 4);
    }
}

void decodeFloat(const std::vector<char>& buffer, const Header& header, bool bigEndian, cv::Mat& out)
{
    const std::size_t columns = header.parameters.size();
    std::size_t rowBytes = 0;
    for (const NDatum& parameter : header.parameters)
        rowBytes += parameter.bits / 8;
    if (columns == 0)
        return;
    // Every value is read as 4 bytes; a row narrower than that would read past it.
    if (rowBytes < 4 * columns)
        throw invalid_bit_length();
    const std::size_t rows = buffer.size() / rowBytes;
    out.create(static_cast<int>(rows), static_cast<int>(columns), CV_32F);
    adviseHugePages(out);
    for (std::size_t r = 0; r < rows; ++r) {
        const char* source = buffer.data() + r * rowBytes;
        auto* target = reinterpret_cast<char*>(out.ptr(static_cast<int>(r)));
        if (bigEndian)
            swapWords(source, columns, target);
        else
            std::memcpy(target, source, 4 * columns);
    }
}

// Float rows without padding go straight from the stream into the matrix, swapped block
// by block while still in cache. Returns false when the rows need the general path.
bool readFloatDirect(std::istream& in, std::uint64_t length, const Header& header, cv::Mat& out)
{
    const std::size_t columns = header.parameters.size();
    std::size_t rowBytes = 0;
    for (const NDatum& parameter : header.parameters)
        rowBytes += parameter.bits / 8;
    if (columns == 0 || rowBytes != 4 * columns)
        return false;
    const std::size_t rows = static_cast<std::size_t>(length / rowBytes);
    cv::Mat matrix(static_cast<int>(rows), static_cast<int>(columns), CV_32F);
    adviseHugePages(matrix);
    char* target = reinterpret_cast<char*>(matrix.data);
    const std::size_t wanted = rows * rowBytes;
    const bool swap = isBigEndian(header);
    std::size_t done = 0;
    while (done < wanted) {
        const std::size_t chunk = std::min(kBlockSize, wanted - done);
        in.read(target + done, static_cast<std::streamsize>(chunk));
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        if (swap)
            swapWords(target + done, got / 4, target + done);
        done += got;
        if (got < chunk)
            break;
    }
    const std::size_t complete = done / rowBytes;
    out = complete == rows ? matrix : matrix.rowRange(0, static_cast<int>(complete)).clone();
    return true;
}

// How one integer column is stored; the common layouts get their own loops, every other
// byte order goes through the weights.
enum class IntegerLayout {
    General,
    U8,
    Little16,
    Big16,
    Little32,
    Big32,
};

IntegerLayout integerLayout(std::size_t width, const std::uint32_t* weights, std::size_t count)
{
    if (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__ || count != width)
        return IntegerLayout::General;
    const auto is = [&](std::initializer_list<std::uint32_t> expected) {
        return std::equal(expected.begin(), expected.end(), weights);
    };
    if (width == 1 && is({1u}))
        return IntegerLayout::U8;
    if (width == 2)
        return is({1u, 1u << 8})   ? IntegerLayout::Little16
               : is({1u << 8, 1u}) ? IntegerLayout::Big16
                                   : IntegerLayout::General;
    if (width == 4)
        return is({1u, 1u << 8, 1u << 16, 1u << 24})   ? IntegerLayout::Little32
               : is({1u << 24, 1u << 16, 1u << 8, 1u}) ? IntegerLayout::Big32
                                                       : IntegerLayout::General;
    return IntegerLayout::General;
}

// `count` values of one layout stored back to back.
void decodeRun(IntegerLayout layout, const unsigned char* source, std::size_t count, std::int32_t* target)
{
    switch (layout) {
    case IntegerLayout::U8:
        for (std::size_t i = 0; i < count; ++i)
            target[i] = source[i];
        return;
    case IntegerLayout::Little16:
    case IntegerLayout::Big16:
        for (std::size_t i = 0; i < count; ++i) {
            std::uint16_t value;
            std::memcpy(&value, source + 2 * i, 2);
            target[i] = layout == IntegerLayout::Big16 ? __builtin_bswap16(value) : value;
        }
        return;
    case IntegerLayout::Little32:
        std::memcpy(target, source, 4 * count);
        return;
    case IntegerLayout::Big32:
        swapWords(reinterpret_cast<const char*>(source), count, reinterpret_cast<char*>(target));
        return;
    case IntegerLayout::General:
        return;
    }
}

// Instruments (Navios, System II, Accuri, Stratedigm) keep flag bits above a power-of-two
// $PnR; other readers mask them away, and so do we. Values are unsigned: a 32-bit parameter
// that keeps its top bit turns the matrix into doubles, which hold each value exactly.
void maskAndWiden(const Header& header, cv::Mat& out)
{
    const std::size_t columns = header.parameters.size();
    std::vector<std::uint32_t> masks(columns, ~std::uint32_t(0));
    bool masking = false;
    bool wide = false;
    for (std::size_t c = 0; c < columns; ++c) {
        const NDatum& parameter = header.parameters[c];
        const std::uint64_t range = parameter.range;
        const std::uint64_t capacity = std::uint64_t(1) << parameter.bits;
        if (range >= 2 && (range & (range - 1)) == 0 && range < capacity) {
            masks[c] = static_cast<std::uint32_t>(range - 1);
            masking = true;
        }
        wide = wide || (parameter.bits == 32 && masks[c] > 0x7FFFFFFFu);
    }
    if (!masking && !wide)
        return;
    cv::Mat widened = wide ? cv::Mat(out.rows, out.cols, CV_64F) : cv::Mat();
    for (int r = 0; r < out.rows; ++r) {
        auto* values = out.ptr<std::uint32_t>(r);
        if (masking)
            for (std::size_t c = 0; c < columns; ++c)
                values[c] &= masks[c];
        if (wide) {
            auto* target = widened.ptr<double>(r);
            for (std::size_t c = 0; c < columns; ++c)
                target[c] = static_cast<double>(values[c]);
        }
    }
    if (wide)
        out = widened;
}

// Integer rows go block by block through a small buffer that stays in cache, and from there
// into the matrix; nothing holds the whole DATA segment twice.
void readInteger(std::istream& in, std::uint64_t length, const Header& header, cv::Mat& out)
{
    const std::size_t columns = header.parameters.size();
    // Per parameter: its width and one weight per stored byte, computed once.
    std::vector<std::size_t> widths(columns);
    std::vector<std::uint32_t> weights;
    std::vector<std::size_t> weightStart(columns + 1, 0);
    std::size_t rowBytes = 0;
    for (std::size_t c = 0; c < columns; ++c) {
        const NDatum& parameter = header.parameters[c];
        // The matrix holds 32-bit integers; wider or empty fields cannot be decoded
        // and would let a keyword size the matrix far beyond the file.
        if (parameter.bits == 0 || parameter.bits > 32)
            throw invalid_bit_length();
        widths[c] = parameter.bits / 8;
        rowBytes += widths[c];
        const std::size_t used = std::min(widths[c], parameter.byteOrder.size());
        for (std::size_t k = 0; k < used; ++k)
            weights.push_back(byteWeight(parameter.byteOrder[k]));
        weightStart[c + 1] = weights.size();
    }
    std::vector<IntegerLayout> layouts(columns);
    bool uniform = columns > 0;
    for (std::size_t c = 0; c < columns; ++c) {
        layouts[c] =
            integerLayout(widths[c], weights.data() + weightStart[c], weightStart[c + 1] - weightStart[c]);
        uniform = uniform && layouts[c] != IntegerLayout::General && layouts[c] == layouts[0];
    }

    const std::size_t rows = rowBytes == 0 ? 0 : static_cast<std::size_t>(length / rowBytes);
    out.create(static_cast<int>(rows), static_cast<int>(columns), CV_32S);
    if (rows == 0) {
        maskAndWiden(header, out);
        return;
    }
    adviseHugePages(out);
    const std::size_t rowsPerBlock = std::max<std::size_t>(1, kBlockSize / rowBytes);
    std::vector<unsigned char> block(rowsPerBlock * rowBytes);
    std::size_t done = 0;
    while (done < rows) {
        const std::size_t wanted = std::min(rowsPerBlock, rows - done) * rowBytes;
        in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(wanted));
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        const std::size_t complete = got / rowBytes;
        auto* target = out.ptr<std::int32_t>(static_cast<int>(done));
        if (uniform) {
            // A fresh matrix is continuous: the block's rows are one run of values.
            decodeRun(layouts[0], block.data(), complete * columns, target);
        } else {
            const unsigned char* source = block.data();
            for (std::size_t r = 0; r < complete; ++r) {
                for (std::size_t c = 0; c < columns; ++c, ++target) {
                    if (layouts[c] != IntegerLayout::General) {
                        decodeRun(layouts[c], source, 1, target);
                    } else {
                        std::uint32_t value = 0;
                        const std::size_t end = weightStart[c + 1];
                        for (std::size_t w = weightStart[c], k = 0; w < end; ++w, ++k)
                            value += static_cast<std::uint32_t>(source[k]) * weights[w];
                        *target = static_cast<std::int32_t>(value);
                    }
                    source += widths[c];
                }
            }
        }
        done += complete;
        if (got < wanted)
            break;
    }
    if (done < rows)
        out = out.rowRange(0, static_cast<int>(done)).clone();
    maskAndWiden(header, out);
}

void decodeAscii(const std::vector<char>& buffer, const Header& header, cv::Mat& out)
{
    const std::size_t columns = header.parameters.size();
    if (columns == 0)
        return;
    std::vector<std::int32_t> values;
    std::vector<std::int32_t> row;
    row.reserve(columns);
    std::size_t i = 0;
    const std::size_t n = buffer.size();
    while (true) {
        while (i < n && std::isspace(static_cast<unsigned char>(buffer[i])))
            ++i;
        if (i >= n || !std::isdigit(static_cast<unsigned char>(buffer[i])))
            break;
        std::uint32_t value = 0;
        for (; i < n && std::isdigit(static_cast<unsigned char>(buffer[i])); ++i)
            value = value * 10u + static_cast<std::uint32_t>(buffer[i] - '0');
        row.push_back(static_cast<std::int32_t>(value));
        if (row.size() == columns) {
            values.insert(values.end(), row.begin(), row.end());
            row.clear();
        }
    }
    const std::size_t rows = values.size() / columns;
    if (rows == 0)
        return;
    cv::Mat(static_cast<int>(rows), static_cast<int>(columns), CV_32S, values.data()).copyTo(out);
}

// Whether DATA at [begin, end] can be the events: outside TEXT, $TOT rows of the declared
// width, all inside the file (a declared end one byte too far is common and harmless).
bool dataOffsetsFit(const Header& header, std::uint64_t begin, std::uint64_t end, std::int64_t size)
{
    if (end < begin || (begin <= header.textEnd && end >= header.textBegin))
        return false;
    std::uint64_t rowBytes = 0;
    for (const NDatum& parameter : header.parameters)
        rowBytes = saturatingAdd(rowBytes, parameter.bits / 8);
    const std::uint64_t length = end - begin + 1;
    const bool counted = header.total > 0 && rowBytes > 0;
    if (counted && length / rowBytes != header.total)
        return false;
    const std::uint64_t needed = counted ? header.total * rowBytes : length;
    const std::uint64_t start = saturatingAdd(static_cast<std::uint64_t>(header.dataSetOffset), begin);
    return size >= 0 && saturatingAdd(start, needed) <= static_cast<std::uint64_t>(size) + (counted ? 0 : 1);
}

// HEADER and TEXT may both give the data offsets. When they differ, one of them is wrong
// (some writers fix only one after editing TEXT): take the pair that fits the events.
void reconcileDataOffsets(Header& header, std::int64_t size)
{
    const std::string* beginText = find(header.keywords, "$BEGINDATA");
    const std::string* endText = find(header.keywords, "$ENDDATA");
    if (!beginText || !endText)
        return;
    const std::uint64_t begin = toNumber(*beginText);
    const std::uint64_t end = toNumber(*endText);
    if ((begin == 0 && end == 0) || (begin == header.dataBegin && end == header.dataEnd))
        return;
    const bool headerFits = dataOffsetsFit(header, header.dataBegin, header.dataEnd, size);
    const bool textFits = dataOffsetsFit(header, begin, end, size);
    // Both fitting from the same start (one end a byte longer) read the same events.
    if (headerFits && textFits && begin == header.dataBegin)
        return;
    if (headerFits != textFits) {
        if (textFits) {
            header.dataBegin = begin;
            header.dataEnd = end;
        }
        return;
    }
    std::uint64_t rowBytes = 0;
    for (const NDatum& parameter : header.parameters)
        rowBytes = saturatingAdd(rowBytes, parameter.bits / 8);
    throw data_offsets_disagree("HEADER data offsets " + std::to_string(header.dataBegin) + "-" +
                                std::to_string(header.dataEnd) + " and TEXT $BEGINDATA/$ENDDATA " +
                                std::to_string(begin) + "-" + std::to_string(end) + " disagree, and " +
                                (headerFits ? "both fit" : "neither fits") + " $TOT " +
                                std::to_string(header.total) + " events of " + std::to_string(rowBytes) +
                                " bytes in a file of " + std::to_string(size) + " bytes");
}

} // namespace

std::map<std::string, std::string> splitKeywords(const std::string& text, char delimiter)
{
    // Plain split: a doubled delimiter ends a token and yields an empty one. Some
    // writers store empty values that way.
    std::vector<std::string> plain;
    // Standard reading: a doubled delimiter stands for the delimiter itself.
    std::vector<std::string> escaped;
    bool delimiterInKey = false;
    {
        std::string current;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != delimiter) {
                current += text[i];
                continue;
            }
            plain.push_back(current);
            current.clear();
        }
        if (!current.empty())
            plain.push_back(current);
    }
    {
        std::string current;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != delimiter) {
                current += text[i];
                continue;
            }
            if (i + 1 < text.size() && text[i + 1] == delimiter) {
                // An escaped delimiter inside a keyword name only comes out of files that
                // write empty values as doubled delimiters: those need the plain split.
                if (escaped.size() % 2 == 0)
                    delimiterInKey = true;
                current += delimiter;
                ++i;
                continue;
            }
            escaped.push_back(current);
            current.clear();
        }
        if (!current.empty())
            escaped.push_back(current);
    }
    const std::vector<std::string>& tokens = delimiterInKey ? plain : escaped;

    std::map<std::string, std::string> keywords;
    for (std::size_t i = 0; i < tokens.size(); i += 2) {
        const std::string& key = tokens[i];
        const bool hasValue = i + 1 < tokens.size();
        // Padding after the last delimiter is not a keyword.
        if (!hasValue && key.find_first_not_of(" \t\r\n") == std::string::npos)
            break;
        keywords[key] = hasValue ? tokens[i + 1] : std::string();
    }
    return keywords;
}

void Header::readText(std::istream& in, bool strict)
{
    *this = Header();
    in.clear();
    const std::int64_t size = streamSize(in);
    const std::istream::pos_type start = in.tellg();
    if (start == std::istream::pos_type(-1) || size < 0)
        throw text_miscalculation_error();
    dataSetOffset = static_cast<std::int64_t>(start);

    // HEADER: version, then four 8-byte ASCII offset fields.
    char raw[42] = {};
    in.read(raw, sizeof(raw));
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    version.assign(raw, std::min<std::size_t>(got, 10));
    std::string versionToken;
    {
        std::size_t i = 0;
        while (i < got && std::isspace(static_cast<unsigned char>(raw[i])))
            ++i;
        while (i < got && !std::isspace(static_cast<unsigned char>(raw[i])) && raw[i] != '\0')
            versionToken += raw[i++];
    }
    const int versionCode = (versionToken == "FCS2.0")                               ? 2
                            : (versionToken == "FCS3.0" || versionToken == "FCS3.1") ? 3
                                                                                     : 0;
    std::uint64_t offsets[4] = {0, 0, 0, 0};
    for (int f = 0; f < 4; ++f)
        offsets[f] = toNumber(std::string(raw + 10 + 8 * f, 8));
    textBegin = offsets[0];
    textEnd = offsets[1];
    dataBegin = offsets[2];
    dataEnd = offsets[3];

    if (versionCode == 0)
        throw unsupported_fcs_format();
    if (textEnd < textBegin)
        throw text_miscalculation_error();
    const bool dataFromText = dataBegin == 0 && dataEnd == 0;
    if (dataFromText && strict && versionCode == 2)
        throw data_miscalculation_error();

    // TEXT: the first byte is the delimiter.
    textLength = textEnd - textBegin + 1;
    std::string text;
    const std::uint64_t textStart = saturatingAdd(static_cast<std::uint64_t>(dataSetOffset), textBegin);
    const std::uint64_t textBytes = available(size, textStart, textLength);
    if (textBytes > 0 && seekTo(in, textStart)) {
        text.resize(static_cast<std::size_t>(textBytes));
        text.resize(readBlocks(in, text.data(), text.size()));
        const std::size_t nul = text.find('\0');
        if (nul != std::string::npos)
            text.resize(nul);
    }
    if (!text.empty()) {
        const char delimiter = text.front();
        keywords = splitKeywords(text.substr(1), delimiter);
    }

    if (dataFromText) {
        const std::string* begin = find(keywords, "$BEGINDATA");
        if (!begin)
            throw data_miscalculation_error();
        dataBegin = toNumber(*begin);
        const std::string* end = find(keywords, "$ENDDATA");
        if (!end)
            throw data_miscalculation_error();
        dataEnd = toNumber(*end);
    }

    const std::string* par = find(keywords, "$PAR");
    if (!par)
        throw no_par_keyword();
    const std::uint64_t parameterCount = toNumber(*par);

    if (const std::string* next = find(keywords, "$NEXTDATA"))
        nextData = toNumber(*next);
    else if (strict)
        throw no_nextdata_keyword();

    if (const std::string* value = find(keywords, "$SYSTEM"))
        system = *value;
    else if (const std::string* sys = find(keywords, "$SYS"))
        system = *sys;
    if (const std::string* value = find(keywords, "$BTIM"))
        beginTime = *value;
    if (const std::string* value = find(keywords, "$ETIM"))
        endTime = *value;
    if (const std::string* value = find(keywords, "$FIL"))
        fileName = *value;
    if (const std::string* value = find(keywords, "$DATE"))
        date = *value;
    if (const std::string* value = find(keywords, "@Y2KDATE"))
        date = *value;

    // Grown one parameter at a time: a $PAR far beyond the keywords present ends at the
    // first missing $PnB instead of sizing anything.
    parameters.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(parameterCount, keywords.size())));
    for (std::uint64_t n = 1; n <= parameterCount; ++n) {
        const std::size_t index = static_cast<std::size_t>(n - 1);
        NDatum parameter;
        const std::string* bitsValue = find(keywords, parameterKey(index + 1, "B"));
        if (!bitsValue)
            throw no_bitsize_keyword(index);
        if (*bitsValue == "*") {
            asciiDelimited = true;
            parameter.bits = 0;
        } else {
            parameter.bits = toNumber(*bitsValue);
            if (parameter.bits % 8 != 0)
                throw invalid_bit_length();
        }
        if (const std::string* range = find(keywords, parameterKey(index + 1, "R")))
            parameter.range = toNumber(*range);
        else if (strict)
            throw no_range_keyword(index);
        if (const std::string* name = find(keywords, parameterKey(index + 1, "N")))
            parameter.name = *name;
        if (const std::string* longName = find(keywords, parameterKey(index + 1, "S")))
            parameter.longName = *longName;
        if (const std::string* display = find(keywords, "P" + std::to_string(index + 1) + "DISPLAY"))
            parameter.display = *display;
        if (const std::string* amplification = find(keywords, parameterKey(index + 1, "E"))) {
            const std::size_t comma = amplification->find(',');
            parameter.decades = toNumber(amplification->substr(0, comma));
            if (comma != std::string::npos)
                parameter.offset = toNumber(amplification->substr(comma + 1));
        }
        parameters.push_back(std::move(parameter));
    }

    const std::string* order = find(keywords, "$BYTEORD");
    if (!order)
        throw no_byteorder_keyword();
    {
        std::size_t begin = 0;
        while (begin <= order->size()) {
            std::size_t comma = order->find(',', begin);
            if (comma == std::string::npos)
                comma = order->size();
            const std::uint64_t position = toNumber(order->substr(begin, comma - begin));
            byteOrder.push_back(static_cast<std::int64_t>(std::min<std::uint64_t>(position, 1u << 30)) - 1);
            begin = comma + 1;
        }
    }
    // At most as many entries as the parameter has bytes (and never more than 8): a $BYTEORD
    // of many repeated or zero entries would otherwise give every parameter a copy of the
    // whole list, quadratic memory. Decoding reads no further than the width, and a proper
    // byte order has exactly that many entries below it, so real files keep theirs unchanged.
    for (NDatum& parameter : parameters) {
        const std::int64_t bytes =
            static_cast<std::int64_t>(std::min<std::uint64_t>(parameter.bits / 8, 1u << 30));
        const std::size_t kept =
            static_cast<std::size_t>(std::min<std::uint64_t>(parameter.bits / 8, kMaxValueBytes));
        for (const std::int64_t significance : byteOrder) {
            if (parameter.byteOrder.size() >= kept)
                break;
            if (significance < bytes)
                parameter.byteOrder.push_back(significance);
        }
    }

    if (const std::string* tot = find(keywords, "$TOT"))
        total = toNumber(*tot);
    else if (strict)
        throw no_total_keyword();

    const std::string* modeValue = find(keywords, "$MODE");
    if (!modeValue)
        throw no_mode_keyword();
    mode = *modeValue;
    if (mode == "U")
        throw uncorrelated_mode();
    if (mode == "C")
        throw correlated_mode();
    if (const std::string* value = find(keywords, "$CYT"))
        cytometer = *value;

    if (!dataFromText)
        reconcileDataOffsets(*this, size);
}

void DataSet::readData(std::istream& in, const Header& source, bool strict)
{
    header = source;
    data = cv::Mat();

    const std::string* type = find(header.keywords, "$DATATYPE");
    if (!type)
        throw no_datatype_keyword();
    header.dataType = *type;
    if (header.dataType == "A" && header.asciiDelimited)
        header.dataType = "*";
    if (header.dataType == "A")
        throw fixed_ascii_datatype();
    if (header.dataType == "D")
        throw double_datatype();

    header.dataLength = header.dataEnd >= header.dataBegin ? header.dataEnd - header.dataBegin + 1 : 0;
    if (header.mode != "L" || header.dataType.empty())
        return;
    const char kind = header.dataType.front();
    if (kind != 'F' && kind != 'I' && kind != '*')
        return;

    // One seek, one buffer sized to what the file really holds, block reads.
    const std::int64_t size = streamSize(in);
    const std::uint64_t start =
        saturatingAdd(static_cast<std::uint64_t>(header.dataSetOffset), header.dataBegin);
    const std::uint64_t length = available(size, start, header.dataLength);
    const bool located = length > 0 && seekTo(in, start);
    if (kind == 'I') {
        readInteger(in, located ? length : 0, header, data);
    } else if (kind == '*' || !readFloatDirect(in, located ? length : 0, header, data)) {
        std::vector<char> buffer;
        if (located) {
            buffer.resize(static_cast<std::size_t>(length));
            buffer.resize(readBlocks(in, buffer.data(), buffer.size()));
        }
        if (kind == 'F')
            decodeFloat(buffer, header, isBigEndian(header), data);
        else
            decodeAscii(buffer, header, data);
    }

    // A file cut short (or offsets that cover fewer events) must not pass for a whole sample.
    header.truncated = static_cast<std::uint64_t>(data.rows) < header.total;
    if (header.truncated && strict)
        throw truncated_data();
}

std::string DataSet::truncationMessage() const
{
    if (!header.truncated)
        return std::string();
    return "holds " + std::to_string(data.rows) + " of its " + std::to_string(header.total) +
           " events ($TOT): the data segment is cut short";
}

} // namespace FCSTools
