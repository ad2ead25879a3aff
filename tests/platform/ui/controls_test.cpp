// The controls the Qt widget set lacks: shapes on a canvas, the image's taps, the eliding text
// line, the observable list with its view, the view box.
#include "platform/ui/Canvas.h"
#include "platform/ui/Image.h"
#include "platform/ui/ListView.h"
#include "platform/ui/SymbolIcon.h"
#include "platform/ui/TextBlock.h"
#include "platform/ui/Viewbox.h"
#include "support/QtTestSupport.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace pivora::platform;
using namespace pivora::test;

// A shape is owned by shared_ptr but also gets the canvas as its QObject parent. Qt deletes
// children along with their parent, so a canvas has to let go of its shapes before it is
// destroyed, or the shared_ptr would delete them a second time.
TEST(Canvas, AShapeOutlivesItsCanvasAndMovesToAnother) {
    auto circle = std::make_shared<Ellipse>();
    circle->setWidth(60);
    // Set before the shape belongs to any canvas: the position is stored with the shape and has to
    // survive every move.
    Canvas::SetLeft(*circle, 70);
    {
        Canvas first;
        first.Children().Append(circle);
        EXPECT_EQ(circle->parent(), &first);
        Canvas second;
        // Appending to another canvas takes the shape out of the first without an explicit
        // removal.
        second.Children().Append(circle);
        EXPECT_EQ(first.Children().Size(), 0) << "a shape is shown by one canvas at a time";
        EXPECT_EQ(second.Children().Size(), 1);
        EXPECT_EQ(circle->parent(), &second);
    }
    // Both canvases are gone here. Locals are destroyed in reverse order, so second, which held
    // the shape, went first.
    EXPECT_EQ(circle->parent(), nullptr);
    EXPECT_EQ(circle->Width(), 60);
    EXPECT_EQ(Canvas::GetLeft(*circle), 70);
    Canvas third;
    third.Children().Append(circle);
    third.Children().Clear();
    EXPECT_EQ(circle->parent(), nullptr);
}

TEST(Canvas, DrawsAShapesStrokeInsideItsBox) {
    Canvas canvas;
    canvas.resize(100, 100);
    auto circle = std::make_shared<Ellipse>();
    circle->setStroke(std::make_shared<SolidColorBrush>(Qt::white));
    circle->setStrokeThickness(4);
    circle->setWidth(60);
    circle->setHeight(60);
    // The box covers x from 10 to 70 and y from 20 to 80. A 4-pixel stroke kept inside it fills
    // about y 20 to 24 at the top centre, x = 40. So y = 21 is on the ring, 18 is above the box,
    // and 50 is the empty middle.
    Canvas::SetLeft(*circle, 10);
    Canvas::SetTop(*circle, 20);
    canvas.Children().Append(circle);
    QImage picture(100, 100, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::black);
    canvas.render(&picture);
    EXPECT_EQ(picture.pixelColor(40, 21), QColor(Qt::white)) << "top of the ring";
    EXPECT_EQ(picture.pixelColor(40, 50), QColor(Qt::black)) << "no fill";
    EXPECT_EQ(picture.pixelColor(40, 18), QColor(Qt::black)) << "nothing outside the box";
}

TEST(Image, ReportsATapAtItsPositionButNotADrag) {
    Image image;
    image.setWidth(480);
    image.setHeight(360);
    image.show();
    QSignalSpy taps(&image, &Image::Tapped);
    QTest::mouseClick(&image, Qt::LeftButton, {}, QPoint(100, 50));
    // ASSERT, because the next line indexes the first recorded signal and must not run on an empty
    // spy.
    ASSERT_EQ(taps.size(), 1);
    EXPECT_EQ(taps[0][0].toPointF(), QPointF(100, 50));
    // Press and release lie 190 pixels apart on both axes, far more than the small jitter of a
    // click, so the count must stay at 1.
    QTest::mousePress(&image, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(&image, Qt::LeftButton, {}, QPoint(200, 200));
    EXPECT_EQ(taps.size(), 1);
}

TEST(Image, ScalesItsBitmapIntoTheDeclaredSizeKeepingTheAspect) {
    Image image;
    image.setWidth(480);
    image.setHeight(360);
    auto bitmap = std::make_shared<BitmapImage>();
    // The image is given its source while there is nothing to show, so its rectangle is empty
    // until the bitmap loads.
    bitmap->setUriSource(QUrl()); // stays empty
    image.setSource(bitmap);
    EXPECT_TRUE(image.shownRect().isEmpty());
    QImage wide(1000, 100, QImage::Format_RGB32);
    wide.fill(Qt::red);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        wide.save(&buffer, "PNG");
    }
    // The bitmap is filled after it was attached, so the image has to follow changes of its source
    // without a second setSource.
    run(bitmap->SetSourceAsync(png));
    // 1000 x 100 into 480 x 360 is limited by the width: the factor 0.48 gives 480 x 48, and
    // centring leaves (360 - 48) / 2 = 156 above.
    EXPECT_EQ(image.shownRect(), QRectF(0, 156, 480, 48));
}

TEST(TextBlock, KeepsItsTextButNeverWidensItsLayout) {
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* text = new TextBlock;
    layout->addWidget(text);
    // Combines a text far wider than any window with a right-to-left mark, a line break and a
    // control character. text() must return all of it unchanged, while shownText() is checked for
    // what must not reach the screen.
    const QString name = QString(10000, QLatin1Char('x')) + QStringLiteral("\u200F\n\x01end");
    text->setText(name);
    window.resize(600, 40);
    window.show();
    EXPECT_EQ(text->text(), name);
    // The long text must not become a minimum width, or the layout would keep the window from
    // being narrower than the text.
    EXPECT_LE(window.minimumSizeHint().width(), 40);
    const QString shown = text->shownText(200);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << "elided";
    EXPECT_FALSE(shown.contains(QLatin1Char('\n')));
    EXPECT_FALSE(text->shownText(10000).contains(QChar(1)));
}

namespace {
// An empty list already connected to a visible view, so the tests only add items. The view is
// declared after the list and is therefore destroyed first, so it never outlives its model.
struct ListFixture : ::testing::Test {
    ObservableCollection<QString> list{[](const QString& item, int role) {
        // Supplies the item's text for display and an invalid QVariant for other roles, which
        // leaves those to the view's defaults.
        return role == Qt::DisplayRole ? QVariant(item) : QVariant();
    }};
    ListView view;
    void SetUp() override {
        view.resize(200, 300);
        view.setItemsSource(&list);
        view.show();
    }
};
} // namespace

TEST_F(ListFixture, SelectionAndItsClearingAreAnnounced) {
    QSignalSpy changed(&view, &ListView::SelectionChanged);
    list.Append("a");
    list.Append("b");
    view.setCurrentIndex(list.index(1));
    EXPECT_EQ(view.SelectedItem().toString(), "b");
    // Stored rather than fixed at 1, as one selection may be announced more than once; the test
    // needs only a further signal after Clear.
    const auto seen = changed.size();
    EXPECT_GE(seen, 1);
    list.Clear();
    EXPECT_FALSE(view.SelectedItem().isValid());
    EXPECT_GT(changed.size(), seen) << "clearing the list clears the selection, announced";
}

TEST_F(ListFixture, UpdatesInPlaceAndRemovesOne) {
    list.Append("a");
    list.Append("b");
    list.Append("c");
    QSignalSpy dataChanged(&list, &QAbstractItemModel::dataChanged);
    // Announces that row 1 changed without replacing the item, which lets a view repaint it and
    // keep its selection.
    list.NotifyChanged(1);
    EXPECT_EQ(dataChanged.size(), 1);
    list.RemoveAt(1);
    EXPECT_EQ(list.Size(), 2);
    // Removing "b" moves "c" from row 2 to row 1, so row numbers taken before a removal no longer
    // hold after it.
    EXPECT_EQ(list.at(1), "c");
    EXPECT_EQ(list.IndexOf("c"), 1);
    EXPECT_EQ(list.IndexOf("b"), -1);
    EXPECT_EQ(view.model()->rowCount(), 2);
}

TEST_F(ListFixture, ADoubleClickAnywhereOnTheListIsADoubleTap) {
    list.Append("a");
    QSignalSpy taps(&view, &ListView::DoubleTapped);
    // Sent to the viewport, since that is the child widget of a Qt item view that receives the
    // mouse events over its contents.
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {},
                       view.visualRect(list.index(0)).center());
    // One item fills only the top of the 300-pixel view, so y = 250 hits no row and must still
    // count as a tap on the list.
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, QPoint(100, 250)); // below the items
    EXPECT_EQ(taps.size(), 2);
}

TEST(Viewbox, ANewChildReplacesAndDeletesTheOldOne) {
    Viewbox box;
    box.resize(40, 40);
    // QPointer turns null when its widget is deleted, so the deletion can be checked without
    // touching a dangling pointer.
    QPointer<QWidget> first = new SymbolIcon(Symbol::Camera);
    box.setChild(first);
    EXPECT_EQ(first->parentWidget(), &box);
    // The child takes the box's full size as soon as it is set, without waiting for a show or a
    // layout pass.
    EXPECT_EQ(first->size(), QSize(40, 40));
    box.setChild(new SymbolIcon(Symbol::Stop));
    // No event loop runs in between, so the old child has to be deleted within setChild itself and
    // not by a deferred delete.
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(qobject_cast<SymbolIcon*>(box.Child())->Symbol(), Symbol::Stop);
}
