// Records the capture's camera to the file named on the command line until it is killed; prints
// "recording" once the recording runs. The recording tests kill it to see what a crash leaves.
// Without a file it only previews, which is handy for measuring what the preview costs.
#include "platform/media/MediaCapture.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <qcorotask.h>

namespace {

QCoro::Task<> record(pivora::platform::MediaCapture* capture, QString path) {
    try {
        co_await capture->InitializeAsync();
        co_await capture->StartPreviewAsync();
        if (!path.isEmpty())
            co_await capture->StartRecordToFileAsync(path);
        std::puts(path.isEmpty() ? "previewing" : "recording");
        std::fflush(stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "recorder: %s\n", e.what());
        QCoreApplication::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 2) {
        std::fprintf(stderr, "usage: %s [FILE.mp4]\n", argv[0]);
        return 2;
    }
    auto capture = pivora::platform::MediaCapture::create();
    auto task = record(capture.get(), argc == 2 ? QString::fromLocal8Bit(argv[1]) : QString());
    return app.exec();
}
