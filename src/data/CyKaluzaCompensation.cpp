/*
 * Turns a gating template's named compensation entries into a spillover matrix over the given
 * parameters. The matrix starts as the identity of the parameter count, so parameters without
 * entries keep 1 on the diagonal and 0 elsewhere. Each entry is placed at the indices of the
 * parameters its row and column names match, and any unmatched name discards the whole matrix.
 */
#include "data/CyKaluzaCompensation.h"

#include <QDebug>
#include <QStringList>

namespace cyt {

namespace {

// The index field of the first parameter equal to name, or -1. An index outside the matrix
// counts as missing, so that it can never address beyond it.
int parameterIndex(const std::vector<CyDimParam>& params, const QString& name)
{
    // The first parameter whose comparison with name holds decides, even if its index is then
    // rejected.
    for (const CyDimParam& param : params)
        if (param == name) {
            const int index = param.index();
            return index >= 0 && index < static_cast<int>(params.size()) ? index : -1;
        }
    return -1;
}

} // namespace

CyKaluzaCompensation& CyKaluzaCompensation::operator<<(const CyCompEntry& entry)
{
    mEntries << entry;
    return *this;
}

CySpillOver CyKaluzaCompensation::spillOver(const std::vector<CyDimParam>& params, bool areaHeightFix) const
{
    if (mEntries.isEmpty())
        return CySpillOver();
    const int size = static_cast<int>(params.size());
    // Identity of params.size(): three parameters give a 3x3 matrix with ones on the diagonal.
    cv::Mat spillover = cv::Mat::eye(size, size, CV_32F);
    // With areaHeightFix an entry FL1/FL2 of 0.1 sets both (FL1-A, FL2-A) and (FL1-H, FL2-H) to
    // 0.1; without it the names are used as written.
    const QStringList suffixes =
        areaHeightFix ? QStringList{QStringLiteral("-A"), QStringLiteral("-H")} : QStringList{QString()};
    for (const CyCompEntry& entry : mEntries)
        for (const QString& suffix : suffixes) {
            const QString rowName = entry.rowName() + suffix;
            const QString columnName = entry.columnName() + suffix;
            const int row = parameterIndex(params, rowName);
            const int column = parameterIndex(params, columnName);
            // One missing name drops every entry already placed and returns an empty spillover.
            if (row < 0 || column < 0) {
                qWarning().noquote() << "no matching param found for" << (row < 0 ? rowName : columnName);
                return CySpillOver();
            }
            // A later entry for the same cell overwrites an earlier one.
            spillover.at<float>(row, column) = static_cast<float>(entry.value());
        }
    return CySpillOver(spillover);
}

} // namespace cyt
