#pragma once

#include "GatrixExport.h"

#include "gating/CyAbstractSyntaxTree.h"
#include "gating/CyKaluzaPolygonGate.h"

#include <QStringList>

namespace cyt {

// A gate defined by a boolean expression over other gates of its template, for example
// "CD34 AND NOT Lymphocytes". Its polygon members stay empty.
class GATRIX_EXPORT CyBooleanGate : public CyKaluzaPolygonGate
{
public:
    CyBooleanGate(uint8_t labelIndex, uint32_t kaluzaVersion);

    // Only binds the children: the expression needs no parameters.
    void addDimParam(const std::vector<CyDimParam>& params) override;
    // The expression text.
    QString description() const override;
    // A parsed expression whose every name is bound to a gate.
    bool isValid() const override;
    // The gate's label index (1 for index 0) where parentMask, which the label cache sets to the
    // evaluated expression (see evaluate), is non-zero: its events carry its label like those of
    // any other population.
    int labelInto(const cv::Mat& data, const cv::Mat& parentMask, cv::Mat& column) const override;
    // Binds the expression's variables to the gates of the same name; nothing without a tree.
    virtual void addGates(const std::vector<std::shared_ptr<CyAbstractGate>>& gates);

    // Keeps text as the description and parses it; a malformed text leaves no tree.
    void buildFromExpression(const QString& text);
    std::shared_ptr<CyAbstractSyntaxTree> syntaxTree() const { return mSyntaxTree; }
    // The expression's variable names in tree order.
    QStringList variables() const { return mVariables; }

    // The expression for every event into out (rows x 1, CV_8U, written in place); false without a
    // tree or for a broken one. columnOf gives the label column of each referenced gate.
    bool evaluate(const CyAbstractSyntaxTree::ColumnLookup& columnOf, cv::Mat& out) const;

private:
    std::shared_ptr<CyAbstractSyntaxTree> mSyntaxTree;
    QStringList mVariables;
    QString mDescription;
};

} // namespace cyt
