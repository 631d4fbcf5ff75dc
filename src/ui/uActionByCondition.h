// The editor of an action event: when it runs (every autosave, or a custom condition tree
// edited in the condition editor) and what it does (write a text file).
#pragma once

#include "params/Counters.h"

#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QToolButton;

namespace selvaro {

class TEventObject;
class TfFileTemplate;

class TfActionByCondition : public QWidget {
    Q_OBJECT
public:
    explicit TfActionByCondition(QWidget* Parent = nullptr);
    void SetLocalize();
    void SetTarget(TEventObject* ATarget);
    void SetLiveCounters(std::function<TSelvaro()> Fn);
    // Opens the condition editor on the event's tree, then shows the simple view again
    // when the tree became the plain one.
    void EditCondition();

private:
    void ShowSimpleView();

    TEventObject* FUpdateTarget = nullptr;
    QLabel* lCondition;
    QComboBox* cbCondition;
    QToolButton* bCustomCondition;
    QLabel* lActionType;
    QComboBox* cbActionType;
    TfFileTemplate* fFileTemplate;
};

} // namespace selvaro
