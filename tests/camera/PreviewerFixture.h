// A previewer on the test camera with its own Pictures and local folders, recording every
// previewer event and every notice sent to the camera page's status line.
#pragma once

#include "camera/CameraPageNotifier.h"
#include "camera/MediaCapturePreviewer.h"
#include "platform/media/CaptureElement.h"
#include "platform/runtime/CoreDispatcher.h"
#include "support/QtTestSupport.h"
#include "support/ScopedEnv.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace pivora::test {

using Args = MediaCapturePreviewer::PreviewerEventArgs;
using NotifyType = CameraPageNotifier::NotifyType;

class PreviewerFixture : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    ScopedEnv camera{"PIVORA_CAMERA", QStringLiteral("test")};
    ScopedEnv pictures{"PIVORA_PICTURES_DIR", tmp.filePath("Pictures")};
    ScopedEnv local{"PIVORA_LOCAL_DIR", tmp.filePath("local")};
    platform::CaptureElement element;
    std::unique_ptr<MediaCapturePreviewer> previewer;
    std::vector<Args> events;
    std::vector<std::pair<QString, NotifyType>> notices;

    void SetUp() override {
        // Shown, as on the camera page: a hidden widget is sent no frames.
        element.resize(320, 180);
        element.show();
        previewer =
            std::make_unique<MediaCapturePreviewer>(&element, platform::CoreDispatcher::ui());
        previewer->PreviewerEvent = [this](MediaCapturePreviewer& sender, const Args& e) {
            EXPECT_EQ(&sender, previewer.get());
            events.push_back(e);
        };
        CameraPageNotifier::setCurrent(
            [this](const QString& m, NotifyType t) { notices.emplace_back(m, t); });
    }

    void TearDown() override {
        if (previewer) {
            auto cleanup = previewer->CleanupCameraAsync();
            EXPECT_TRUE(runTask(cleanup));
            previewer.reset();
        }
        CameraPageNotifier::setCurrent({});
        // Timers and posted work of the test must not reach the next one.
        spinFor(std::chrono::milliseconds(50));
    }

    // Start-up as the camera page runs it.
    bool start() {
        auto init = previewer->InitializeCameraAsync();
        return runTask(init) && previewer->IsPreviewing();
    }
    // Start-up and the stream format choice, up to the chosen capture folder.
    bool startWithFormats() {
        if (!start())
            return false;
        previewer->GetCameraResolutions(previewer.get());
        return waitUntil([&] { return previewer->captureFolder().has_value(); });
    }

    QStringList texts() const {
        QStringList list;
        for (const auto& e : events)
            if (!e.Message.isNull())
                list << e.Message;
        return list;
    }
    std::vector<Args> frames() const {
        std::vector<Args> list;
        for (const auto& e : events)
            if (e.Message.isNull())
                list.push_back(e);
        return list;
    }
    bool waitForText(const QString& prefix, std::chrono::milliseconds deadline = 10s) {
        return waitUntil(
            [&] {
                for (const auto& t : texts())
                    if (t.startsWith(prefix))
                        return true;
                return false;
            },
            deadline);
    }
    // The path in the latest text that starts with `prefix`.
    QString pathAfter(const QString& prefix) const {
        const QStringList list = texts();
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if (it->startsWith(prefix))
                return it->mid(prefix.size());
        return {};
    }
    QStringList filesIn(const QString& dir) const {
        return QDir(dir).entryList(QDir::Files, QDir::Name);
    }
};

} // namespace pivora::test
