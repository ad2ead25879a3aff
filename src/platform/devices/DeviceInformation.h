// One discovered device as the device watcher reports it: id, name, a property bag and a glyph.
// A shared handle: copies see the same device, and an update through one copy is seen by all.
// Safe to read and update from any thread; the watcher creates it, the device list keeps it.
#pragma once

#include <QByteArray>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <qcorotask.h>

namespace pivora::platform {

class DeviceWatcher;

// The property keys a watcher fills in. A value that is an invalid QVariant in an update
// removes the key.
namespace DeviceProperty {
inline const QString DeviceAddress = QStringLiteral("System.Devices.Aep.DeviceAddress");
inline const QString IsConnected = QStringLiteral("System.Devices.Aep.IsConnected");
inline const QString IsPaired = QStringLiteral("System.Devices.Aep.IsPaired");
// The display name; an update carrying it changes what Name() returns.
inline const QString Name = QStringLiteral("System.ItemNameDisplay");
// The icon-theme name of the device kind ("phone", "computer"...), the source of the glyph.
inline const QString IconName = QStringLiteral("System.Devices.IconName");
} // namespace DeviceProperty

enum class DeviceInformationKind { AssociationEndpoint };

// A change to one device, or its removal: the id and the properties that changed.
struct DeviceInformationUpdate {
    QString Id;
    QVariantMap Properties;
};

class DeviceInformation {
public:
    // Produces the encoded glyph for an icon name; see GetGlyphThumbnailAsync.
    using GlyphLoader = std::function<QCoro::Task<QByteArray>(QString iconName)>;

    // The side of a glyph in pixels.
    static constexpr int GlyphSize = 32;

    // A null handle: Id() and Name() are empty, Update() does nothing.
    DeviceInformation() = default;

    static DeviceInformation create(QString id, QString name, QVariantMap properties,
                                    QString iconName);
    // The same, with the glyph produced by `loader` instead of the icon theme.
    static DeviceInformation create(QString id, QString name, QVariantMap properties,
                                    QString iconName, GlyphLoader loader);

    // A watcher on this machine's devices, on the backend the RFCOMM link uses: PIVORA_LINK
    // (bluez or loopback; unset: bluez when a Bluetooth adapter exists, else loopback).
    // Both backends report Bluetooth association endpoints with the DeviceProperty keys above,
    // whatever filter and extra properties are asked for.
    static std::unique_ptr<DeviceWatcher> CreateWatcher(const QString& aqsFilter,
                                                        const QStringList& additionalProperties,
                                                        DeviceInformationKind kind);

    bool isNull() const { return !d_; }
    QString Id() const;
    QString Name() const;
    QString IconName() const;
    // A snapshot; includes the Name and IconName keys.
    QVariantMap Properties() const;

    // Merges the update's properties when its Id is this device's; other updates are ignored.
    void Update(const DeviceInformationUpdate& update);

    // PNG bytes, GlyphSize pixels square: the icon theme's image for IconName(), else the
    // theme's "bluetooth" image, else a drawn Bluetooth mark; so every device has a glyph.
    // Empty only for a null handle or when no image could be encoded. The theme is read on
    // the GUI thread: started elsewhere, the task hops there and resumes on the starting
    // thread, which needs an event loop.
    QCoro::Task<QByteArray> GetGlyphThumbnailAsync() const;

    // The default glyph, as above, for an icon name. Call from any thread.
    static QCoro::Task<QByteArray> renderGlyph(QString iconName);

    // Same device handle (not equal contents).
    bool operator==(const DeviceInformation& other) const { return d_ == other.d_; }

private:
    struct State;
    QSharedPointer<State> d_;
};

} // namespace pivora::platform
