/*
 * Implements the shared device handle and the making of its glyph. create() fills one State that
 * all copies of the handle point to; readers copy values out of its property map and Update()
 * merges changes into it, both under the mutex. A glyph request takes the current icon name and
 * awaits the loader, by default renderGlyph(), which moves theme access to the GUI thread and
 * falls back to a drawn image.
 */
#include "platform/devices/DeviceInformation.h"

#include "platform/Logging.h"
#include "platform/devices/DeviceWatcher.h"

#include <QBuffer>
#include <QFuture>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QPromise>
#include <QThread>
#include <qcorofuture.h>

namespace pivora::platform {

// The mutex guards properties only. id and loader are written in create(), before the handle is
// shared, and must stay unchanged afterwards because they are read without the lock.
struct DeviceInformation::State {
    QString id;
    mutable QMutex mutex;
    QVariantMap properties;
    GlyphLoader loader;
};

DeviceInformation DeviceInformation::create(QString id, QString name, QVariantMap properties,
                                            QString iconName) {
    return create(std::move(id), std::move(name), std::move(properties), std::move(iconName),
                  &DeviceInformation::renderGlyph);
}

DeviceInformation DeviceInformation::create(QString id, QString name, QVariantMap properties,
                                            QString iconName, GlyphLoader loader) {
    DeviceInformation info;
    info.d_ = QSharedPointer<State>::create();
    info.d_->id = std::move(id);
    // The name and icon arguments replace any entries the caller's map has under these keys.
    properties.insert(DeviceProperty::Name, std::move(name));
    properties.insert(DeviceProperty::IconName, std::move(iconName));
    info.d_->properties = std::move(properties);
    // An empty loader would throw when called, so it is replaced by the default.
    info.d_->loader = loader ? std::move(loader) : GlyphLoader(&DeviceInformation::renderGlyph);
    return info;
}

QString DeviceInformation::Id() const {
    return d_ ? d_->id : QString();
}

QString DeviceInformation::Name() const {
    if (!d_)
        return {};
    QMutexLocker lock(&d_->mutex);
    return d_->properties.value(DeviceProperty::Name).toString();
}

QString DeviceInformation::IconName() const {
    if (!d_)
        return {};
    QMutexLocker lock(&d_->mutex);
    return d_->properties.value(DeviceProperty::IconName).toString();
}

QVariantMap DeviceInformation::Properties() const {
    if (!d_)
        return {};
    QMutexLocker lock(&d_->mutex);
    // The copy is made under the lock, so later updates do not show in it.
    return d_->properties;
}

void DeviceInformation::Update(const DeviceInformationUpdate& update) {
    if (!d_ || update.Id != d_->id)
        return;
    // Held over the whole loop, so a reader never sees half an update.
    QMutexLocker lock(&d_->mutex);
    for (auto it = update.Properties.cbegin(); it != update.Properties.cend(); ++it) {
        if (it.value().isValid())
            d_->properties.insert(it.key(), it.value());
        else
            d_->properties.remove(it.key());
    }
}

QCoro::Task<QByteArray> DeviceInformation::GetGlyphThumbnailAsync() const {
    if (!d_)
        co_return QByteArray();
    // Copies, so the task does not depend on this handle staying alive.
    GlyphLoader loader = d_->loader;
    // IconName() takes the mutex and releases it before the co_await, so no lock is held while the
    // task is suspended.
    QString iconName = IconName();
    co_return co_await loader(iconName);
}

namespace {

QByteArray encodePng(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A failed encode gives an empty array instead of partial data.
    if (!image.save(&buffer, "PNG"))
        return {};
    return bytes;
}

// A white Bluetooth rune on a blue disc: drawn, so it needs neither a theme nor fonts.
QImage drawnGlyph(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1e, 0x6f, 0xd9));
    painter.drawEllipse(QRectF(0, 0, size, size));
    // The coordinates below are laid out on a 32 x 32 grid. At size 32 s is 1 and the pen 2.2
    // pixels wide; at size 64 s is 2, so the stroke starts at (20, 22).
    const qreal s = size / 32.0;
    QPainterPath rune;
    rune.moveTo(10 * s, 11 * s);
    rune.lineTo(21 * s, 21 * s);
    rune.lineTo(16 * s, 26 * s);
    rune.lineTo(16 * s, 6 * s);
    rune.lineTo(21 * s, 11 * s);
    rune.lineTo(10 * s, 21 * s);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 2.2 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(rune);
    painter.end();
    return image;
}

// Only on the GUI thread: icons render through pixmaps.
QImage themedGlyph(const QString& iconName, int size) {
    // Tries the device's own icon, then the generic one. An empty, unknown or unrenderable name
    // moves on to the next, and a null image tells the caller to draw the glyph itself.
    for (const QString& name : {iconName, QStringLiteral("bluetooth")}) {
        if (name.isEmpty())
            continue;
        const QIcon icon = QIcon::fromTheme(name);
        if (icon.isNull())
            continue;
        QImage image = icon.pixmap(QSize(size, size)).toImage();
        if (image.isNull())
            continue;
        // The pixmap may differ from the requested size, for example when the theme has only
        // smaller images or the screen is scaled.
        if (image.size() != QSize(size, size))
            image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return image;
    }
    return {};
}

QByteArray glyphOnGuiThread(const QString& iconName) {
    QImage image = themedGlyph(iconName, DeviceInformation::GlyphSize);
    if (image.isNull())
        image = drawnGlyph(DeviceInformation::GlyphSize);
    return encodePng(image);
}

} // namespace

QCoro::Task<QByteArray> DeviceInformation::renderGlyph(QString iconName) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // Without a GUI application there is no icon theme to ask, so the glyph is drawn on the
    // current thread.
    if (!app)
        co_return encodePng(drawnGlyph(GlyphSize));
    // Already on the GUI thread: rendered directly, with no wait for the event loop.
    if (QThread::currentThread() == app->thread())
        co_return glyphOnGuiThread(iconName);

    // QPromise cannot be copied; the shared pointer lets the lambda hold it until the GUI thread
    // has run it.
    auto promise = std::make_shared<QPromise<QByteArray>>();
    QFuture<QByteArray> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(app, [promise, iconName] {
        promise->addResult(glyphOnGuiThread(iconName));
        promise->finish();
    });
    co_return co_await future;
}

std::unique_ptr<DeviceWatcher>
DeviceInformation::CreateWatcher(const QString& aqsFilter, const QStringList& additionalProperties,
                                 DeviceInformationKind kind) {
    Q_UNUSED(aqsFilter);
    Q_UNUSED(additionalProperties);
    Q_UNUSED(kind);
    // None of the arguments affects the result; DeviceWatcher::create() alone picks the backend.
    return DeviceWatcher::create();
}

} // namespace pivora::platform
