/*
 * Evaluates a parsed boolean gate expression over per-event label columns. Each node is a gate
 * name (a variable) or an AND, OR or NOT over child slots. addGates binds variable nodes weakly to
 * gates by name, and only needs to run before evaluate. evaluate walks the tree recursively,
 * asking a ColumnLookup for each bound gate's column. It combines operands row by row into the
 * caller's output column, which may be a strided view and is written in place.
 */
#include "gating/CyAbstractSyntaxTree.h"

#include "gating/CyAbstractGate.h"

#include <QDebug>

namespace cyt {

namespace {

// A usable column has exactly rows rows, one column and 8-bit single-channel type; an empty Mat
// fails because its rows and cols are zero.
bool isColumn(const cv::Mat& column, int rows)
{
    return column.rows == rows && column.cols == 1 && column.type() == CV_8UC1;
}

// Plain loops over strided columns: label columns are usually views into the label matrix,
// where OpenCV would fall back to one call per row.
template <typename Operation>
void combine(const cv::Mat& left, const cv::Mat& right, cv::Mat& out, Operation operation)
{
    // Rows are addressed through step[0], so views with any row stride work. Each row is read
    // before it is written, so out may alias left or right. For example, with left [255,0,255] and
    // AND against right [255,255,0], out becomes [255,0,0].
    const uchar* a = left.data;
    const uchar* b = right.data;
    uchar* target = out.data;
    const std::size_t stepA = left.step[0];
    const std::size_t stepB = right.step[0];
    const std::size_t stepOut = out.step[0];
    for (int i = 0; i < out.rows; ++i)
        target[i * stepOut] = operation(a[i * stepA], b[i * stepB]) ? 255 : 0;
}

void copyColumn(const cv::Mat& source, cv::Mat& out)
{
    // The same data pointer and stride means the same column, so there is nothing to copy.
    if (source.data == out.data && source.step[0] == out.step[0])
        return;
    const uchar* from = source.data;
    uchar* to = out.data;
    for (int i = 0; i < out.rows; ++i)
        to[i * out.step[0]] = from[i * source.step[0]];
}

void fillColumn(cv::Mat& out, uchar value)
{
    uchar* to = out.data;
    for (int i = 0; i < out.rows; ++i)
        to[i * out.step[0]] = value;
}

} // namespace

CyAbstractSyntaxTree::CyAbstractSyntaxTree(int type, const QString& variable)
    : mType(type), mVariable(variable)
{
    // Other types get no child slots, so child and setChild reject every index for them.
    if (type == AndNode || type == OrNode)
        mChildren.resize(2);
    else if (type == NotNode)
        mChildren.resize(1);
}

std::shared_ptr<CyAbstractSyntaxTree> CyAbstractSyntaxTree::child(int i) const
{
    // Out-of-range indices only warn and give null, so callers must check the result.
    if (i < 0 || i >= childCount()) {
        qWarning() << "AbstractSyntaxTree has less than" << i << "children";
        return nullptr;
    }
    return mChildren[static_cast<std::size_t>(i)];
}

void CyAbstractSyntaxTree::setChild(int i, const std::shared_ptr<CyAbstractSyntaxTree>& node)
{
    if (i < 0 || i >= childCount()) {
        qWarning() << "AbstractSyntaxTree has less than" << i << "children";
        return;
    }
    mChildren[static_cast<std::size_t>(i)] = node;
}

void CyAbstractSyntaxTree::addGates(const std::vector<std::shared_ptr<CyAbstractGate>>& gates)
{
    // The old binding is dropped first, so a name that no longer matches leaves the node unbound
    // rather than pointing at a stale gate. The first gate with an equal name wins, and null
    // entries are skipped.
    if (mType == VariableNode) {
        mGate.reset();
        for (const auto& gate : gates) {
            if (gate && gate->name() == mVariable) {
                mGate = gate;
                break;
            }
        }
        if (mGate.expired())
            qCritical() << "No gate found for ast variable node:" << mVariable;
    }
    for (const auto& node : mChildren) {
        if (node)
            node->addGates(gates);
    }
}

QStringList CyAbstractSyntaxTree::variables() const
{
    QStringList names;
    collectVariables(names);
    return names;
}

// Pre-order visits a node before its children and the left slot before the right. Repeated names
// are kept: "A AND NOT A" gives [A, A].
void CyAbstractSyntaxTree::collectVariables(QStringList& names) const
{
    if (mType == VariableNode)
        names << mVariable;
    for (const auto& node : mChildren) {
        if (node)
            node->collectVariables(names);
    }
}

std::vector<std::shared_ptr<CyAbstractGate>> CyAbstractSyntaxTree::gates() const
{
    std::vector<std::shared_ptr<CyAbstractGate>> result;
    collectGates(result);
    return result;
}

void CyAbstractSyntaxTree::collectGates(std::vector<std::shared_ptr<CyAbstractGate>>& gates) const
{
    // Unbound or expired gates are skipped, so the result can be shorter than variables().
    // CyBooleanGate::isValid relies on that difference.
    if (mType == VariableNode) {
        if (auto bound = mGate.lock())
            gates.push_back(bound);
    }
    for (const auto& node : mChildren) {
        if (node)
            node->collectGates(gates);
    }
}

bool CyAbstractSyntaxTree::operand(int i, const ColumnLookup& columnOf, int rows, cv::Mat& buffer,
                                   cv::Mat& column) const
{
    // A usable variable column is returned as a view onto the gate's own data, with no copy.
    const auto& node = mChildren[static_cast<std::size_t>(i)];
    if (node && node->mType == VariableNode) {
        const auto bound = node->mGate.lock();
        column = bound && columnOf ? columnOf(bound.get()) : cv::Mat();
        if (isColumn(column, rows))
            return true;
    }
    // A missing operand or an unusable gate column counts as a column of zeros.
    buffer.create(rows, 1, CV_8UC1);
    column = buffer;
    if (!node || node->mType == VariableNode) {
        fillColumn(buffer, 0);
        return true;
    }
    // A compound child evaluates into buffer, and its failure flag is passed up.
    return node->evaluate(columnOf, buffer);
}

bool CyAbstractSyntaxTree::evaluate(const ColumnLookup& columnOf, cv::Mat& out) const
{
    // Only the shape of out is checked: its own row count becomes the length every operand must
    // match.
    if (out.empty() || !isColumn(out, out.rows))
        return false;
    const int rows = out.rows;

    switch (mType) {
    case VariableNode: {
        const auto bound = mGate.lock();
        const cv::Mat column = bound && columnOf ? columnOf(bound.get()) : cv::Mat();
        if (isColumn(column, rows))
            copyColumn(column, out);
        else
            fillColumn(out, 0);
        return true;
    }
    case NotNode: {
        cv::Mat column;
        // For NOT the operand buffer is out itself, so the operand is computed in place and then
        // inverted row by row.
        const bool ok = operand(0, columnOf, rows, out, column);
        combine(column, column, out, [](uchar a, uchar) { return a == 0; });
        if (!ok)
            fillColumn(out, 0);
        return ok;
    }
    case AndNode:
    case OrNode: {
        cv::Mat left, right, rightBuffer;
        bool ok = operand(0, columnOf, rows, out, left);
        // operand runs before the && so the right side is always evaluated. It uses its own buffer
        // because the left operand may already occupy out.
        ok = operand(1, columnOf, rows, rightBuffer, right) && ok;
        if (mType == AndNode)
            combine(left, right, out, [](uchar a, uchar b) { return a != 0 && b != 0; });
        else
            combine(left, right, out, [](uchar a, uchar b) { return a != 0 || b != 0; });
        // Any failure anywhere below leaves the whole result zero, not a partial mix.
        if (!ok)
            fillColumn(out, 0);
        return ok;
    }
    default:
        qCritical() << "error while applying boolean leabels - my dear, that should not happen..." << mType;
        fillColumn(out, 0);
        return false;
    }
}

cv::Mat CyAbstractSyntaxTree::evaluate(const ColumnLookup& columnOf, int rows) const
{
    // Zero or negative lengths yield an empty Mat without touching the tree.
    if (rows <= 0)
        return cv::Mat();
    cv::Mat out(rows, 1, CV_8UC1);
    if (!evaluate(columnOf, out))
        return cv::Mat();
    return out;
}

} // namespace cyt
