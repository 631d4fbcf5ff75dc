/*
 * Shows a condition tree as nested frames and keeps frames and nodes in step while nodes are
 * added, deleted or retyped. Nodes are held by value inside their parent, so adding or deleting
 * can move them; a frame therefore stores only its parent frame and index, and looks its node up
 * from the root each time. The node editor reports additions and type changes through callbacks.
 * Deletion goes through the parent frame, which removes frame and node together and then renumbers
 * the rest.
 */
#include "ui/uSubCondition.h"

#include "params/Events.h"
#include "ui/UiCommon.h"
#include "ui/uSubConditionEditor.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

namespace selvaro {

// Built anew on each call because the third colour follows the application's current palette.
std::vector<QColor> TfSubCondition::Palette() {
    return {QColor(0xA6, 0xCA, 0xF0), QColor(0xC0, 0xDC, 0xC0), QApplication::palette().color(QPalette::Button)};
}

TfSubCondition::TfSubCondition(QWidget* Parent) : QFrame(Parent) {
    setObjectName("fsceFrame");
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* top = new QHBoxLayout();
    fsceData = new TfSubConditionEditor(this);
    bDeleteCondition = new QPushButton(this);
    bDeleteCondition->setObjectName("bDeleteCondition");
    top->addWidget(fsceData, 1);
    top->addWidget(bDeleteCondition, 0, Qt::AlignTop);
    layout->addLayout(top);
    FChildLayout = new QVBoxLayout();
    FChildLayout->setContentsMargins(30, 0, 0, 0);
    layout->addLayout(FChildLayout);

    // The node passed in is ignored: ChildAdded looks it up itself through Condition().
    fsceData->FOnAddCondition = [this](TCustomCondition&) { ChildAdded(); };
    fsceData->FOnUpdateType = [this](TCustomCondition& Node) { TypeChanged(Node); };
    connect(bDeleteCondition, &QPushButton::clicked, this, [this] {
        if (FParent) FParent->DeleteChild(this);
    });
    // The button face is the starting colour. A root keeps it, since its SetTarget sets none.
    SetColor(Palette()[2]);
    SetLocalize();
}

void TfSubCondition::SetLocalize() { bDeleteCondition->setText(T(138)); }

// FColor is kept beside the widget palette because GetChildColor compares frames by it. The Window
// role shows only because the constructor turned on autoFillBackground.
void TfSubCondition::SetColor(const QColor& C) {
    FColor = C;
    QPalette p = palette();
    p.setColor(QPalette::Window, C);
    setPalette(p);
}

// Climbs to the root frame and indexes back down: child 1 of child 0 gives
// FRoot->SubConditions[0].SubConditions[1]. A missing root or an index out of range anywhere on
// the way gives null. The pointer should not be kept across a change of the tree.
TCustomCondition* TfSubCondition::Condition() const {
    if (!FParent) return FRoot;
    TCustomCondition* parent = FParent->Condition();
    if (!parent || FIndex < 0 || static_cast<size_t>(FIndex) >= parent->SubConditions.size()) return nullptr;
    return &parent->SubConditions[static_cast<size_t>(FIndex)];
}

void TfSubCondition::ClearChildren() {
    for (TfSubCondition* f : FSubFrames) delete f;
    FSubFrames.clear();
}

// Recursive through AddChildFrame, whose SetTarget calls Build for the child. The editor receives
// a lookup instead of a pointer, so it finds the node even after it has moved.
void TfSubCondition::Build() {
    ClearChildren();
    fsceData->SetTarget([this] { return Condition(); });
    TCustomCondition* c = Condition();
    if (c && !c->IsLeaf())
        for (size_t i = 0; i < c->SubConditions.size(); ++i) AddChildFrame(static_cast<int>(i));
}

void TfSubCondition::SetTarget(TCustomCondition* ACondition) {
    FRoot = ACondition;
    FParent = nullptr;
    FIndex = -1;
    bDeleteCondition->hide();
    Build();
}

// Parent and index come first because Condition() needs them. The colour must be set before Build,
// since the children choose theirs by comparing with it. A leaf blends in with its parent's
// colour.
void TfSubCondition::SetTarget(TfSubCondition* AParent, int AIndex) {
    FParent = AParent;
    FIndex = AIndex;
    const TCustomCondition* c = Condition();
    SetColor(c && !c->IsLeaf() ? AParent->GetChildColor(AIndex) : AParent->Color());
    bDeleteCondition->show();
    Build();
}

// The frame is appended to both list and layout, so AIndex must be the next free position.
TfSubCondition* TfSubCondition::AddChildFrame(int AIndex) {
    auto* frame = new TfSubCondition(this);
    FSubFrames.push_back(frame);
    FChildLayout->addWidget(frame);
    frame->SetTarget(this, AIndex);
    return frame;
}

// Takes the first palette colour after this frame's own that is neither its own nor that of the
// group above. With own colour 2 and colour 0 above, step 1 hits 0 and is refused, step 2 gives 1.
// A sibling in this frame's own colour, such as a leaf, adds nothing to avoid. The last return
// serves when palette entries coincide and none is left.
QColor TfSubCondition::GetChildColor(int AIndex) const {
    const auto colors = Palette();
    QColor avoid;
    if (AIndex > 0 && static_cast<size_t>(AIndex - 1) < FSubFrames.size()) {
        const QColor above = FSubFrames[static_cast<size_t>(AIndex - 1)]->Color();
        if (above != FColor) avoid = above;
    }
    size_t own = 0;
    for (size_t i = 0; i < colors.size(); ++i)
        if (colors[i] == FColor) own = i;
    for (size_t step = 1; step <= colors.size(); ++step) {
        const QColor& c = colors[(own + step) % colors.size()];
        if (c != FColor && c != avoid) return c;
    }
    return colors[(own + 1) % colors.size()];
}

void TfSubCondition::UpdatePosition(int AIndex) { FIndex = AIndex; }

void TfSubCondition::UpdateTarget() {
    fsceData->UpdateTarget([this] { return Condition(); });
    for (TfSubCondition* f : FSubFrames) f->UpdateTarget();
}

void TfSubCondition::Renumber() {
    for (size_t i = 0; i < FSubFrames.size(); ++i) {
        FSubFrames[i]->UpdatePosition(static_cast<int>(i));
        FSubFrames[i]->UpdateTarget();
    }
}

// Runs after the editor has appended the node. Existing frames are refreshed first, as the append
// may have moved their nodes; then the last node gets its frame, index 2 when there are now three.
void TfSubCondition::ChildAdded() {
    Renumber();
    const TCustomCondition* c = Condition();
    if (c && !c->SubConditions.empty()) AddChildFrame(static_cast<int>(c->SubConditions.size()) - 1);
}

// The call comes from a click on Child's own button, so Child is hidden at once but destroyed only
// later, when that click has been handled. The node goes before Renumber, so indexes match again:
// deleting 1 of 0..3 turns 2 and 3 into 1 and 2.
void TfSubCondition::DeleteChild(TfSubCondition* Child) {
    auto it = std::find(FSubFrames.begin(), FSubFrames.end(), Child);
    if (it == FSubFrames.end()) return;
    const int index = static_cast<int>(it - FSubFrames.begin());
    FSubFrames.erase(it);
    Child->hide();
    Child->deleteLater();
    if (TCustomCondition* c = Condition()) c->DeleteSubCondition(index);
    Renumber();
}

// A root keeps its colour whatever its type.
void TfSubCondition::TypeChanged(TCustomCondition& Node) {
    if (!FParent) return;
    SetColor(Node.IsLeaf() ? FParent->Color() : FParent->GetChildColor(FIndex));
}

} // namespace selvaro
