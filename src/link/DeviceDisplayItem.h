// One entry of the remote page's device list: a discovered device's id, name and glyph image,
// observable by the list through PropertyChanged. Created, updated and read on the UI thread;
// owned by the page's list. Signal connections are thread-safe, so handlers may be added and
// removed from any thread.
#pragma once

#include "platform/devices/DeviceInformation.h"

#include <QObject>
#include <memory>
#include <qcorotask.h>

namespace pivora::platform {
class BitmapImage;
}

namespace pivora {

class DeviceDisplayItem : public QObject {
    Q_OBJECT
public:
    // Starts loading the glyph without waiting for it.
    explicit DeviceDisplayItem(platform::DeviceInformation deviceInformation,
                               QObject* parent = nullptr);
    ~DeviceDisplayItem() override;

    platform::DeviceInformation DeviceInformation() const { return deviceInfo; }
    void setDeviceInformation(platform::DeviceInformation deviceInformation);

    // Read from the device information on every call.
    QString Id() const { return deviceInfo.Id(); }
    QString Name() const { return deviceInfo.Name(); }

    // Null until the first glyph load completes. A load that fails (no glyph, bytes that do not
    // decode) leaves the previous image in place and announces nothing.
    std::shared_ptr<platform::BitmapImage> GlyphBitmapImage() const { return glyphBitmapImage; }

    // Applies the watcher's update to the device information, then reloads the glyph without
    // waiting for it. Only "GlyphBitmapImage" is ever announced, once that load completes.
    void Update(const platform::DeviceInformationUpdate& update);

Q_SIGNALS:
    void PropertyChanged(const QString& name);

protected:
    void OnPropertyChanged(const QString& name);

private:
    QCoro::Task<> UpdateGlyphImage();

    platform::DeviceInformation deviceInfo;
    std::shared_ptr<platform::BitmapImage> glyphBitmapImage;
};

} // namespace pivora
