// The editor of the selected event, on the right of the main window: name, on/off, and
// the page or action editor below.
#pragma once

#include "params/Counters.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace selvaro {

class TEventObject;
class TfActionByCondition;
class TfWebTemplate;

class TfEventOptions : public QWidget {
    Q_OBJECT
public:
    explicit TfEventOptions(QWidget* Parent = nullptr);
    void SetLocalize();
    void SetTarget(TEventObject* ATarget);
    TEventObject* Target() const { return FUpdateTarget; }
    void SetLiveCounters(std::function<TSelvaro()> Fn);

private:
    TEventObject* FUpdateTarget = nullptr;
    QLabel* lEventName;
    QLineEdit* eEventName;
    QCheckBox* cbOnOff;
    TfWebTemplate* fWebTemplate;
    TfActionByCondition* fActionByCondition;
};

} // namespace selvaro
