// The nested view of the condition editor: one frame per node with its own editor; the
// frames of a group's children are stacked inside it, indented, and a group is drawn in a
// colour that differs from its parent's and from the group just above it.
#pragma once

#include <QColor>
#include <QFrame>

#include <vector>

class QPushButton;
class QVBoxLayout;

namespace selvaro {

struct TCustomCondition;
class TfSubConditionEditor;

class TfSubCondition : public QFrame {
    Q_OBJECT
public:
    explicit TfSubCondition(QWidget* Parent = nullptr);
    void SetLocalize();
    // As the root of the tree.
    void SetTarget(TCustomCondition* ACondition);
    // As child AIndex of AParent.
    void SetTarget(TfSubCondition* AParent, int AIndex);
    // The frame moved to position AIndex among its siblings.
    void UpdatePosition(int AIndex);
    // Re-points the node editors of this frame and its descendants at the nodes' places.
    void UpdateTarget();
    // A colour for child AIndex that differs from this frame's own colour and from the
    // colour of the group just above it.
    QColor GetChildColor(int AIndex) const;

    TCustomCondition* Condition() const;
    const std::vector<TfSubCondition*>& SubFrames() const { return FSubFrames; }
    TfSubConditionEditor* Editor() const { return fsceData; }
    QPushButton* DeleteButton() const { return bDeleteCondition; }
    QColor Color() const { return FColor; }

    // The palette of group colours: sky blue, money green and the button face.
    static std::vector<QColor> Palette();

private:
    void Build();
    void ClearChildren();
    TfSubCondition* AddChildFrame(int AIndex);
    void ChildAdded();
    void DeleteChild(TfSubCondition* Child);
    void TypeChanged(TCustomCondition& Node);
    void Renumber();
    void SetColor(const QColor& C);

    TCustomCondition* FRoot = nullptr;
    TfSubCondition* FParent = nullptr;
    int FIndex = -1;
    QColor FColor;
    std::vector<TfSubCondition*> FSubFrames;
    TfSubConditionEditor* fsceData;
    QPushButton* bDeleteCondition;
    QVBoxLayout* FChildLayout;
};

} // namespace selvaro
