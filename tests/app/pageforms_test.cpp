// The pages' forms compiled into the program build what reading their .ui files builds: the same
// objects with the same properties, laid out to the same geometry in a window of the page's
// size, wired in the same order.
#include "app/AppResources.h"
#include "platform/ui/ComponentLoader.h"
#include "support/FormReader.h"

#include <QFile>
#include <QGridLayout>
#include <QIcon>
#include <QMainWindow>
#include <QMetaProperty>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <map>
#include <vector>

using namespace pivora;
using platform::ComponentLoader;

namespace {

class Wired : public QWidget, public platform::IComponentConnector {
public:
    void Connect(int connectionId, QObject* target) override {
        calls.emplace_back(connectionId, target->objectName());
    }
    std::vector<std::pair<int, QString>> calls;
};

QString shown(const QVariant& value) {
    QString text;
    QDebug(&text).nospace() << value;
    return text;
}

// Every object under `root` by its path of names (unnamed ones by class and place), with its
// readable properties and dynamic properties as text.
void describe(const QObject* object, const QString& path, std::map<QString, QString>& out) {
    const QMetaObject* meta = object->metaObject();
    QString text = QLatin1String(meta->className());
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        const QMetaType type = property.metaType();
        // Icons, pixmaps and cursors print their cache keys; pointers their addresses.
        if (!property.isReadable() || type.flags().testFlag(QMetaType::IsPointer) ||
            type.flags().testFlag(QMetaType::PointerToQObject) ||
            type == QMetaType::fromType<QIcon>() || type == QMetaType::fromType<QPixmap>() ||
            type == QMetaType::fromType<QCursor>())
            continue;
        text += QStringLiteral("\n  %1 = %2").arg(QLatin1String(property.name()),
                                                   shown(property.read(object)));
    }
    for (const QByteArray& name : object->dynamicPropertyNames()) {
        // The reader also leaves a layout's margins and spacings as loose properties; they are
        // compared as the layout has them.
        if (object->inherits("QLayout") && (name.endsWith("Margin") || name.endsWith("Spacing")))
            continue;
        text += QStringLiteral("\n  [%1] = %2")
                    .arg(QLatin1String(name), shown(object->property(name.constData())));
    }
    if (const auto* grid = qobject_cast<const QGridLayout*>(object))
        text += QStringLiteral("\n  spacings = %1, %2")
                    .arg(grid->horizontalSpacing())
                    .arg(grid->verticalSpacing());
    out[path] = text;
    std::map<QString, int> unnamed;
    for (const QObject* child : object->children()) {
        // The reader's own helper, there for retranslating a form read at run time.
        if (child->inherits("QFormInternal::TranslationWatcher"))
            continue;
        QString name = child->objectName();
        if (name.isEmpty())
            name = QStringLiteral("%1#%2").arg(QLatin1String(child->metaObject()->className()))
                       .arg(unnamed[QLatin1String(child->metaObject()->className())]++);
        describe(child, path + QLatin1Char('/') + name, out);
    }
}

struct Built {
    std::map<QString, QString> objects;
    std::vector<std::pair<int, QString>> calls;
};

// The form loaded into a page-sized window, laid out and shown.
Built build(const QUrl& markup) {
    QMainWindow window;
    auto* page = new Wired();
    test::installFormReader();
    ComponentLoader::load(page, markup);
    window.setCentralWidget(page);
    window.resize(600, 680);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    Built built;
    describe(page, QStringLiteral("page"), built.objects);
    built.calls = page->calls;
    return built;
}

class CompiledForm : public ::testing::TestWithParam<const char*> {};

} // namespace

TEST_P(CompiledForm, BuildsWhatReadingItsFormBuilds) {
    ensureAppResources();
    const QString resource = QStringLiteral(":/") + QLatin1String(GetParam());
    QTemporaryDir dir;
    const QString copy = dir.filePath(QLatin1String(GetParam()));
    ASSERT_TRUE(QFile::copy(resource, copy));

    const Built compiled = build(QUrl(QStringLiteral("qrc:///") + QLatin1String(GetParam())));
    const Built read = build(QUrl::fromLocalFile(copy));

    ASSERT_GT(compiled.objects.size(), 20u);
    for (const auto& [path, description] : read.objects) {
        const auto found = compiled.objects.find(path);
        ASSERT_NE(found, compiled.objects.end()) << "not built from code: " << path.toStdString();
        EXPECT_EQ(found->second.toStdString(), description.toStdString()) << path.toStdString();
    }
    for (const auto& [path, description] : compiled.objects)
        EXPECT_EQ(read.objects.count(path), 1u) << "not in the form: " << path.toStdString();
    EXPECT_EQ(compiled.calls, read.calls);
}

INSTANTIATE_TEST_SUITE_P(Pages, CompiledForm,
                         ::testing::Values("MainPage.ui", "CameraModePage.ui"),
                         [](const auto& info) {
                             return std::string(info.param).substr(
                                 0, std::string(info.param).find('.'));
                         });
