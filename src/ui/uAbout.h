// The About window: the contact address and the list of replays that could not be read
// since the program started.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace selvaro {

class TfAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfAbout(QWidget* Parent = nullptr);
    void SetLocalize();
    // Appends one replay error as a line of the list (kept while the program runs).
    void AddError(const QString& Line);
    QString Errors() const;

private:
    QLabel* lVersion = nullptr;
    QLabel* lText;
    QLineEdit* eEmail;
    QLabel* lErrors;
    QPlainTextEdit* mErrors;
    QPushButton* bClose;
};

} // namespace selvaro
