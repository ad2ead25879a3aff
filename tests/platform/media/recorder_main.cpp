// Records the capture's camera to the file named on the command line until it is killed; prints
// "recording" once the recording runs. The recording tests kill it to see what a crash leaves.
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
        co_await capture->StartRecordToFileAsync(path);
        std::puts("recording");
        std::fflush(stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "recorder: %s\n", e.what());
        QCoreApplication::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.mp4\n", argv[0]);
        return 2;
    }
    auto capture = pivora::platform::MediaCapture::create();
    auto task = record(capture.get(), QString::fromLocal8Bit(argv[1]));
    return app.exec();
}
