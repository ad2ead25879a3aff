#pragma once
// The numeric code tables of a command and the link-state and mode enumerations.
// Plain values, usable from any thread. A number received on the wire that names no member
// is still representable (every table is a 32-bit enum class with no range check).

#include <cstdint>

namespace pivora {

struct BluetoothServiceEnum {
    enum class CameraMode : int32_t { PHOTO = 0, VIDEO = 1 };

    // There is no member 1; the flash command carries the number as text, "0" or "2".
    enum class FlashMode : int32_t { OFF = 0, TORCH = 2 };

    // The member name ("On" or "Off") is the last field of the touch-focus line.
    enum class TouchFocusMode : int32_t { On = 0, Off = 1 };

    enum class Status : int32_t { None = 0, Connecting = 1, Connected = 2, Disconnected = 3 };

    enum class CommandMode : int32_t {
        NA = -1,
        REQUEST_VALUE = 1000,
        REQUEST_CHANGE = 1001,
        REQUEST_ACTION = 1002,
        REQUEST_VALUES_LIST = 1003,
        REQUEST_CONTENTS = 1004,
        RESPONSE_VALUE = 1005,
        RESPONSE_CHANGE = 1006,
        RESPONSE_ACTION = 1007,
        RESPONSE_VALUES_LIST = 1008,
        RESPONSE_CONTENTS = 1009,
        STATE_CHANGE = 1010,
        CONNECTION_NAME = 1011,
        MESSAGE = 1012,
    };

    enum class CommandType : int32_t {
        NA = -1,
        CAMERA_INFO = 2000,
        CAMERA_PARAM = 2001,
        CAMERA_ACTION = 2002,
        FILE_LIST = 2003,
        FILE_ACTION = 2004,
        FILE_CONTENTS = 2005,
        CONNECTION_INFO = 2006,
        CONNECTION_ACTION = 2007,
        PREVIEW = 2008,
    };

    enum class ResponseCode : int32_t {
        NA = -1,
        NONE = 4000,
        OK = 4001,
        SUCCESS = 4002,
        FAILED = 4003,
        ERROR = 4004,
        RUNNING = 4005,
        STOPPED = 4006,
        UNKNOWN = 4007,
    };

    // 3036 to 3045 are unassigned.
    enum class CommandName : int32_t {
        NA = -1,
        CONNECTION_INFO = 3000,
        CONNECTION_ACTION_CLOSE = 3001,
        CONNECTION_ACTION_OPEN = 3002,
        CAMERA_INFO = 3003,
        CAMERA_ACTION_CONTROL_MODE = 3004,
        CAMERA_ACTION_CAPTURE = 3005,
        CAMERA_ACTION_STOP_PREVIEW = 3006,
        CAMERA_ACTION_START_PREVIEW = 3007,
        CAMERA_ACTION_STOP_HISTOGRAM = 3008,
        CAMERA_ACTION_START_HISTOGRAM = 3009,
        CAMERA_ACTION_REMOTE_CONNECTION = 3010,
        PARAM_CAPTURE_MODE = 3011,
        PARAM_IMAGE_FORMAT = 3012,
        PARAM_IMAGE_SIZE = 3013,
        PARAM_PREVIEW_FORMAT = 3014,
        PARAM_PREVIEW_SIZE = 3015,
        PARAM_VIDEO_FORMAT = 3016,
        PARAM_VIDEO_SIZE = 3017,
        PARAM_ISO = 3018,
        PARAM_EXPOSURE = 3019,
        PARAM_FOCUS_DISTANCE = 3020,
        PARAM_APERTURE = 3021,
        PARAM_OPTICAL_ZOOM = 3022,
        PARAM_DIGITAL_ZOOM = 3023,
        PARAM_FOCUS_AREA = 3024,
        PARAM_METERING_AREA = 3025,
        PARAM_FLASH = 3026,
        PARAM_COLOR_EFFECT = 3027,
        PARAM_SCENE_MODE = 3028,
        PARAM_AE_COMPENSATION = 3029,
        PREVIEW_DATA = 3030,
        CONNECTION_INFO_STATE = 3031,
        CONNECTION_INFO_NAME = 3032,
        CONNECTION_INFO_MESSAGE = 3033,
        GENERAL_MESSAGE = 3034,
        ACTION_MESSAGE = 3035,
        SENSOR_INFO = 3046,
        PREVIEW_INFO = 3047,
        PARAM_MANUAL_MODE = 3048,
    };

    // From ZERO = -100000 counting down by one.
    enum class CommonCommandValue : int32_t {
        NA = -1,
        ZERO = -100000,
        ONE = -100001,
        NEGATIVE_ONE = -100002,
        NONE = -100003,
        NOT_AVAILABLE = -100004,
        ON = -100005,
        OFF = -100006,
        START = -100007,
        STOP = -100008,
        RESTART = -100009,
        OPEN = -100010,
        CLOSE = -100011,
        CONNECT = -100012,
        DISCONNECT = -100013,
        AUTO = -100014,
        MANUAL = -100015,
        REPEAT = -100016,
        TOGGLE = -100017,
        CHANGE = -100018,
        CLEAR = -100019,
        LOAD = -100020,
        RELOAD = -100021,
        STATE_CONNECTED = -100022,
        STATE_CONNECTING = -100023,
        STATE_LISTEN = -100024,
        STATE_NONE = -100025,
        READY = -100026,
        SUCCESS = -100027,
        FAIL = -100028,
        STATE_CONNECTION_LOST = -100029,
        BLUETOOTH = -100030,
        WIFI = -100031,
    };
};

} // namespace pivora
