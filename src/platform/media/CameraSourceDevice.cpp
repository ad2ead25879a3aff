/*
 * Finds a camera and a microphone through GStreamer's device monitor and builds source bins from
 * them. probe does all the searching once and stores the devices, their ids and the camera's
 * formats; the other methods work from that snapshot, so a device plugged in later is not noticed.
 * An empty camera list leads to a check of the /dev/video* nodes, which tells a refused camera
 * from an absent one.
 */
#include "platform/media/CameraSourceDevice.h"

#include "platform/Logging.h"
#include "platform/media/CameraFormats.h"

#include <QDir>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace pivora::platform {

namespace {

// The properties are a copy that the caller owns, and `text` points into it, so the string is
// converted before the structure is freed. A missing property gives an empty string.
QString property(GstDevice* device, const char* name) {
    GstStructure* props = gst_device_get_properties(device);
    if (!props)
        return {};
    QString value;
    if (const char* text = gst_structure_get_string(props, name))
        value = QString::fromUtf8(text);
    gst_structure_free(props);
    return value;
}

bool isDefault(GstDevice* device) {
    GstStructure* props = gst_device_get_properties(device);
    gboolean result = FALSE;
    if (props) {
        gst_structure_get_boolean(props, "is-default", &result);
        gst_structure_free(props);
    }
    return result;
}

// The monitor is not started, so asking it for devices probes them right here and blocks until
// that is done. The list comes with a reference to each device, which the handles adopt;
// g_list_free then releases just the list cells.
std::vector<GstHandle<GstDevice>> devicesOf(const char* klass) {
    auto monitor = GstHandle<GstDeviceMonitor>::ref(gst_device_monitor_new());
    gst_device_monitor_add_filter(monitor.get(), klass, nullptr);
    std::vector<GstHandle<GstDevice>> out;
    GList* list = gst_device_monitor_get_devices(monitor.get());
    for (GList* item = list; item; item = item->next)
        out.push_back(GstHandle<GstDevice>::adopt(GST_DEVICE(item->data)));
    g_list_free(list);
    return out;
}

} // namespace

CameraSourceDevice::~CameraSourceDevice() = default;

QString CameraSourceDevice::idOf(GstDevice* device) {
    // Tried in order, and the first non-empty value wins. The display name is the last resort, as
    // two devices of one model can share it.
    for (const char* key : {"device.path", "api.v4l2.path", "object.path", "node.name"}) {
        const QString value = property(device, key);
        if (!value.isEmpty())
            return value;
    }
    gchar* name = gst_device_get_display_name(device);
    const QString value = QString::fromUtf8(name ? name : "");
    g_free(name);
    return value;
}

bool CameraSourceDevice::videoNodeDenied() {
    // QDir::System is needed because device nodes are not regular files and would be left out
    // otherwise.
    const QStringList nodes =
        QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System);
    for (const QString& node : nodes) {
        const QByteArray path = QByteArray("/dev/") + node.toLocal8Bit();
        const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        // The first node that gives a clear answer decides: one that opens means access is not the
        // problem, one refused means it is. Other errors, such as a busy or vanished device, say
        // nothing about permission, so the search goes on.
        if (fd >= 0) {
            ::close(fd);
            return false;
        }
        if (errno != EACCES && errno != EPERM)
            continue;
        qCInfo(lcPlatform) << "camera node" << path << "may not be opened";
        return true;
    }
    return false;
}

std::unique_ptr<CameraSourceDevice> CameraSourceDevice::probe() {
    auto cameras = devicesOf("Video/Source");
    if (cameras.empty()) {
        if (videoNodeDenied())
            throw MediaAccessDeniedError("Access to the camera is denied.");
        return nullptr;
    }
    // The constructor is private, which rules out std::make_unique.
    std::unique_ptr<CameraSourceDevice> source(new CameraSourceDevice);
    source->video_ = cameras.front();
    source->videoId_ = idOf(source->video_.get());
    auto caps = GstCapsHandle::adopt(gst_device_get_caps(source->video_.get()));
    source->formats_ = CameraFormats::fromCaps(caps.get());

    // Monitors of the speakers are listed as sources too; they are not microphones.
    for (auto& mic : devicesOf("Audio/Source")) {
        if (property(mic.get(), "device.class") == QLatin1String("monitor"))
            continue;
        // The first microphone is held until a default one turns up. With A, B (default) and C,
        // the choice goes A, B, B; without a default it stays A.
        if (!source->audio_ || isDefault(mic.get()))
            source->audio_ = mic;
    }
    if (source->audio_)
        source->audioId_ = idOf(source->audio_.get());
    qCInfo(lcPlatform) << "camera" << source->videoId_ << "microphone" << source->audioId_;
    return source;
}

std::vector<MediaEncodingProperties> CameraSourceDevice::formats(MediaStreamType type) const {
    std::vector<MediaEncodingProperties> list = formats_;
    // Photos have no frame rate, so it is zeroed in the copy; the stored list keeps its rates for
    // the video streams.
    if (type == MediaStreamType::Photo)
        for (auto& f : list) {
            f.kind = MediaEncodingProperties::Kind::Image;
            f.FrameRateNumerator = f.FrameRateDenominator = 0;
        }
    return list;
}

GstElementHandle CameraSourceDevice::makeVideoSource(const MediaEncodingProperties& format) {
    // A format without caps gives a null handle, whereas an element that cannot be made throws.
    auto caps = CameraFormats::capsFor(format);
    if (!caps)
        return {};
    GstElement* src = gst_device_create_element(video_.get(), "camera");
    if (!src)
        throw MediaCaptureError("The camera's source element could not be made.");
    GstElement* filter = makeElement("capsfilter");
    g_object_set(filter, "caps", caps.get(), nullptr);
    std::vector<GstElement*> chain{src, filter};
    // The decoder comes after the filter because the caps describe what the camera delivers.
    // Placed before it, the image/jpeg caps would be held against decoded pictures and fail to
    // link.
    if (CameraFormats::isCompressed(format.Subtype))
        chain.push_back(makeElement("jpegdec"));
    return wrapInBin("videosource", chain);
}

GstElementHandle CameraSourceDevice::makeAudioSource() {
    if (!audio_)
        return {};
    GstElement* src = gst_device_create_element(audio_.get(), "microphone");
    if (!src)
        throw MediaCaptureError("The microphone's source element could not be made.");
    return wrapInBin("audiosource", {src});
}

} // namespace pivora::platform
