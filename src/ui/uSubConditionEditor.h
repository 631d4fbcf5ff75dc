// The editor of one node of a condition tree: its type, the comparison and value of the
// counting conditions, "+" for groups, and the negation of the plain conditions.
#pragma once

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QSpinBox;
class QToolButton;

namespace selvaro {

struct TCustomCondition;

// Finds the node being edited. Nodes live in vectors that move when siblings are added
// or removed, so editors look their node up instead of keeping a pointer.
using TConditionRef = std::function<TCustomCondition*()>;
using TOnUpdateCondition = std::function<void(TCustomCondition&)>;

class TfSubConditionEditor : public QWidget {
    Q_OBJECT
public:
    explicit TfSubConditionEditor(QWidget* Parent = nullptr);
    void SetLocalize();
    // Fills the controls from the node.
    void SetTarget(TConditionRef ACondition);
    // Only re-points the editor (the node moved).
    void UpdateTarget(TConditionRef ACondition) { FCondition = std::move(ACondition); }
    TCustomCondition* Condition() const { return FCondition ? FCondition() : nullptr; }

    TOnUpdateCondition FOnUpdateType;
    TOnUpdateCondition FOnAddCondition;

private:
    void SetPanels();

    TConditionRef FCondition;
    QFrame* pConditionType;
    QLabel* lConditionType;
    QComboBox* cbConditionType;
    QFrame* pValueEditor;
    QComboBox* cbComparer;
    QSpinBox* eValue;
    QFrame* pSubConditions;
    QToolButton* bAddSubCondition;
    QFrame* pSingleCondition;
    QCheckBox* cbReverse;
};

} // namespace selvaro
