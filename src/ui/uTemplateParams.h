// The dialog that edits the parameter values of a page template: one row per parameter
// with its value and a button that exchanges it with a partner parameter. The value is a text
// field; a parameter whose kind is plain gets an editor of its kind in front of it: a colour
// button for "#rrggbb" values, a check box for 1/0 switches, a list of the counters' modes for
// MODE.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;

namespace selvaro {

class THardTemplate;
struct TTemplateParam;

// The kind of value a template parameter holds, as its name and default value tell.
enum class TParamKind { Text, Colour, Switch, Mode };
TParamKind TemplateParamKind(const TTemplateParam& Param);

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
    // The editors of a row (null where the row's kind has none; the text field stays the
    // value either way).
    QCheckBox* SwitchBox(int Row) const { return switchArray.at(static_cast<size_t>(Row)); }
    QComboBox* ModeList(int Row) const { return modeArray.at(static_cast<size_t>(Row)); }
    QToolButton* ColourButton(int Row) const { return colourArray.at(static_cast<size_t>(Row)); }
    TParamKind Kind(int Row) const { return kindArray.at(static_cast<size_t>(Row)); }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void SwapClicked(int Row);
    void SwapChosen(int Row, int Partner);
    void Exchange(int A, int B);
    void ShowSelection(int Row);
    void Store();
    void RestoreDefaults();
    // Shows the row's value in its editor.
    void ShowValue(int Row);
    void ChooseColour(int Row);

    THardTemplate* FUpdateTarget = nullptr;
    QGridLayout* FRows;
    std::vector<QLabel*> labelArray;
    std::vector<QLineEdit*> editArray;
    std::vector<QToolButton*> buttonArray;
    std::vector<QWidget*> cellArray;
    std::vector<QCheckBox*> switchArray;
    std::vector<QComboBox*> modeArray;
    std::vector<QToolButton*> colourArray;
    std::vector<TParamKind> kindArray;
    std::vector<std::string> nameArray;
    std::vector<int> swapArray;
    int currentButton = -1;
    QFrame* sSelection;
    QPushButton* bOk;
    QPushButton* bCancel;
    QPushButton* bRefresh;
};

} // namespace selvaro
