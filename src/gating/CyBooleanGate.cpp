/*
 * Implements a gate whose membership is a boolean expression over other gates. buildFromExpression
 * parses the text into a syntax tree and caches its variable names. addGates then binds those
 * names to gates. evaluate delegates to the tree, and labelInto turns the resulting mask into this
 * gate's label column.
 */
#include "gating/CyBooleanGate.h"

#include "gating/CyExpressionParser.h"

namespace cyt {

CyBooleanGate::CyBooleanGate(uint8_t labelIndex, uint32_t kaluzaVersion)
    : CyKaluzaPolygonGate(labelIndex, kaluzaVersion)
{
}

void CyBooleanGate::addDimParam(const std::vector<CyDimParam>& params)
{
    // The children still receive the parameters; the gate itself ignores them.
    for (const auto& child : children())
        child->addDimParam(params);
}

QString CyBooleanGate::description() const
{
    return mDescription;
}

int CyBooleanGate::labelInto(const cv::Mat& data, const cv::Mat& parentMask, cv::Mat& column) const
{
    // A mask that is not a data.rows x 1 CV_8U column makes the call return -1 with column
    // untouched.
    if (parentMask.rows != data.rows || parentMask.cols != 1 || parentMask.type() != CV_8UC1 ||
        parentMask.empty())
        return -1;
    // An empty column is allocated here; a preset one must already have the right shape.
    if (column.empty())
        column.create(data.rows, 1, CV_8UC1);
    if (column.rows != data.rows || column.cols != 1 || column.type() != CV_8UC1)
        return -1;

    const uchar inside = insideValue();
    const uchar* in = parentMask.data;
    uchar* out = column.data;
    int count = 0;
    // Returns the member count. For example, mask [255,0,7] gives [inside,0,inside] and 2.
    for (int i = 0; i < data.rows; ++i) {
        const bool member = in[i * parentMask.step[0]] != 0;
        out[i * column.step[0]] = member ? inside : 0;
        count += member ? 1 : 0;
    }
    return count;
}

bool CyBooleanGate::isValid() const
{
    // gates() skips unbound variables, so the sizes match only when each variable, repeats
    // included, found its gate.
    return mSyntaxTree && mSyntaxTree->gates().size() == static_cast<std::size_t>(mVariables.size());
}

void CyBooleanGate::addGates(const std::vector<std::shared_ptr<CyAbstractGate>>& gates)
{
    if (mSyntaxTree)
        mSyntaxTree->addGates(gates);
}

void CyBooleanGate::buildFromExpression(const QString& text)
{
    mDescription = text;
    // A parse failure leaves a null tree and an empty variable list, so isValid and evaluate both
    // report false.
    mSyntaxTree = CyExpressionParser(text).parse();
    mVariables = mSyntaxTree ? mSyntaxTree->variables() : QStringList();
}

bool CyBooleanGate::evaluate(const CyAbstractSyntaxTree::ColumnLookup& columnOf, cv::Mat& out) const
{
    return mSyntaxTree && mSyntaxTree->evaluate(columnOf, out);
}

} // namespace cyt
