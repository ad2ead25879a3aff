#include "app/PageForms.h"

#include "platform/media/CaptureElement.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/ComponentLoader.h"
#include "platform/ui/FontIcon.h"
#include "platform/ui/Image.h"
#include "platform/ui/ListView.h"
#include "platform/ui/SymbolIcon.h"
#include "platform/ui/TextBlock.h"
#include "platform/ui/Viewbox.h"

// The generated code names our controls as the forms do, without their namespace.
using namespace pivora::platform;
#include "ui_CameraModePage.h"
#include "ui_MainPage.h"

namespace pivora {

namespace {

// The root is made here, as the reader makes it, so the tree is the same either way.
template <typename Form> QWidget* build(QWidget* parent) {
    auto* root = new QWidget(parent);
    Form().setupUi(root);
    return root;
}

} // namespace

void addPageForms() {
    using platform::ComponentLoader;
    ComponentLoader::addCompiled(QUrl(QStringLiteral("qrc:///MainPage.ui")), &build<Ui_MainPage>);
    ComponentLoader::addCompiled(QUrl(QStringLiteral("qrc:///CameraModePage.ui")),
                                 &build<Ui_CameraModePage>);
}

} // namespace pivora
