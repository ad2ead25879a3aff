// What the vivid camera offers, read from the driver the way any V4L2 program reads it, so the
// tests know what the app should pick without asking the app's media layer.
#pragma once

#include <QtGlobal>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace pivora::test::vm {

struct DriverFormat {
    quint32 width = 0, height = 0;
    double fps = 0;
};

// The largest size the node offers in any pixel format, and the highest rate at that size.
inline DriverFormat largestFastest(const char* node) {
    DriverFormat best;
    const int fd = ::open(node, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return best;
    v4l2_fmtdesc format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (; ::ioctl(fd, VIDIOC_ENUM_FMT, &format) == 0; ++format.index) {
        v4l2_frmsizeenum size{};
        size.pixel_format = format.pixelformat;
        for (; ::ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
            if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE)
                continue;
            v4l2_frmivalenum interval{};
            interval.pixel_format = format.pixelformat;
            interval.width = size.discrete.width;
            interval.height = size.discrete.height;
            for (; ::ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index) {
                if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE || interval.discrete.numerator == 0)
                    continue;
                const DriverFormat candidate{interval.width, interval.height,
                                             double(interval.discrete.denominator) /
                                                 interval.discrete.numerator};
                const quint64 area = quint64(candidate.width) * candidate.height;
                const quint64 bestArea = quint64(best.width) * best.height;
                if (area > bestArea || (area == bestArea && candidate.fps > best.fps))
                    best = candidate;
            }
        }
    }
    ::close(fd);
    return best;
}

} // namespace pivora::test::vm
