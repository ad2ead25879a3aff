// A preview sample's pixels as a QImage without a copy: the image holds the sample until its last
// copy is gone. Any thread.
#pragma once

#include <QImage>
#include <gst/gst.h>

namespace pivora::platform {

// `sample` must hold 32-bit BGRx video; a null image otherwise.
QImage imageFromSample(GstSample* sample);

} // namespace pivora::platform
