// The dialog that edits the parameter values of a page template: one row per parameter
// with its value and a button that exchanges it with a partner parameter.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;

namespace selvaro {

class THardTemplate;

class TfTemplateParams : public QDialog {
    Q_OBJECT
public:
    explicit TfTemplateParams(QWidget* Parent = nullptr);
    void SetLocalize();
    // Builds the rows for the page's bound template (reusing the rows it has).
    void SetUpdateTarget(THardTemplate* AUpdateTarget);

    int RowCount() const { return static_cast<int>(editArray.size()); }
    int Partner(int Row) const { return swapArray.at(static_cast<size_t>(Row)); }
    QLineEdit* Edit(int Row) const { return editArray.at(static_cast<size_t>(Row)); }
    QToolButton* SwapButton(int Row) const { return buttonArray.at(static_cast<size_t>(Row)); }
    QFrame* Selection() const { return sSelection; }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void SwapClicked(int Row);
    void SwapChosen(int Row, int Partner);
    void Exchange(int A, int B);
    void ShowSelection(int Row);
    void Store();
    void RestoreDefaults();

    THardTemplate* FUpdateTarget = nullptr;
    QGridLayout* FRows;
    std::vector<QLabel*> labelArray;
    std::vector<QLineEdit*> editArray;
    std::vector<QToolButton*> buttonArray;
    std::vector<std::string> nameArray;
    std::vector<int> swapArray;
    int currentButton = -1;
    QFrame* sSelection;
    QPushButton* bOk;
    QPushButton* bCancel;
    QPushButton* bRefresh;
};

} // namespace selvaro
