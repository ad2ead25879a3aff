// Camera mode on one controller and the remote page on the other, both on BlueZ: the service
// record as SDP serves it, discoverable mode, the RFCOMM link, frames at each asked width, and the
// photo, video and torch commands made into files from the vivid camera.
#include "CameraHost.h"
#include "MainPageFixture.h"
#include "Mp4Decode.h"
#include "VividFormats.h"
#include "VmStack.h"
#include "imaging/PreviewImageData.h"
#include "platform/link/RfcommClient.h"
#include "support/JpegSize.h"

#include <QRadioButton>

using namespace pivora;
using namespace pivora::test;
using namespace pivora::test::vm;

namespace {

class CameraModeOverBluez : public MainPageTest {
protected:
    CameraModeOverBluez() {
        env.set("PIVORA_LINK", "bluez");
        env.set("PIVORA_BLUEZ_ADAPTER", Stack::get().remoteAdapter.toUtf8());
    }
    void SetUp() override {
        PIVORA_REQUIRE_VM_STACK();
        ASSERT_FALSE(adapterDiscoverable(Stack::get().cameraAdapter));
        camera = std::make_unique<CameraHost>();
        ASSERT_TRUE(camera->ready()) << camera->output.constData() << camera->threads().constData();
        MainPageTest::SetUp();
    }
    void TearDown() override {
        MainPageTest::TearDown();
        camera.reset();
        if (Stack::get().present()) {
            EXPECT_FALSE(adapterDiscoverable(Stack::get().cameraAdapter))
                << "camera mode ended by SIGTERM left its adapter discoverable";
            setDiscoverable(Stack::get().cameraAdapter, false);
        }
    }

    void connectToCamera() {
        click("AppBarButtonConnect");
        ASSERT_TRUE(
            waitUntil([&] { return rowTexts().contains(QStringLiteral("Camera PC")); }, 20s))
            << rowTexts().join(QLatin1Char(',')).toStdString();
        const int row = int(rowTexts().indexOf(QStringLiteral("Camera PC")));
        clickRow(row);
        doubleTapList(rowCenter(row));
        ASSERT_TRUE(waitUntil([&] { return page->service()->IsConnected(); }, 30s))
            << status().toStdString();
        EXPECT_EQ(status(), QStringLiteral("Connected to: Camera PC"));
    }
    bool waitForFrameOfWidth(int width) {
        return waitUntil(
            [&] {
                auto source = image()->Source();
                return PreviewImageData::PreviewWidth == width && source &&
                       source->image().width() == width;
            },
            30s);
    }

    std::unique_ptr<CameraHost> camera;
};

} // namespace

TEST_F(CameraModeOverBluez, ServesItsRecordAndTheRemotePageDrivesTheVividCamera) {
    const Stack& stack = Stack::get();
    EXPECT_TRUE(adapterDiscoverable(stack.cameraAdapter));
    EXPECT_FALSE(adapterDiscoverable(stack.remoteAdapter));

    // The record as the remote controller finds it over SDP: the service id, the channel the
    // kernel says camera mode listens on, and the name attribute.
    const QList<int> channels = listeningChannels(stack.cameraAddress);
    ASSERT_EQ(channels.size(), 1) << "RFCOMM listeners on " << stack.cameraAddress.toStdString();
    auto client = platform::RfcommClient::createBluez();
    const auto device = run(client->deviceFromId(stack.cameraDevice));
    ASSERT_TRUE(device);
    EXPECT_EQ(device->LocalHostName, stack.remoteAddress);
    const auto services =
        run(client->servicesForId(*device, serviceUuid(), platform::BluetoothCacheMode::Uncached));
    ASSERT_EQ(services.size(), 1);
    EXPECT_EQ(services[0].ConnectionHostName, stack.cameraAddress);
    EXPECT_EQ(services[0].ConnectionServiceName, QString::number(channels[0]));
    EXPECT_EQ(services[0].Attributes.value(0x100), nameRecord());

    connectToCamera();
    ASSERT_TRUE(waitForFrameOfWidth(480)) << "no frame at the default width; camera mode said:\n"
                                          << camera->output.constData();
    // Back to the smallest last: the photo and the video are made while frames go on.
    const std::pair<const char*, int> sizes[] = {
        {"RadioHigh", 1024}, {"RadioMedium", 480}, {"RadioLow", 320}};
    for (const auto& [radio, width] : sizes) {
        click(radio);
        EXPECT_TRUE(waitForFrameOfWidth(width)) << radio;
    }

    const DriverFormat vivid = largestFastest("/dev/video0");
    const QSize size(int(vivid.width), int(vivid.height));
    click("ButtonCamera");
    click("ButtonStart");
    ASSERT_TRUE(waitUntil([&] { return !camera->saved(".jpg").isEmpty(); }, 30s));
    QSize photo;
    EXPECT_TRUE(waitUntil(
        [&] {
            photo =
                decodedJpegFileSize(QDir(camera->pictures()).filePath(camera->saved(".jpg")[0]));
            return photo.isValid();
        },
        20s));
    EXPECT_EQ(photo, size);

    click("ButtonVideo");
    click("ButtonStart");
    ASSERT_TRUE(waitUntil([&] { return status().startsWith(QStringLiteral("Recording")); }, 30s))
        << status().toStdString();
    // A stop that comes while the start still waits for its first picture is dropped, as a
    // second press is: at vivid's size under emulation that can take a while.
    ASSERT_TRUE(camera->waitForStatus("Recording video...", 40s)) << camera->output.constData();
    spinFor(4s);
    click("ButtonStart");
    ASSERT_TRUE(camera->waitForStatus("Video saved to ", 60s)) << camera->output.constData();
    ASSERT_EQ(camera->saved(".mp4").size(), 1);
    const QString file = QDir(camera->pictures()).filePath(camera->saved(".mp4")[0]);
    expectVividRecording(file, size);

    // The torch: no file, no reply; the link stays up and the frames go on.
    click("ButtonFlash");
    spinFor(1s);
    EXPECT_TRUE(page->service()->IsConnected());
    PreviewImageData::PreviewWidth = 0;
    EXPECT_TRUE(waitForFrameOfWidth(320)) << "frames stopped after the torch";
}
