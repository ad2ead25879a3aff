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

    // Called by the capture backend, on the UI thread, with each new preview picture.
    void showFrame(const QImage& frame);
    const QImage& currentFrame() const { return frame_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<MediaCapture> source_;
    QImage frame_;
};

} // namespace pivora::platform
