// A capture closed after its preview ran lets go of every GStreamer object it made: one left
// alive keeps its pipeline, its buses and their file handles for the rest of the process.
#include "platform/media/CaptureElement.h"
#include "platform/media/MediaCapture.h"
#include "support/QtTestSupport.h"
#include "support/ScopedEnv.h"

#include <QDir>
#include <QTemporaryDir>
#include <atomic>
#include <gst/gst.h>
#include <gtest/gtest.h>

namespace pivora::platform {
namespace {

using test::drive;
using test::ScopedEnv;
using test::waitUntil;
using namespace std::chrono_literals;

int openFiles() {
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                   .size());
}

// Counts the pipelines and buffer pools alive: tracer hooks see each one made, a weak
// reference its end.
struct PipelineCount {
    static PipelineCount& instance() {
        static PipelineCount count;
        return count;
    }
    std::atomic<int> alive{0};
    std::atomic<int> pools{0};

private:
    PipelineCount() {
        MediaCapture::create(); // initialises GStreamer
        tracer_ = static_cast<GstTracer*>(g_object_new(tracerType(), nullptr));
        gst_tracing_register_hook(tracer_, "element-new", G_CALLBACK(&PipelineCount::onElement));
        gst_tracing_register_hook(tracer_, "object-created", G_CALLBACK(&PipelineCount::onObject));
    }
    static void onObject(GstTracer*, guint64, GstObject* object) {
        if (!GST_IS_BUFFER_POOL(object))
            return;
        ++instance().pools;
        g_object_weak_ref(
            G_OBJECT(object), [](gpointer, GObject*) { --instance().pools; }, nullptr);
    }
    static GType tracerType() {
        static GType type = g_type_register_static_simple(
            GST_TYPE_TRACER, "PivoraPipelineCounter", sizeof(GstTracerClass), nullptr,
            sizeof(GstTracer), nullptr, GTypeFlags(0));
        return type;
    }
    static void onElement(GstTracer*, guint64, GstElement* element) {
        if (!GST_IS_PIPELINE(element))
            return;
        ++instance().alive;
        g_object_weak_ref(
            G_OBJECT(element), [](gpointer, GObject*) { --instance().alive; }, nullptr);
    }
    GstTracer* tracer_ = nullptr;
};

// One life of a camera as a page gives it: opened, previewing into a widget, frames grabbed,
// sometimes a recording, then closed and dropped.
void oneLife(bool record, const QString& folder, int n) {
    auto capture = MediaCapture::create();
    ASSERT_FALSE(drive(capture->InitializeAsync()).error);
    CaptureElement element;
    element.show();
    element.setSource(capture.get());
    ASSERT_FALSE(drive(capture->StartPreviewAsync()).error);
    ASSERT_TRUE(waitUntil([&] { return !element.currentFrame().isNull(); }));
    SoftwareBitmap frame;
    ASSERT_FALSE(
        drive(capture->GetPreviewFrameAsync(BitmapPixelFormat::Bgra8, 320, 240), frame).error);
    if (record) {
        const QString path = folder + QStringLiteral("/%1.mp4").arg(n);
        ASSERT_FALSE(drive(capture->StartRecordToFileAsync(path)).error);
        test::spinFor(std::chrono::milliseconds(300));
        ASSERT_FALSE(drive(capture->StopRecordAsync()).error);
    }
    capture->Close();
    element.setSource(nullptr);
}

class MediaTeardown : public ::testing::TestWithParam<bool> {};

TEST_P(MediaTeardown, ClosedCapturesLeaveNoPipelineBusOrFileBehind) {
    ScopedEnv env{{"PIVORA_TEST_CAMERA_FORMATS", "320x240@30/1:YUY2"}};
    const bool record = GetParam();
    QTemporaryDir folder;
    PipelineCount::instance();
    oneLife(record, folder.path(), 0); // the first life loads plugins and starts pools
    const int files = openFiles();
    for (int n = 1; n <= 5; ++n) {
        SCOPED_TRACE(n);
        oneLife(record, folder.path(), n);
        if (HasFatalFailure())
            return;
    }
    EXPECT_TRUE(waitUntil([] { return PipelineCount::instance().alive == 0; }, 5s))
        << PipelineCount::instance().alive << " pipelines alive";
    waitUntil([&] { return openFiles() <= files + 1; }, 5s);
    EXPECT_LE(openFiles(), files + 1) << "each closed capture kept file handles";
}

INSTANTIATE_TEST_SUITE_P(PreviewOnlyAndRecorded, MediaTeardown, ::testing::Values(false, true));

// A grabbed frame holds the camera's own buffer, unconverted; one kept after the close (as the
// previewer keeps its latest) must hold a copy instead, or the camera's buffers, and with a real
// camera its device, would stay in use.
TEST(MediaTeardownFrames, AFrameKeptPastTheCloseHoldsNoneOfTheCamerasBuffers) {
    ScopedEnv env{{"PIVORA_TEST_CAMERA_FORMATS", "320x240@30/1:YUY2"}};
    PipelineCount& count = PipelineCount::instance();
    const int poolsBefore = count.pools;
    VideoFrame kept;
    {
        auto capture = MediaCapture::create();
        ASSERT_FALSE(drive(capture->InitializeAsync()).error);
        ASSERT_FALSE(drive(capture->StartPreviewAsync()).error);
        ASSERT_FALSE(
            drive(capture->GetPreviewFrameAsync(VideoFrame(BitmapPixelFormat::Bgra8, 320, 240)),
                  kept)
                .error);
        ASSERT_GT(count.pools, poolsBefore);
        capture->Close();
    }
    EXPECT_TRUE(waitUntil([&] { return count.alive == 0 && count.pools == poolsBefore; }, 5s))
        << count.pools - poolsBefore << " buffer pools alive";
    const SoftwareBitmap picture = kept.softwareBitmap();
    EXPECT_EQ(picture.PixelWidth(), 320);
    EXPECT_EQ(picture.PixelHeight(), 240);
}

} // namespace
} // namespace pivora::platform
