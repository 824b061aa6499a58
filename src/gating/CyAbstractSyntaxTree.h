#pragma once

#include "GatrixExport.h"

#include <QString>
#include <QStringList>

#include <opencv2/core.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace cyt {

class CyAbstractGate;

// One node of a parsed boolean gate expression: a gate name, or AND, OR, NOT over child nodes.
class GATRIX_EXPORT CyAbstractSyntaxTree
{
public:
    enum NodeType { VariableNode = 0, AndNode = 1, OrNode = 2, NotNode = 3 };

    // The label column of a gate: rows x 1, CV_8U, may be a view into a larger label matrix;
    // empty when the gate has none.
    using ColumnLookup = std::function<cv::Mat(const CyAbstractGate*)>;

    // AND and OR start with two empty child slots, NOT with one, a variable with none.
    explicit CyAbstractSyntaxTree(int type, const QString& variable = QString());

    int type() const { return mType; }
    QString variable() const { return mVariable; }
    int childCount() const { return static_cast<int>(mChildren.size()); }
    // Null, with a warning, when i is not a child slot.
    std::shared_ptr<CyAbstractSyntaxTree> child(int i) const;
    void setChild(int i, const std::shared_ptr<CyAbstractSyntaxTree>& node);

    // The bound gate; null while unbound or when the gate is gone.
    std::shared_ptr<CyAbstractGate> gate() const { return mGate.lock(); }
    void setGate(const std::shared_ptr<CyAbstractGate>& gate) { mGate = gate; }

    // Binds every variable node below to the first gate of gates with exactly its name.
    void addGates(const std::vector<std::shared_ptr<CyAbstractGate>>& gates);
    // Variable names in pre-order.
    QStringList variables() const;
    // The bound gates of the variable nodes in pre-order; unbound ones are skipped.
    std::vector<std::shared_ptr<CyAbstractGate>> gates() const;

    // The expression for every event, written into out (rows x 1, CV_8U; a view is written in
    // place). A variable copies its gate's column, or zeros when it has none of this length;
    // AND, OR and NOT give 255 or 0. False, with out left zero, for a node of unknown type.
    bool evaluate(const ColumnLookup& columnOf, cv::Mat& out) const;
    // The same into a new rows x 1 column; empty for a node of unknown type.
    cv::Mat evaluate(const ColumnLookup& columnOf, int rows) const;

private:
    void collectVariables(QStringList& names) const;
    void collectGates(std::vector<std::shared_ptr<CyAbstractGate>>& gates) const;
    // The operand's column without copying it when the operand is a variable, else computed into buffer.
    bool operand(int i, const ColumnLookup& columnOf, int rows, cv::Mat& buffer, cv::Mat& column) const;

    int mType;
    std::vector<std::shared_ptr<CyAbstractSyntaxTree>> mChildren;
    QString mVariable;
    // Weak: a gate's expression may name its own ancestors, which own the gate.
    std::weak_ptr<CyAbstractGate> mGate;
};

} // namespace cyt
