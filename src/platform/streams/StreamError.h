// The error a stream operation throws: closed stream, wrong access, failed I/O.
#pragma once

#include <stdexcept>

namespace pivora::platform {

class StreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace pivora::platform
