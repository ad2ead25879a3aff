/*
 * Shows a window-modal QMessageBox and resumes a coroutine when it finishes. ShowAsync settles the
 * command list and both indexes before opening, adds one button per command in the same order, and
 * later matches the clicked button back to its command by position. After the wait it reads only
 * locals, not the dialog's members.
 */
#include "platform/ui/MessageDialog.h"

#include "platform/ui/Window.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <qcorosignal.h>

namespace pivora::platform {

MessageDialog::MessageDialog(QString content, QString title)
    : content_(std::move(content)), title_(std::move(title)) {}

QCoro::Task<UICommand> MessageDialog::ShowAsync() {
    std::vector<UICommand> commands = commands_;
    if (commands.empty())
        commands.emplace_back(QStringLiteral("Close"));
    // The list is never empty here, so 0 is a valid fallback: index 5 of two commands becomes 0.
    const quint32 cancel = CancelCommandIndex < commands.size() ? CancelCommandIndex : 0;
    const quint32 fallback = DefaultCommandIndex < commands.size() ? DefaultCommandIndex : 0;

    auto* box = new QMessageBox(Window::Current().widget());
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    box->setWindowTitle(title_.isEmpty() ? QApplication::applicationDisplayName() : title_);
    box->setText(content_);
    box->setIcon(QMessageBox::NoIcon);
    box->setWindowModality(Qt::WindowModal);
    std::vector<QAbstractButton*> buttons;
    for (const UICommand& command : commands)
        buttons.push_back(box->addButton(command.Label, QMessageBox::AcceptRole));
    box->setDefaultButton(qobject_cast<QPushButton*>(buttons[fallback]));
    box->setEscapeButton(buttons[cancel]);
    QPointer<QMessageBox> guard(box);
    box->open();
    co_await qCoro(box, &QMessageBox::finished);

    // Stays on the cancel command if the box was destroyed during the wait or none of these
    // buttons was clicked.
    quint32 chosen = cancel;
    if (guard) {
        for (quint32 i = 0; i < buttons.size(); ++i) {
            if (box->clickedButton() == buttons[i])
                chosen = i;
        }
        box->deleteLater();
    }
    const UICommand result = commands[chosen];
    if (result.Invoked)
        result.Invoked(result);
    co_return result;
}

} // namespace pivora::platform
