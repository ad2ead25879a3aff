/*
 * Keeps one device's information and loads its glyph in a detached coroutine, started by the
 * constructor and again by Update. A finished load stores the picture and then announces it
 * through PropertyChanged. Replacing the information through setDeviceInformation starts no load,
 * so the earlier glyph stays until an Update brings a new one.
 */
#include "link/DeviceDisplayItem.h"

#include "platform/Logging.h"
#include "platform/imaging/BitmapImage.h"
#include "platform/runtime/Async.h"

#include <QPointer>
#include <exception>

namespace pivora {

DeviceDisplayItem::DeviceDisplayItem(platform::DeviceInformation deviceInformation, QObject* parent)
    : QObject(parent), deviceInfo(std::move(deviceInformation)) {
    platform::fireAndForget(UpdateGlyphImage());
}

DeviceDisplayItem::~DeviceDisplayItem() = default;

void DeviceDisplayItem::setDeviceInformation(platform::DeviceInformation deviceInformation) {
    deviceInfo = std::move(deviceInformation);
}

void DeviceDisplayItem::Update(const platform::DeviceInformationUpdate& update) {
    deviceInfo.Update(update);
    platform::fireAndForget(UpdateGlyphImage());
}

void DeviceDisplayItem::OnPropertyChanged(const QString& name) {
    Q_EMIT PropertyChanged(name);
}

QCoro::Task<> DeviceDisplayItem::UpdateGlyphImage() {
    // Nothing awaits this coroutine, so the item may be destroyed while it is suspended. The
    // guarded pointer then turns null, and it is tested after each co_await before a member is
    // touched.
    QPointer<DeviceDisplayItem> self(this);
    // A copy: the load finishes even if the item's device is replaced meanwhile.
    const platform::DeviceInformation device = deviceInfo;
    try {
        const QByteArray glyph = co_await device.GetGlyphThumbnailAsync();
        if (!self)
            co_return;
        if (glyph.isEmpty()) {
            qCDebug(lcLink) << "no glyph for device" << device.Id();
            co_return;
        }
        auto image = std::make_shared<platform::BitmapImage>();
        co_await image->SetSourceAsync(glyph);
        if (!self)
            co_return;
        // Stored before the signal, so a handler that reads GlyphBitmapImage gets the new picture.
        glyphBitmapImage = std::move(image);
        OnPropertyChanged(QStringLiteral("GlyphBitmapImage"));
    } catch (const std::exception& error) {
        // Uses the local copy because the item may already be gone when a load throws.
        qCDebug(lcLink) << "glyph of device" << device.Id() << "not loaded:" << error.what();
    } catch (...) {
        qCDebug(lcLink) << "glyph of device" << device.Id() << "not loaded";
    }
}

} // namespace pivora
