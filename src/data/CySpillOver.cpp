#include "data/CySpillOver.h"

#include <Eigen/Core>

#include <algorithm>

#include "config/CyLogging.h"
#include "data/CySpilloverStatistics.h"

#include <QDebug>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <vector>

namespace cyt {

namespace {

// The keys in the order of the sorted keyword map, so the first one present wins.
bool isSpilloverKey(const std::string& key)
{
    return key == "$SPILLOVER" || key == "INFINISPILL" || key == "SPILL";
}

enum class CommaRepair {
    Done,
    NoWay,
    Ambiguous,
    TooLarge,
};

bool isWholeNumber(const QString& token)
{
    static const QRegularExpression pattern(QStringLiteral("^-?[0-9]+$"));
    return pattern.match(token).hasMatch();
}

bool isFraction(const QString& token, bool shortestForm)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]+$"));
    return pattern.match(token).hasMatch() && !(shortestForm && token.endsWith(QLatin1Char('0')));
}

// Values written with decimal commas ("0,15" for 0.15) split into two tokens each; `values`
// gets the n x n values back. A writer that splits every value leaves 2n² tokens, paired in
// order. Otherwise it wrote whole numbers without a fraction, so it writes the shortest form:
// a fraction never ends in 0; and a spillover's diagonal is 1. The tokens are repaired only
// when exactly one pairing meets that; guessing would compensate with a wrong matrix.
CommaRepair repairDecimalCommas(const QStringList& raw, int n, QStringList& values)
{
    QStringList tokens;
    for (const QString& token : raw)
        tokens << token.trimmed();
    const qlonglong valueCount = static_cast<qlonglong>(n) * n;
    const qlonglong m = tokens.size();
    const qlonglong joins = m - valueCount;
    if (joins <= 0 || joins > valueCount)
        return CommaRepair::NoWay;
    const auto report = [&](const QString& fraction, const QString& joined) {
        qInfo().noquote() << "detected incorrect spillover value changed" << fraction << "to" << joined;
    };
    values.clear();
    if (joins == valueCount) {
        for (qlonglong v = 0; v < valueCount; ++v) {
            const QString& whole = tokens[2 * v];
            const QString& fraction = tokens[2 * v + 1];
            if (!isWholeNumber(whole) || !isFraction(fraction, false))
                return CommaRepair::NoWay;
            values << whole + QLatin1Char('.') + fraction;
            report(fraction, values.last());
        }
        return CommaRepair::Done;
    }

    constexpr qlonglong kLargestTable = qlonglong(1) << 24;
    if ((m + 1) * (joins + 1) > kLargestTable)
        return CommaRepair::TooLarge;
    const auto onDiagonal = [n](qlonglong v) { return v / n == v % n; };
    // Token i as value i - j after j joins.
    const auto single = [&](qlonglong i, qlonglong j) {
        const qlonglong v = i - j;
        bool ok = false;
        const float value = tokens[i].toFloat(&ok);
        return v < valueCount && ok && std::isfinite(value) && (!onDiagonal(v) || value == 1.0f);
    };
    // Tokens i and i + 1 joined as value i - j.
    const auto joined = [&](qlonglong i, qlonglong j) {
        const qlonglong v = i - j;
        return v < valueCount && j < joins && i + 1 < m && !onDiagonal(v) && isWholeNumber(tokens[i]) &&
               isFraction(tokens[i + 1], true);
    };
    // ways(i, j): pairings of the tokens from i on after j joins, counted up to 2.
    const qlonglong width = joins + 1;
    std::vector<std::uint8_t> ways(static_cast<std::size_t>((m + 1) * width), 0);
    const auto at = [&](qlonglong i, qlonglong j) -> std::uint8_t& {
        return ways[static_cast<std::size_t>(i * width + j)];
    };
    at(m, joins) = 1;
    for (qlonglong i = m - 1; i >= 0; --i)
        for (qlonglong j = 0; j <= joins && j <= i; ++j) {
            int count = single(i, j) ? at(i + 1, j) : 0;
            if (joined(i, j))
                count += at(i + 2, j + 1);
            at(i, j) = static_cast<std::uint8_t>(std::min(count, 2));
        }
    if (at(0, 0) == 0)
        return CommaRepair::NoWay;
    if (at(0, 0) > 1)
        return CommaRepair::Ambiguous;
    for (qlonglong i = 0, j = 0; i < m;) {
        if (single(i, j) && at(i + 1, j) == 1) {
            values << tokens[i];
            ++i;
        } else {
            values << tokens[i] + QLatin1Char('.') + tokens[i + 1];
            report(tokens[i + 1], values.last());
            i += 2;
            ++j;
        }
    }
    return CommaRepair::Done;
}

cv::Mat malformed(const std::string& key)
{
    qWarning().noquote() << "ignoring the malformed spillover keyword" << QString::fromStdString(key);
    return cv::Mat();
}

} // namespace

CySpillOver::CySpillOver(const FCSTools::Header& header, const std::vector<CyDimParam>& params)
{
    setSpillOver(parseSpillOver(header, params));
}

CySpillOver::CySpillOver(const cv::Mat& spillover)
{
    setSpillOver(spillover);
}

void CySpillOver::setSpillOver(const cv::Mat& spillover)
{
    mSpillOver.release();
    mInverse.release();
    if (spillover.empty())
        return;
    if (spillover.dims != 2 || spillover.rows != spillover.cols || spillover.channels() != 1) {
        qWarning() << "a spillover matrix must be square, I ignore one of" << spillover.rows << "x"
                   << spillover.cols;
        return;
    }
    spillover.convertTo(mSpillOver, CV_32F);
    if (!cv::checkRange(mSpillOver)) {
        qWarning() << "a spillover matrix must be finite, I ignore it";
        mSpillOver.release();
        return;
    }
    // A zero inverse from a singular matrix would wipe out every event; rather not compensate.
    cv::Mat inverse;
    if (cv::invert(mSpillOver, inverse, cv::DECOMP_LU) == 0) {
        qWarning() << "the spillover matrix is singular, so I do not compensate";
        return;
    }
    mInverse = inverse;
}

// Keyword values come from files and are untrusted: any count, channel list or value list
// that does not describe an n x n matrix gives an empty matrix. Only channels that name no
// parameter (or a number beyond the parameters) are skipped, so their rows and columns stay
// identity, as for channels the sample does not have.
cv::Mat CySpillOver::parseSpillOver(const FCSTools::Header& header, const std::vector<CyDimParam>& params)
{
    std::string key;
    const std::string* value = nullptr;
    for (const auto& keyword : header.keywords)
        if (isSpilloverKey(keyword.first)) {
            key = keyword.first;
            value = &keyword.second;
            break;
        }
    if (!value)
        return cv::Mat();

    QStringList tokens = QString::fromUtf8(value->data(), static_cast<qsizetype>(value->size()))
                             .split(QLatin1Char(','), Qt::KeepEmptyParts);
    if (tokens.size() > 2 && tokens.first().trimmed() == QLatin1String("SA"))
        tokens.removeFirst();

    bool ok = false;
    const qlonglong count = tokens.first().trimmed().toLongLong(&ok);
    const auto parameterCount = static_cast<qlonglong>(params.size());
    // The count must leave room for its channel tokens, which also bounds count * count.
    if (!ok || count <= 0 || count > tokens.size() - 1)
        return malformed(key);
    if (parameterCount == 0)
        return cv::Mat();
    const int n = static_cast<int>(count);

    // Position of each channel in params (the first parameter of that name), -1 for none.
    std::vector<int> channels(static_cast<std::size_t>(n), -1);
    const bool infinispill = key == "INFINISPILL";
    bool matchedByName = false;
    for (int b = 1; b <= n; ++b) {
        const QString token = tokens[b].trimmed();
        const QString beforeColon = token.section(QLatin1Char(':'), 0, 0);
        for (std::size_t p = 0; p < params.size(); ++p) {
            const QString name = params[p].name();
            if (name == token || (infinispill && name == beforeColon)) {
                channels[static_cast<std::size_t>(b - 1)] = static_cast<int>(p);
                matchedByName = true;
                break;
            }
        }
    }
    if (!matchedByName) {
        const qlonglong offset = key == "$SPILLOVER" ? 1 : 0;
        for (int b = 1; b <= n; ++b) {
            const qlonglong number = tokens[b].trimmed().toLongLong(&ok);
            if (!ok)
                return malformed(key);
            const qlonglong position = number - offset;
            if (position >= 0 && position < parameterCount)
                channels[static_cast<std::size_t>(b - 1)] = static_cast<int>(position);
        }
    }

    QStringList values = tokens.mid(n + 1);
    const qlonglong valueCount = static_cast<qlonglong>(n) * n;
    while (values.size() > valueCount && values.last().trimmed().isEmpty())
        values.removeLast();
    if (values.size() > valueCount) {
        QStringList repaired;
        const CommaRepair repair = repairDecimalCommas(values, n, repaired);
        if (repair != CommaRepair::Done) {
            qCWarning(lcInput).noquote()
                << "ignoring the spillover keyword" << QString::fromStdString(key) + QLatin1Char(':') << "its"
                << values.size() << "values for" << n << "x" << n << "channels"
                << (repair == CommaRepair::Ambiguous  ? "read as decimal commas in more than one way"
                    : repair == CommaRepair::TooLarge ? "are too many to pair up as decimal commas"
                                                      : "do not read as decimal commas");
            return cv::Mat();
        }
        values = repaired;
    }
    if (values.size() < valueCount)
        return malformed(key);

    cv::Mat spillover =
        cv::Mat::eye(static_cast<int>(parameterCount), static_cast<int>(parameterCount), CV_32F);
    for (qlonglong k = 0; k < valueCount; ++k) {
        const float number = values[static_cast<qsizetype>(k)].trimmed().toFloat(&ok);
        if (!ok || !std::isfinite(number))
            return malformed(key);
        const int row = channels[static_cast<std::size_t>(k / n)];
        const int column = channels[static_cast<std::size_t>(k % n)];
        if (row >= 0 && column >= 0)
            spillover.at<float>(row, column) = number;
    }
    return spillover;
}

cv::Mat CySpillOver::compensateData(const cv::Mat& events) const
{
    if (mInverse.empty() || events.empty())
        return events.clone();
    if (events.dims != 2 || events.channels() != 1 || events.cols != mInverse.rows) {
        qWarning() << "I cannot compensate" << events.cols << "columns with a spillover of" << mInverse.rows
                   << "parameters";
        return events.clone();
    }
    cv::Mat floats = events.isContinuous() ? events : events.clone();
    if (floats.type() != CV_32FC1)
        floats.convertTo(floats, CV_32F);
    // Each event row times the inverse, as one blocked matrix product per slice of rows.
    using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    const int columns = floats.cols;
    cv::Mat compensated(floats.rows, columns, CV_32F);
    const cv::Mat inverse = mInverse.isContinuous() ? mInverse : mInverse.clone();
    const Eigen::Map<const RowMatrix> inverseMap(inverse.ptr<float>(), columns, columns);
    // Fixed slices, not one per thread: the product's last bits depend on the slice, and the
    // same sample must give the same events with any thread count.
    constexpr int kSliceRows = 4096;
    const int slices = (floats.rows + kSliceRows - 1) / kSliceRows;
    cv::parallel_for_(cv::Range(0, slices), [&](const cv::Range& range) {
        for (int slice = range.start; slice < range.end; ++slice) {
            const int start = slice * kSliceRows;
            const int count = std::min(kSliceRows, floats.rows - start);
            const Eigen::Map<const RowMatrix> in(floats.ptr<float>(start), count, columns);
            Eigen::Map<RowMatrix> out(compensated.ptr<float>(start), count, columns);
            out.noalias() = in * inverseMap;
        }
    });
    return compensated;
}

void CySpillOver::spilloverAugmentation(const CySpillData& mean, const CySpillData& variance,
                                        std::uint64_t seed)
{
    if (mAugmented)
        return;
    const cv::Mat average = mean.matrix();
    const cv::Mat spread = variance.matrix();
    const bool sizesAgree = !average.empty() && average.rows == average.cols && spread.size == average.size &&
                            (mSpillOver.empty() || mSpillOver.size == average.size);
    if (!sizesAgree || !cv::checkRange(average) || !cv::checkRange(spread)) {
        qWarning() << "I cannot augment the spillover with these statistics";
        return;
    }

    cv::RNG random(seed == 0 ? static_cast<std::uint64_t>(-1) : seed);
    const cv::Mat nonNegative = cv::max(spread, 0.0);
    cv::Mat sigma;
    cv::sqrt(nonNegative, sigma);
    cv::Mat noise(average.size(), CV_32F);
    random.fill(noise, cv::RNG::NORMAL, 0.0, 1.0);
    const cv::Mat shifted = average + noise.mul(sigma);
    setSpillOver(cv::max(shifted, 0.0));
    mAugmented = true;
}

bool CySpillOver::augmentFromStatistics(const QString& statisticsPath, const std::vector<CyDimParam>& params,
                                        std::uint64_t seed)
{
    if (mAugmented || params.empty())
        return false;
    CySpilloverStatistics statistics;
    if (!statistics.loadStatistics(statisticsPath))
        return false;
    for (int i = 0; i < statistics.collectionSize() && !mAugmented; ++i) {
        CySpillData mean = statistics.getMean(i);
        if (CySpillData::permutation(mean.param(), params).empty())
            continue;
        CySpillData variance = statistics.getVariance(i);
        if (mean.permuteMatrix(params) && variance.permuteMatrix(params))
            spilloverAugmentation(mean, variance, seed);
    }
    return mAugmented;
}

} // namespace cyt
