// The editor of a text-file action: the output file, the append flag and the separator of
// appended entries, "update file now", and the text template.
#pragma once

#include "params/Counters.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace selvaro {

class TTextFileTemplate;
class TfSimpleTemplateOptions;

class TfFileTemplate : public QWidget {
    Q_OBJECT
public:
    explicit TfFileTemplate(QWidget* Parent = nullptr);
    void SetLocalize();
    void SetTarget(TTextFileTemplate* ATarget);
    // The live counters "update file now" writes with (the main window's).
    std::function<TSelvaro()> LiveCounters;

private:
    void SelectFile();
    void UpdateFileNow();

    TTextFileTemplate* FUpdateTarget = nullptr;
    QLabel* lFile;
    QLineEdit* eFile;
    QToolButton* bSelFile;
    QCheckBox* cbAppendFile;
    QLabel* lSeparator;
    QLineEdit* eSeparator;  // between appended entries, escaped as stored (\n a newline)
    QPushButton* bUpdateFile;
    TfSimpleTemplateOptions* fstoTemplate;
};

} // namespace selvaro
