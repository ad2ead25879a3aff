#include "app/PageChrome.h"

#include "app/CameraModePage.h"
#include "app/Guarded.h"
#include "app/MainPage.h"
#include "platform/runtime/Async.h"
#include "platform/ui/ApplicationView.h"
#include "platform/ui/Launcher.h"
#include "protocol/AppShared.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace pivora {

namespace {

// A configured address wins over the local files, and the candidates are tried in order, so the
// page beside the binary hides one in the install directory.
QUrl docAddress(const char* configured, const QString& file) {
    const QString fixed = QString::fromUtf8(configured);
    if (!fixed.isEmpty())
        return QUrl(fixed);
    // Beside the binary's own prefix first, so an install under another prefix finds its pages.
    const QStringList candidates{QCoreApplication::applicationDirPath() +
                                     QStringLiteral("/../share/doc/pivora/") + file,
                                 QStringLiteral(PIVORA_DOC_INSTALL_DIR "/") + file};
    for (const QString& candidate : candidates) {
        // The canonical path removes the ".." of the first candidate. It would be empty for a
        // missing file, so the existence test has to come first.
        if (QFileInfo::exists(candidate))
            return QUrl::fromLocalFile(QFileInfo(candidate).canonicalFilePath());
    }
    // The last resort is returned without a test that the file exists.
    return QUrl::fromLocalFile(QStringLiteral(PIVORA_DOC_SOURCE_DIR "/") + file);
}

// The guard covers only the start of the launch, as nothing waits for its outcome.
void open(const char* where, const QUrl& address) {
    guarded(where, [&] { platform::fireAndForget(platform::Launcher::LaunchUriAsync(address)); });
}

} // namespace

QUrl PageChrome::HelpUri() {
    return docAddress(PIVORA_HELP_URL, QStringLiteral("user-guide.html"));
}

QUrl PageChrome::PrivacyUri() {
    return docAddress(PIVORA_PRIVACY_URL, QStringLiteral("privacy.html"));
}

void PageChrome::OpenHelp() {
    open("help", HelpUri());
}

void PageChrome::OpenPrivacy() {
    open("privacy", PrivacyUri());
}

void PageChrome::SwitchToCameraMode(platform::Page* page) {
    guarded("camera mode", [&] {
        if (AppShared::CurrentAppMode != AppShared::AppMode::APPMODE_CAMERA)
            page->Frame()->Navigate(platform::pageTypeOf<CameraModePage>());
    });
}

void PageChrome::SwitchToRemoteMode(platform::Page* page) {
    guarded("remote mode", [&] {
        if (AppShared::CurrentAppMode != AppShared::AppMode::APPMODE_REMOTE)
            page->Frame()->Navigate(platform::pageTypeOf<MainPage>());
    });
}

void PageChrome::RequestWindowSize() {
    platform::ApplicationView::GetForCurrentView().TryResizeView(QSizeF(600, 680));
}

} // namespace pivora
