// A BlueZ stand-in for tests: a private dbus-daemon and python3-dbusmock's bluez5 template on
// it, both started here and killed in the destructor, so nothing needs to run beforehand.
#pragma once

#include "support/QtTestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <chrono>
#include <csignal>
#include <sys/prctl.h>

namespace pivora::test {

// The constructor works in a fixed order: the daemon first, because the mock needs the address it
// prints, then the mock, then a client connection to the same bus. A step that fails returns early
// and leaves ready_ false. Check ready() before anything else: bus(), stall() and call()
// dereference bus_, which is null until the third step.
class BluezMock {
public:
    static constexpr const char* Service = "org.bluez";

    BluezMock() {
        if (!dir_.isValid())
            return;
        const QString config = dir_.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        file.open(QIODevice::WriteOnly);
        // The socket is created inside the temporary folder, so each instance has its own bus. The
        // open policy lets the mock own the name org.bluez, with no system policy file involved.
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                                  "Configuration 1.0//EN\" "
                                  "\"http://www.freedesktop.org/standards/dbus/1.0/"
                                  "busconfig.dtd\">\n"
                                  "<busconfig><type>session</type>"
                                  "<listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                                  "<policy context=\"default\"><allow send_destination=\"*\"/>"
                                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                                  "</busconfig>\n")
                       .arg(dir_.path())
                       .toUtf8());
        file.close();

        // Neither helper may outlive a test process that dies early.
        for (QProcess* process : {&daemon_, &mock_})
            process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        // --nofork keeps the daemon in the process that QProcess started, so kill() in the
        // destructor reaches it. The address comes out on descriptor 1, which is read below.
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                       QStringLiteral("--config-file=") + config});
        if (!daemon_.waitForStarted(5000))
            return;
        // The address counts as printed once a whole line is there, so a partial line is not
        // taken. After 10 s without one, the address normally stays empty and the constructor
        // gives up.
        QDeadlineTimer deadline(10s);
        while (!daemon_.canReadLine() && !deadline.hasExpired())
            daemon_.waitForReadyRead(100);
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        if (address_.isEmpty())
            return;

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The mock runs with --session, and this variable is what makes that mean the private bus
        // instead of the user's own session bus.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
        // An inherited PYTHONPATH could put other modules ahead of those of the system interpreter
        // started below.
        env.remove(QStringLiteral("PYTHONPATH"));
        mock_.setProcessEnvironment(env);
        mock_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mock_.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--session"),
                     QStringLiteral("--template"), QStringLiteral("bluez5")});
        if (!mock_.waitForStarted(5000))
            return;

        // Qt keeps connections by name for the whole process, and connectToBus() hands back the
        // existing one for a name already in use. A fresh UUID keeps one instance from getting
        // another's connection.
        busName_ = QStringLiteral("bluez-mock-") + QUuid::createUuid().toString(QUuid::Id128);
        bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, busName_));
        if (!bus_->isConnected())
            return;
        // A started process does not yet answer as BlueZ; the mock is usable once its name is on
        // the bus.
        ready_ = waitUntil(
            [&] { return bus_->interface()->isServiceRegistered(QString::fromLatin1(Service)); },
            20s);
    }

    ~BluezMock() {
        // The reference held here goes before the name is dropped from Qt's table. Copies handed
        // out by bus() share the connection, so their holders should be gone by now.
        if (bus_) {
            bus_.reset();
            QDBusConnection::disconnectFromBus(busName_);
        }
        // The mock goes before the bus it is connected to. kill() sends SIGKILL, which also ends a
        // process stopped by freeze().
        for (QProcess* process : {&mock_, &daemon_}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    BluezMock(const BluezMock&) = delete;
    BluezMock& operator=(const BluezMock&) = delete;

    bool ready() const { return ready_; }
    // Needs ready(); the copy returned refers to the same underlying connection.
    QDBusConnection bus() const { return *bus_; }
    QString address() const { return address_; }

    // A slow BlueZ: the mock, which answers one call at a time, sleeps for `duration` from
    // now, so everything sent to it meanwhile waits. Returns at once.
    void stall(std::chrono::milliseconds duration) const {
        // The Stall method is added to the mock once, on first use, with a blocking call, so it
        // exists before the message below is sent. Its one argument is a double, the seconds to
        // sleep.
        if (!stallAdded_) {
            call(QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Mock"),
                 QStringLiteral("AddMethod"),
                 {QStringLiteral("org.pivora.Test"), QStringLiteral("Stall"), QStringLiteral("d"),
                  QString(), QStringLiteral("__import__('time').sleep(args[0])")});
            stallAdded_ = true;
        }
        QDBusMessage message = QDBusMessage::createMethodCall(
            QString::fromLatin1(Service), QStringLiteral("/"), QStringLiteral("org.pivora.Test"),
            QStringLiteral("Stall"));
        // Milliseconds become seconds: 2s arrives as 2000 and is sent as 2.0.
        message.setArguments({double(duration.count()) / 1000});
        // send() does not wait for a reply, unlike call(), which would block here for the whole
        // sleep.
        bus_->send(message);
    }
    // A BlueZ that holds its name and never answers (until thaw()).
    void freeze() const { ::kill(pid_t(mock_.processId()), SIGSTOP); }
    // Calls that arrived while the process was stopped are still queued and get handled now.
    void thaw() const { ::kill(pid_t(mock_.processId()), SIGCONT); }

    // Calls a method on the mock; returns the reply (an error reply on failure).
    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& args = {}) const {
        QDBusMessage message =
            QDBusMessage::createMethodCall(QString::fromLatin1(Service), path, interface, method);
        message.setArguments(args);
        // Blocks the calling thread for up to 10 s, so a call made during a 2 s stall waits it out
        // and still gets its answer.
        return bus_->call(message, QDBus::Block, 10000);
    }

    QString addAdapter(const QString& name) const {
        return mockCall(QStringLiteral("AddAdapter"), {name, QStringLiteral("pivora-test")});
    }
    QString addDevice(const QString& adapter, const QString& address, const QString& alias) const {
        return mockCall(QStringLiteral("AddDevice"), {adapter, address, alias});
    }
    // Marks the device paired.
    void pairDevice(const QString& adapter, const QString& address) const {
        mockCall(QStringLiteral("PairDevice"), {adapter, address, 5898764});
    }
    void connectDevice(const QString& adapter, const QString& address) const {
        mockCall(QStringLiteral("ConnectDevice"), {adapter, address});
    }
    void removeDevice(const QString& adapterPath, const QString& devicePath) const {
        // The argument must travel as a D-Bus object path; a plain QString would be sent as a
        // string and not match the method's signature.
        call(adapterPath, QStringLiteral("org.bluez.Adapter1"), QStringLiteral("RemoveDevice"),
             {QVariant::fromValue(QDBusObjectPath(devicePath))});
    }
    // Changes Device1 properties and emits PropertiesChanged for them.
    void updateDevice(const QString& devicePath, const QVariantMap& properties) const {
        call(devicePath, QStringLiteral("org.freedesktop.DBus.Mock"),
             QStringLiteral("UpdateProperties"), {QStringLiteral("org.bluez.Device1"), properties});
    }
    // False can also mean that the call failed, so it does not by itself prove that the adapter
    // exists.
    bool discovering(const QString& adapterPath) const {
        const QDBusMessage reply = call(
            adapterPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
            {QStringLiteral("org.bluez.Adapter1"), QStringLiteral("Discovering")});
        if (reply.arguments().isEmpty())
            return false;
        return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
    }

private:
    // Returns the reply's first value as a string, such as the path of a new object. An error and
    // a reply without values both give an empty string.
    QString mockCall(const QString& method, const QVariantList& args) const {
        const QDBusMessage reply =
            call(QStringLiteral("/"), QStringLiteral("org.bluez.Mock"), method, args);
        if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().constFirst().toString();
    }

    // Declared first and so destroyed last, after both processes that use the folder.
    QTemporaryDir dir_;
    QProcess daemon_;
    QProcess mock_;
    QString address_;
    QString busName_;
    std::unique_ptr<QDBusConnection> bus_;
    bool ready_ = false;
    // Mutable because stall() is const, like the other calls that change the mock and not this
    // object.
    mutable bool stallAdded_ = false;
};

} // namespace pivora::test
