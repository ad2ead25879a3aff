// Scaling of 4-byte pixels on the calling thread: Fant (each target pixel the mean of the source
// area under it when shrinking, linear between the two nearest source pixels when enlarging),
// linear and cubic. Ours rather than Qt's smooth scaling, which spreads a large image over the
// global pool and so costs several times the CPU of one thread doing it. Pure functions, safe
// on any thread; scratch rows are kept per thread, so repeated frames allocate only the result.
#pragma once

#include <QByteArray>
#include <QImage>

namespace pivora::platform::resampler {

enum class Filter { Fant, Linear, Cubic };

// `image` holds 4-byte pixels that filter correctly as they are: opaque or premultiplied. The
// result has its format and, with `backing`, its pixels in a new array stored there (see
// imageops::newImage). An axis whose size stays is not touched.
QImage scaled(const QImage& image, int width, int height, Filter filter,
              QByteArray* backing = nullptr);

} // namespace pivora::platform::resampler
