// The widget that shows a camera's live preview while its source is set. UI thread only;
// owned by its page's widget tree.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

namespace pivora::platform {

class MediaCapture;

class CaptureElement : public QWidget {
    Q_OBJECT
public:
    explicit CaptureElement(QWidget* parent = nullptr);
    ~CaptureElement() override;

    // Attaches the live preview of `capture`; nullptr detaches it and clears the picture.
    void setSource(MediaCapture* capture);
    MediaCapture* source() const;

    // The size in device pixels at which a frame of `frame`'s shape is drawn here: as large as
    // fits, whole. Empty while the widget is hidden, so its source converts nothing for it.
    QSize pictureSize(QSize frame) const;

    // Called by the capture backend, on the UI thread, with each new preview picture; one of
    // pictureSize() is drawn as it is, pixel for pixel.
    void showFrame(const QImage& frame);
    const QImage& currentFrame() const { return frame_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class Surface;

    // Where the picture goes, in logical pixels, centred.
    QRect pictureRect() const;
    void areaChanged();

    QPointer<MediaCapture> source_;
    QImage frame_;
    // The picture's own opaque child: a new frame repaints it alone, not the page beneath.
    Surface* surface_;
    bool shown_ = false; // also cleared by a minimised window's hide event
};

} // namespace pivora::platform
