#pragma once

#include "GatrixExport.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <exception>
#include <istream>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Reading one data set of a Flow Cytometry Standard list-mode file: HEADER, TEXT and DATA.
// Everything here works on raw bytes; turning them into text and events is done above.
namespace FCSTools {

class GATRIX_EXPORT fcs_error : public std::exception
{
public:
    const char* what() const noexcept override { return "FCS Error"; }
};

// Missing keywords that lenient reading tolerates.
class GATRIX_EXPORT no_keyword : public fcs_error
{
};

// Missing keywords that no reading tolerates.
class GATRIX_EXPORT no_keyword_fatal : public no_keyword
{
};

// A missing per-parameter keyword; remembers which parameter (0-based).
template <typename Base> class T_no_nkeyword : public Base
{
public:
    explicit T_no_nkeyword(std::size_t index) : mIndex(index) {}
    virtual std::size_t index() const noexcept { return mIndex; }

private:
    std::size_t mIndex;
};

class GATRIX_EXPORT no_total_keyword : public no_keyword
{
public:
    const char* what() const noexcept override { return "TOT"; }
};

class GATRIX_EXPORT no_nextdata_keyword : public no_keyword
{
public:
    const char* what() const noexcept override { return "NEXTDATA"; }
};

class GATRIX_EXPORT no_par_keyword : public no_keyword_fatal
{
public:
    const char* what() const noexcept override { return "PAR"; }
};

class GATRIX_EXPORT no_datatype_keyword : public no_keyword_fatal
{
public:
    const char* what() const noexcept override { return "DATATYPE"; }
};

class GATRIX_EXPORT no_byteorder_keyword : public no_keyword_fatal
{
public:
    const char* what() const noexcept override { return "BYTEORDER"; }
};

class GATRIX_EXPORT no_mode_keyword : public no_keyword_fatal
{
public:
    const char* what() const noexcept override { return "MODE"; }
};

class GATRIX_EXPORT no_bitsize_keyword : public T_no_nkeyword<no_keyword_fatal>
{
public:
    using T_no_nkeyword::T_no_nkeyword;
    const char* what() const noexcept override { return "PNB"; }
};

class GATRIX_EXPORT no_range_keyword : public T_no_nkeyword<no_keyword_fatal>
{
public:
    using T_no_nkeyword::T_no_nkeyword;
    const char* what() const noexcept override { return "PNR"; }
};

class GATRIX_EXPORT invalid_datatype : public fcs_error
{
public:
    const char* what() const noexcept override { return "Invalid datatype"; }
};

class GATRIX_EXPORT fixed_ascii_datatype : public invalid_datatype
{
public:
    const char* what() const noexcept override { return "Fixed ASCII is an invalid datatype"; }
};

class GATRIX_EXPORT double_datatype : public invalid_datatype
{
public:
    const char* what() const noexcept override { return "Double is an invalid datatype"; }
};

class GATRIX_EXPORT unsupported_fcs_format : public fcs_error
{
public:
    const char* what() const noexcept override { return "Unsupported FCS format"; }
};

class GATRIX_EXPORT text_miscalculation_error : public fcs_error
{
public:
    const char* what() const noexcept override { return "Position of text portion of FCS file unknown"; }
};

class GATRIX_EXPORT data_miscalculation_error : public fcs_error
{
public:
    const char* what() const noexcept override { return "Position of data portion of FCS file unknown"; }
};

// HEADER and TEXT give different data offsets and neither pair (or both) fits $TOT events
// of the row size inside the file; the text names both pairs.
class GATRIX_EXPORT data_offsets_disagree : public data_miscalculation_error
{
public:
    explicit data_offsets_disagree(std::string message) : mMessage(std::move(message)) {}
    const char* what() const noexcept override { return mMessage.c_str(); }

private:
    std::string mMessage;
};

// The DATA segment holds fewer complete events than $TOT (strict reading only).
class GATRIX_EXPORT truncated_data : public fcs_error
{
public:
    const char* what() const noexcept override { return "Data segment holds fewer events than $TOT"; }
};

class GATRIX_EXPORT invalid_bit_length : public fcs_error
{
public:
    const char* what() const noexcept override { return "Invalid bit length for parameter"; }
};

class GATRIX_EXPORT uncorrelated_mode : public fcs_error
{
public:
    const char* what() const noexcept override { return "Uncorrelated mode is unsupported"; }
};

class GATRIX_EXPORT correlated_mode : public fcs_error
{
public:
    const char* what() const noexcept override { return "Correlated mode is unsupported"; }
};

// One parameter ($Pn... keywords) as stored in the file.
struct NDatum
{
    std::string name;
    std::string longName;
    std::string display;
    std::uint64_t bits = 0;
    std::uint64_t range = 0;
    std::uint64_t decades = 0;
    std::uint64_t offset = 0;
    // 0-based significance of each stored byte, most significant first for big-endian data.
    std::vector<std::int64_t> byteOrder;
};

// HEADER and TEXT of one data set.
struct Header
{
    std::string fileName;
    std::string mode;
    std::string dataType;
    std::string beginTime;
    std::string endTime;
    std::string system;
    std::string cytometer;
    std::string date;
    std::uint64_t total = 0;
    std::int64_t dataSetOffset = 0;
    std::uint64_t nextData = 0;
    std::vector<std::int64_t> byteOrder;
    bool asciiDelimited = false;
    std::vector<NDatum> parameters;
    std::map<std::string, std::string> keywords;
    std::uint64_t textBegin = 0;
    std::uint64_t textEnd = 0;
    std::uint64_t textLength = 0;
    std::uint64_t dataLength = 0;
    // Set when the DATA segment is read: fewer complete events than $TOT were there.
    bool truncated = false;
    std::uint64_t dataBegin = 0;
    std::uint64_t dataEnd = 0;
    // HEADER bytes 0-9 as stored, for example "FCS3.1    ".
    std::string version;

    // Reads HEADER and TEXT starting at the stream's current position; `strict` demands
    // the keywords that real files often omit ($TOT, $NEXTDATA, $PnR, FCS 2.0 data offsets).
    void readText(std::istream& in, bool strict);
};

// A header with its decoded events: rows are events, columns parameters; empty when nothing
// could be decoded. CV_32F for float data; CV_32S for ASCII data and for integer data whose
// values all fit it; CV_64F for integer data with a 32-bit parameter that can hold values of
// 2^31 and more (integers are unsigned; a double holds every one of them exactly).
// Integer values are masked to the bits of $PnR when $PnR is a power of two: instruments
// keep flags above it.
struct DataSet
{
    Header header;
    cv::Mat data;

    // `strict` refuses a DATA segment with fewer events than $TOT (truncated_data); otherwise
    // the events present are decoded and header.truncated tells.
    void readData(std::istream& in, const Header& header, bool strict = false);
    // "" or a sentence on the missing events, for the callers' log lines.
    std::string truncationMessage() const;
};

// Asks for huge pages under a big matrix about to be filled from front to back (one page fault
// per 2 MiB instead of per 4 KiB). Advice only: failure changes nothing.
GATRIX_EXPORT void adviseHugePages(cv::Mat& matrix);

// Splits a TEXT segment (without its leading delimiter) into keyword pairs.
std::map<std::string, std::string> splitKeywords(const std::string& text, char delimiter);

} // namespace FCSTools
