// The condition editor: edits an action event's condition tree in place, as a tree with
// one node editor or as nested boxes. Every edit lands in the tree at once; there is no
// cancel.
#pragma once

#include <QDialog>

class QCheckBox;
class QPushButton;
class QScrollArea;

namespace selvaro {

struct TCustomCondition;
class TfConditionTree;
class TfSubCondition;

class TfConditionEditor : public QDialog {
    Q_OBJECT
public:
    explicit TfConditionEditor(QWidget* Parent = nullptr);
    void SetLocalize();
    void SetTarget(TCustomCondition* ACondition);
    TfConditionTree* TreeView() const { return fctTreeView; }
    TfSubCondition* NestedView() const { return fsceData; }

private:
    void ApplyView();

    TCustomCondition* FCondition = nullptr;
    QCheckBox* cbShowLikeTree;
    TfConditionTree* fctTreeView;
    QScrollArea* FNestedScroll;
    TfSubCondition* fsceData;
    QPushButton* bClose;
};

} // namespace selvaro
