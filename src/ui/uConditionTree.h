// The tree view of the condition editor: the whole tree on the left, one node editor for
// the selected node on the right.
#pragma once

#include <QWidget>

#include <vector>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace selvaro {

struct TCustomCondition;
class TfSubConditionEditor;

class TfConditionTree : public QWidget {
    Q_OBJECT
public:
    explicit TfConditionTree(QWidget* Parent = nullptr);
    void SetLocalize();
    void SetTarget(TCustomCondition* ACondition);
    TCustomCondition* Selected() const;
    QTreeWidget* Tree() const { return tvConditions; }

private:
    void AddNodes(QTreeWidgetItem* Item, const TCustomCondition& Node);
    TCustomCondition* NodeOf(QTreeWidgetItem* Item) const;
    void SelectionChanged();
    void DeleteSelected();

    TCustomCondition* FCondition = nullptr;
    QTreeWidgetItem* FSelected = nullptr;
    QTreeWidget* tvConditions;
    TfSubConditionEditor* fsceData;
    QPushButton* bDeleteCondition;
};

} // namespace selvaro
