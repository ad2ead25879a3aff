/*
 * Defines the categories with a warning threshold, so debug and info messages need a logging rule
 * to appear.
 */
#include "platform/Logging.h"

Q_LOGGING_CATEGORY(lcPlatform, "pivora.platform", QtWarningMsg)
Q_LOGGING_CATEGORY(lcImaging, "pivora.imaging", QtWarningMsg)
Q_LOGGING_CATEGORY(lcLink, "pivora.link", QtWarningMsg)
Q_LOGGING_CATEGORY(lcCamera, "pivora.camera", QtWarningMsg)
Q_LOGGING_CATEGORY(lcApp, "pivora.app", QtWarningMsg)
