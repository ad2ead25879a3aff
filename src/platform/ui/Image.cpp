/*
 * Draws a bitmap either from a cached SVG renderer or from its decoded pixels, and turns mouse
 * input into taps. setSource picks the renderer and ties repainting to the bitmap's change signal;
 * paintEvent then asks shownRect where to draw and drawsVector which form to use. Declared sizes
 * are kept unscaled, and applySize reapplies them when the Viewbox scale changes. Taps go the
 * other way, from widget pixels back to declared units.
 */
#include "platform/ui/Image.h"

#include "platform/ui/Viewbox.h"

#include <QApplication>
#include <QFileInfo>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

namespace pivora::platform {

namespace {

// Finds the SVG beside a scale-named asset: logo.scale-200.png becomes logo.svg. An address that
// is neither qrc nor a local file leaves the path empty, which fails the pattern and gives null.
std::shared_ptr<QSvgRenderer> vectorFor(const QUrl& uri) {
    static const QRegularExpression scaled(QStringLiteral("\\.scale-\\d+\\.\\w+$"));
    QString path;
    if (uri.scheme() == QLatin1String("qrc"))
        path = QLatin1Char(':') + uri.path();
    else if (uri.isLocalFile())
        path = uri.toLocalFile();
    if (!path.contains(scaled))
        return nullptr;
    path.replace(scaled, QStringLiteral(".svg"));
    // Loaded once per asset; the pages show the same few again and again.
    static QHash<QString, std::shared_ptr<QSvgRenderer>> loaded;
    auto found = loaded.find(path);
    if (found == loaded.end()) {
        std::shared_ptr<QSvgRenderer> renderer;
        if (QFileInfo::exists(path)) {
            renderer = std::make_shared<QSvgRenderer>(path);
            if (!renderer->isValid())
                renderer.reset();
        }
        // Null is stored too when the SVG is missing or invalid, so a failed lookup isn't
        // repeated.
        found = loaded.insert(path, renderer);
    }
    return *found;
}

} // namespace

Image::Image(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

Image::~Image() = default;

void Image::setSource(std::shared_ptr<BitmapImage> source) {
    // The old bitmap may live on through other owners and would otherwise keep repainting this
    // widget.
    if (sourceChanged_)
        disconnect(sourceChanged_);
    source_ = std::move(source);
    vector_.reset();
    if (source_) {
        sourceChanged_ = connect(source_.get(), &BitmapImage::sourceChanged, this,
                                 qOverload<>(&QWidget::update));
        // The content id ties the renderer to this content; once the bitmap's id differs,
        // drawsVector turns false and painting uses the pixels.
        if (source_->PixelWidth() > 0 && (vector_ = vectorFor(source_->UriSource())))
            vectorOf_ = source_->contentId();
    }
    update();
}

QString Image::uriSource() const {
    return source_ ? source_->UriSource().toString() : QString();
}

void Image::setUriSource(const QString& uri) {
    auto bitmap = std::make_shared<BitmapImage>();
    bitmap->setUriSource(QUrl(uri));
    setSource(bitmap);
}

void Image::setWidth(double width) {
    declaredWidth_ = width;
    widthDeclared_ = true;
    applySize();
}

void Image::setHeight(double height) {
    declaredHeight_ = height;
    heightDeclared_ = true;
    applySize();
}

void Image::applySize() {
    const double scale = Viewbox::scaleOf(this);
    // Only a declared side is fixed; the other stays with the layout. A declared 40 at scale 1.5
    // gives 60 pixels.
    if (widthDeclared_)
        setFixedWidth(qRound(declaredWidth_ * scale));
    if (heightDeclared_)
        setFixedHeight(qRound(declaredHeight_ * scale));
}

QSize Image::sizeHint() const {
    const double scale = Viewbox::scaleOf(this);
    return {qRound(declaredWidth_ * scale), qRound(declaredHeight_ * scale)};
}

QRectF Image::shownRect() const {
    if (!source_ || source_->PixelWidth() <= 0)
        return {};
    QSizeF size(source_->PixelWidth(), source_->PixelHeight());
    // A 200 by 100 bitmap in a 100 by 100 widget becomes 100 by 50, placed at (0, 25).
    size.scale(QSizeF(width(), height()), Qt::KeepAspectRatio);
    return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

bool Image::drawsVector() const {
    return vector_ && source_ && source_->contentId() == vectorOf_;
}

bool Image::event(QEvent* event) {
    if (event->type() == Viewbox::ScaleChange()) {
        applySize();
        update();
    }
    return QWidget::event(event);
}

void Image::paintEvent(QPaintEvent*) {
    const QRectF target = shownRect();
    if (target.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (drawsVector()) {
        painter.setRenderHint(QPainter::Antialiasing);
        vector_->render(&painter, target);
        return;
    }
    // Frames come decoded at the size they are drawn, for the box this widget last drew them in.
    const qreal ratio = devicePixelRatioF();
    source_->setDisplayBox((QSizeF(size()) * ratio).toSize());
    QImage drawn = source_->imageDrawnAt((target.size() * ratio).toSize());
    if (!drawn.isNull()) {
        // At ratio 2, a 100 by 50 target asks for 200 by 100 pixels; setting the ratio makes them
        // cover 100 by 50 again.
        drawn.setDevicePixelRatio(ratio);
        painter.drawImage(target.topLeft().toPoint(), drawn);
        return;
    }
    painter.drawImage(target, source_->image());
}

void Image::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        pressedAt_ = event->position();
    }
    event->accept();
}

void Image::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_)
        return;
    pressed_ = false;
    // A press that moved is a drag, not a tap.
    if ((event->position() - pressedAt_).manhattanLength() > QApplication::startDragDistance())
        return;
    const double scale = Viewbox::scaleOf(this);
    // A release at 90 pixels under scale 1.5 is reported as 60; the check above avoids dividing by
    // zero.
    if (scale > 0)
        Q_EMIT Tapped(event->position() / scale);
}

void Image::enterEvent(QEnterEvent*) {
    Q_EMIT PointerEntered();
}

void Image::leaveEvent(QEvent*) {
    Q_EMIT PointerExited();
}

} // namespace pivora::platform
