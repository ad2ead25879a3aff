// Every size a widget's resize events give it, in order, from the log's making on. UI thread.
#pragma once

#include <QEvent>
#include <QList>
#include <QObject>
#include <QResizeEvent>
#include <QSize>

namespace pivora::test {

class ResizeLog : public QObject {
public:
    explicit ResizeLog(QObject* widget) { widget->installEventFilter(this); }

    QList<QSize> seen;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            seen << static_cast<QResizeEvent*>(event)->size();
        return false;
    }
};

} // namespace pivora::test
