#include "panel/PanelPage.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineView>

PanelPage::PanelPage(QObject* parent) : QWebEnginePage(parent)
{
    // A page that asks for a new window first gets createWindow() (which
    // gives none), then this request with the address.
    connect(this, &QWebEnginePage::newWindowRequested, this,
            [](QWebEngineNewWindowRequest& request) { openOutside(request.requestedUrl()); });
}

bool PanelPage::openOutside(const QUrl& url)
{
    // Exactly "https": no other scheme, not even plain http, leaves the
    // panel, so a page cannot hand the desktop a file or a program to open.
    if (!url.isValid() || url.scheme() != QLatin1String("https"))
        return false;
    QDesktopServices::openUrl(url);
    return true;
}

QWidget* PanelPage::dialogParent() const
{
    QWidget* view = QWebEngineView::forPage(this);
    return view ? view->window() : nullptr;
}

void PanelPage::javaScriptAlert(const QUrl&, const QString& message)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Tivoro Admin"), message, QMessageBox::NoButton,
                    dialogParent());
    box.setDefaultButton(box.addButton(tr("OK"), QMessageBox::AcceptRole));
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool PanelPage::javaScriptConfirm(const QUrl&, const QString& message)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Tivoro Admin"), message, QMessageBox::NoButton,
                    dialogParent());
    box.setTextFormat(Qt::PlainText);
    QPushButton* ok = box.addButton(tr("OK"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(tr("Annulla"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == ok;
}

bool PanelPage::javaScriptPrompt(const QUrl&, const QString& message, const QString& defaultValue, QString* result)
{
    QDialog dialog(dialogParent());
    dialog.setWindowTitle(QStringLiteral("Tivoro Admin"));
    auto* label = new QLabel(message, &dialog);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    auto* field = new QLineEdit(defaultValue, &dialog);
    field->setMinimumSize(280, 24);
    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* ok = buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(tr("Annulla"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* column = new QVBoxLayout(&dialog);
    column->addWidget(label);
    column->addWidget(field);
    column->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return false; // no value, whatever the field holds
    if (result)
        *result = field->text();
    return true;
}

QWebEnginePage* PanelPage::createWindow(WebWindowType)
{
    return nullptr;
}
