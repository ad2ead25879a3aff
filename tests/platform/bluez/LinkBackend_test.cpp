// The backend choice's view of the kernel's adapters, on folders laid out as the kernel lays out
// its Bluetooth class: one link per adapter to its device's folder.
#include "platform/bluez/LinkBackend.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pivora::platform;

TEST(LinkBackend, AnAdapterIsAnHciLinkInTheKernelsBluetoothClass) {
    struct Row {
        const char* what;
        bool folder;
        QStringList links; // names linked to a device folder
        QStringList files; // plain files
        bool listed;
    };
    const Row rows[] = {
        {"no folder: no Bluetooth in the kernel", false, {}, {}, false},
        {"an empty class", true, {}, {}, false},
        {"one adapter", true, {"hci0"}, {}, true},
        {"a second adapter only", true, {"hci1"}, {}, true},
        {"other entries", true, {"rfcomm0"}, {"hci_file"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString devices = root.filePath(QStringLiteral("devices"));
        const QString bluetooth = root.filePath(QStringLiteral("class/bluetooth"));
        ASSERT_TRUE(QDir().mkpath(devices));
        if (row.folder) {
            ASSERT_TRUE(QDir().mkpath(bluetooth));
        }
        for (const QString& name : row.links) {
            ASSERT_TRUE(QDir().mkpath(devices + QLatin1Char('/') + name));
            ASSERT_TRUE(QFile::link(devices + QLatin1Char('/') + name,
                                    bluetooth + QLatin1Char('/') + name));
        }
        for (const QString& name : row.files) {
            QFile file(bluetooth + QLatin1Char('/') + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        EXPECT_EQ(adapterListed(bluetooth), row.listed);
    }
}
