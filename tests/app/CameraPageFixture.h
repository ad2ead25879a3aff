// The camera page in the app's window, navigated to by a frame as the mode menu does, on a fresh
// loopback folder with the test camera and its own Pictures folder. A scripted phone
// (PhoneRemote) plays the other end; what it receives is cut into whole messages, and every text
// each camera page's status line shows is recorded in order. Test thread only.
#pragma once

#include "LoopbackEnv.h"
#include "PhonePeer.h"
#include "app/CameraModePage.h"
#include "app/StatusObserver.h"
#include "platform/imaging/JpegCodec.h"
#include "platform/media/CaptureElement.h"
#include "platform/ui/Frame.h"
#include "platform/ui/SymbolIcon.h"
#include "platform/ui/Window.h"
#include "protocol/BluetoothServiceHelper.h"
#include "protocol/PreviewFrameHeader.h"
#include "support/AppSharedGuard.h"
#include "support/JpegSize.h"
#include "support/TestClock.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <vector>

// Failure messages show texts as text.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace pivora::test {

using Status = BluetoothServiceEnum::Status;

inline const QString kStarted =
    QStringLiteral("Camera started. Connect camera by using android app.");

// One message as the phone reads it off the stream.
struct PhoneMessage {
    enum class Kind { Text, Frame, Other };
    Kind kind = Kind::Other;
    QByteArray line; // the command line, without its CR LF
    QString text;    // a status text's value
    QByteArray payload;
    quint32 width = 0, height = 0;
};

// Every text that each camera page's status line shows, in order, recorded as it is set.
class StatusHistory : public QObject, public StatusObserver {
public:
    StatusHistory() { install(); }
    ~StatusHistory() override { uninstall(); }

    // Texts of `page`'s status line, oldest first.
    QStringList of(const QObject* page) const {
        QStringList texts;
        for (const auto& [owner, text] : entries)
            if (owner == page)
                texts << text;
        return texts;
    }
    QStringList all() const {
        QStringList texts;
        for (const auto& entry : entries)
            texts << entry.second;
        return texts;
    }

private:
    void statusShown(ModePage& shown, const QString& text) override {
        if (!qobject_cast<CameraModePage*>(&shown))
            return;
        const QObject* page = &shown;
        if (watched.insert(page).second) {
            // A later page may get a gone one's address: the gone one's texts then belong to
            // none.
            connect(&shown, &QObject::destroyed, this, [this, page] {
                watched.erase(page);
                for (auto& entry : entries)
                    if (entry.first == page)
                        entry.first = nullptr;
            });
        }
        entries.emplace_back(page, text);
    }

    std::vector<std::pair<const QObject*, QString>> entries;
    std::set<const QObject*> watched;
};

class CameraPageTest : public ::testing::Test {
protected:
    CameraPageTest() {
        env.set("PIVORA_LOOPBACK_ID", "cam");
        env.set("PIVORA_CAMERA", "test");
        env.set("PIVORA_PICTURES_DIR", pictures().toUtf8());
        env.set("PIVORA_LOCAL_DIR", tmp.filePath("local").toUtf8());
        for (const char* setting :
             {"PIVORA_TEST_CAMERA_FORMATS", "PIVORA_TEST_CAMERA_PREVIEW_FORMATS",
              "PIVORA_TEST_CAMERA_DENIED", "PIVORA_TEST_CAMERA_FAIL_AFTER",
              "PIVORA_TEST_CAMERA_NO_MIC"})
            env.unset(setting);
    }

    void TearDown() override {
        phone.reset();
        QPointer<platform::Frame> gone(frame);
        platform::Window::Current().setContent(nullptr);
        EXPECT_TRUE(waitUntil([&] { return gone.isNull(); }));
        // What the left pages posted last finds them gone.
        spinFor(50ms);
    }

    // The frame navigates to a new camera page, as the mode menu does.
    void show() {
        frame = new platform::Frame;
        platform::Window::Current().setContent(frame);
        ASSERT_TRUE(frame->Navigate(platform::pageTypeOf<CameraModePage>()));
        ASSERT_NE(page(), nullptr);
        platform::Window::Current().Activate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    }

    // Shown, camera previewing and its stream formats chosen (photos need the folder); the
    // camera's 2 s start-up delay passes at once.
    void showStarted() {
        show();
        clock.advance(2s);
        ASSERT_TRUE(waitUntil([&] { return status() == kStarted; }, 10s)) << status().toStdString();
        ASSERT_TRUE(waitUntil([&] { return page()->previewer()->captureFolder().has_value(); }));
    }

    CameraModePage* page() const {
        return frame ? qobject_cast<CameraModePage*>(frame->Content()) : nullptr;
    }
    QMainWindow* window() const { return platform::Window::Current().widget(); }

    template <typename T> T* child(const char* name, QObject* of = nullptr) const {
        auto* found = (of ? of : page())->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QLabel* statusLine() const { return child<QLabel>("TextBlockStatus2"); }
    QString status() const { return statusLine()->text(); }
    QStringList shown() const { return history.of(page()); }
    platform::Symbol videoSymbol() const {
        return child<platform::SymbolIcon>("SymbolIconVideo2")->Symbol();
    }
    bool previewShown() const {
        return child<platform::CaptureElement>("PreviewControl")->isVisibleTo(page());
    }
    void click(const char* button) {
        QTest::mouseClick(child<QAbstractButton>(button), Qt::LeftButton);
    }
    // A lost link reloads the page 250 ms after its "Connection lost.", here at once.
    bool waitForReload(const CameraModePage* lost, std::chrono::milliseconds deadline = 5s) {
        if (!waitUntil(
                [&] { return history.of(lost).contains(QStringLiteral("Connection lost.")); },
                deadline))
            return false;
        clock.advance(250ms);
        return waitUntil([&] { return page() != lost; }, deadline);
    }
    bool waitForStatus(const QString& text, std::chrono::milliseconds deadline = 10s) {
        return waitUntil([&] { return shown().contains(text); }, deadline);
    }
    bool waitForStatusPrefix(const QString& prefix, std::chrono::milliseconds deadline = 10s) {
        return waitUntil([&] { return !shownStartingWith(prefix).isEmpty(); }, deadline);
    }
    QStringList shownStartingWith(const QString& prefix) const {
        QStringList found;
        for (const QString& text : shown())
            if (text.startsWith(prefix))
                found << text;
        return found;
    }

    // ---- the phone

    PhoneRemote& connectPhone(const QString& id = QStringLiteral("phone")) {
        phone = std::make_unique<PhoneRemote>(QStringLiteral("cam"), id);
        EXPECT_TRUE(phone->connected);
        EXPECT_TRUE(
            waitUntil([&] { return page()->server()->DeviceStatus() == Status::Connected; }));
        messages.clear();
        return *phone;
    }
    PeerSocket& peer() { return *phone->connection; }
    void send(const QByteArray& line) { peer().send(line); }

    static QByteArray command(CommandData::CommandType type, CommandData::CommandName name,
                              CommandData::CommandMode mode, const std::string& value,
                              CommandData::CommonCommandValue common) {
        return QByteArray::fromStdString(*BluetoothServiceHelper::BuildRemoteCommand(
            type, name, mode, value, common, CommandData::ResponseCode::NONE));
    }
    static QByteArray
    shutter(CommandData::CommonCommandValue common = CommandData::CommonCommandValue::START,
            CommandData::CommandName name = CommandData::CommandName::CAMERA_ACTION_CAPTURE) {
        return command(CommandData::CommandType::CAMERA_ACTION, name,
                       CommandData::CommandMode::REQUEST_ACTION, "none", common);
    }
    // The value's bytes as they are, as a phone may send them.
    static QByteArray captureMode(const std::string& value) {
        return "2001:::3011:::1001:::" + QByteArray::fromStdString(value) +
               ":::-100003:::4000:::\r\n";
    }
    static QByteArray previewSize(const std::string& width) {
        return command(CommandData::CommandType::PREVIEW, CommandData::CommandName::PREVIEW_INFO,
                       CommandData::CommandMode::REQUEST_CHANGE, width,
                       CommandData::CommonCommandValue::NONE);
    }

    // Cuts what the phone has received into whole messages; an incomplete tail waits. A frame
    // whose trailer is not exactly CR LF CR LF fails the test: the stream is out of step.
    void readMessages() {
        QByteArray& bytes = peer().received;
        for (;;) {
            const qsizetype end = bytes.indexOf("\r\n");
            if (end < 0)
                return;
            PhoneMessage message;
            message.line = bytes.left(end);
            const auto parsed = BluetoothServiceHelper::ParseCommand(message.line.toStdString());
            qsizetype used = end + 2;
            if (parsed && PreviewFrameHeader::IsHeader(*parsed)) {
                const auto header = PreviewFrameHeader::Read(parsed->Value);
                if (!header) {
                    ADD_FAILURE() << "unreadable frame header " << message.line.toStdString();
                    return;
                }
                if (bytes.size() < used + qsizetype(header->DataLength) + 4)
                    return;
                message.kind = PhoneMessage::Kind::Frame;
                message.payload = bytes.mid(used, header->DataLength);
                message.width = quint32(header->Width);
                message.height = quint32(header->Height);
                used += header->DataLength;
                EXPECT_EQ(bytes.mid(used, 4), QByteArray("\r\n\r\n")) << "frame trailer";
                used += 4;
            } else if (parsed && parsed->Type == CommandData::CommandType::CAMERA_ACTION) {
                message.kind = PhoneMessage::Kind::Text;
                message.text = QString::fromStdString(parsed->Value);
            }
            messages.push_back(message);
            bytes.remove(0, used);
        }
    }
    std::vector<PhoneMessage> framesReceived() {
        readMessages();
        std::vector<PhoneMessage> frames;
        for (const auto& m : messages)
            if (m.kind == PhoneMessage::Kind::Frame)
                frames.push_back(m);
        return frames;
    }
    QStringList textsReceived() {
        readMessages();
        QStringList texts;
        for (const auto& m : messages)
            if (m.kind == PhoneMessage::Kind::Text)
                texts << m.text;
        return texts;
    }
    bool waitForFrames(size_t count, std::chrono::milliseconds deadline = 10s) {
        return waitUntil([&] { return framesReceived().size() >= count; }, deadline);
    }
    bool phoneGot(const QString& prefix, std::chrono::milliseconds deadline = 10s) {
        return waitUntil(
            [&] {
                for (const QString& text : textsReceived())
                    if (text.startsWith(prefix))
                        return true;
                return false;
            },
            deadline);
    }
    // The path in the latest text the phone got that starts with `prefix`.
    QString phonePathAfter(const QString& prefix) {
        const QStringList texts = textsReceived();
        for (auto it = texts.rbegin(); it != texts.rend(); ++it)
            if (it->startsWith(prefix))
                return it->mid(prefix.size());
        return {};
    }

    // ---- files

    QString pictures() const { return tmp.filePath(QStringLiteral("Pictures")); }
    QStringList saved(const QString& suffix) const {
        return QDir(pictures()).entryList({QStringLiteral("*") + suffix}, QDir::Files, QDir::Name);
    }

    // First made, last gone: the pages' timers count on it.
    TestClock clock;
    AppSharedGuard shared;
    QTemporaryDir tmp;
    LoopbackEnv env;
    StatusHistory history;
    std::unique_ptr<PhoneRemote> phone;
    std::vector<PhoneMessage> messages;
    platform::Frame* frame = nullptr;
};

} // namespace pivora::test
