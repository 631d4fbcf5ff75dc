// The editor of a web-page event: the page address below the server's root, a simple page
// (text and font) or a page template with its parameters.
#pragma once

#include "params/ObservableList.h"

#include <QWidget>

#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace selvaro {

class TWebTemplate;
class TTemplateInfo;
class TfSimpleTemplateOptions;

class TfWebTemplate : public QWidget {
    Q_OBJECT
public:
    explicit TfWebTemplate(QWidget* Parent = nullptr);
    ~TfWebTemplate() override;
    void SetLocalize();
    void SetTarget(TWebTemplate* ATarget);
    QString SiteRoot() const { return FSiteRoot; }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void TemplateListChanged(TObservableList<std::unique_ptr<TTemplateInfo>>& Sender);
    void FillTemplateList();
    void TemplateChosen(int Index);
    void UseSimpleToggled(bool On);
    void ShowKind();
    void PageAddressChanged(const QString& Text);
    void ShowAddressOwner(const std::string& SiteName);
    void ChooseFont();
    void ChooseColor();
    void EditParams();
    void EditTemplate();
    void UpdateColorButton();

    TWebTemplate* FUpdateTarget = nullptr;
    std::string FCurrentTemplate;
    QString FSiteRoot;
    bool FFixingAddress = false;

    QLabel* lStatPage;
    QLineEdit* eStatPage;
    QLabel* lAddressTaken;  // shown while the address is another page's
    QCheckBox* cbUseSimpleTemplate;
    QPushButton* bFont;
    QToolButton* bFontColor;
    TfSimpleTemplateOptions* fstoSimple;
    QFrame* pCTemplateOptions;
    QLabel* lTemplate;
    QComboBox* cbTemplate;
    QPushButton* bTLUpdate;
    QPushButton* bParams;
    QPushButton* bCTEdit;
};

} // namespace selvaro
