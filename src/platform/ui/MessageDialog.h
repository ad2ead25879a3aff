// A modal message with command buttons, shown over the app's window without blocking the event
// loop: ShowAsync completes with the command chosen, after running its Invoked handler. Escape
// chooses the command at CancelCommandIndex. UI thread only.
#pragma once

#include <QString>
#include <functional>
#include <qcorotask.h>
#include <vector>

namespace pivora::platform {

class UICommand {
public:
    using Handler = std::function<void(const UICommand& command)>;
    explicit UICommand(QString label = {}, Handler invoked = {})
        : Label(std::move(label)), Invoked(std::move(invoked)) {}
    QString Label;
    Handler Invoked;
};

class MessageDialog {
public:
    explicit MessageDialog(QString content, QString title = {});

    std::vector<UICommand>& Commands() { return commands_; }
    quint32 CancelCommandIndex = 0;
    quint32 DefaultCommandIndex = 0;

    // A dialog with no command gets one "Close" command.
    QCoro::Task<UICommand> ShowAsync();

private:
    QString content_;
    QString title_;
    std::vector<UICommand> commands_;
};

} // namespace pivora::platform
