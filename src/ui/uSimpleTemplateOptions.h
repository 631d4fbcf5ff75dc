// The editor of a plain text template: the text with a menu that inserts the counter
// variables.
#pragma once

#include <QWidget>

class QLabel;
class QMenu;
class QPlainTextEdit;
class QToolButton;

namespace selvaro {

class TSimpleTextTemplate;

class TfSimpleTemplateOptions : public QWidget {
    Q_OBJECT
public:
    explicit TfSimpleTemplateOptions(QWidget* Parent = nullptr);
    void SetLocalize();
    void SetTarget(TSimpleTextTemplate* ATarget);
    TSimpleTextTemplate* Target() const { return FUpdateTarget; }

private:
    void BuildInsertMenu();

    TSimpleTextTemplate* FUpdateTarget = nullptr;
    QLabel* lTemplate;
    QPlainTextEdit* mOutText;
    QToolButton* bInsertVar;
    QMenu* pmInsertVar;
};

} // namespace selvaro
