// The controls the Qt widget set lacks: shapes on a canvas, the image's taps and its vector
// assets, the eliding text line, the observable list with its view, the view box, the keyboard
// focus mark.
#include "platform/ui/Canvas.h"
#include "platform/ui/Image.h"
#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/ListView.h"
#include "platform/ui/SymbolIcon.h"
#include "platform/ui/TextBlock.h"
#include "platform/ui/Viewbox.h"
#include "support/CameraPicture.h"
#include "support/QtTestSupport.h"

#include <QBuffer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace pivora::platform;
using namespace pivora::test;

// The shared pointer owns the shape, while its Qt parent only tells which canvas shows it. A
// canvas must therefore let go of its shapes before it is destroyed, since a QObject deletes the
// children it still has.
TEST(Canvas, AShapeOutlivesItsCanvasAndMovesToAnother) {
    auto circle = std::make_shared<Ellipse>();
    circle->setWidth(60);
    // Set before the shape is in any canvas: the position belongs to the shape and goes with it
    // from one canvas to the next.
    Canvas::SetLeft(*circle, 70);
    {
        Canvas first;
        first.Children().Append(circle);
        EXPECT_EQ(circle->parent(), &first);
        Canvas second;
        second.Children().Append(circle);
        EXPECT_EQ(first.Children().Size(), 0) << "a shape is shown by one canvas at a time";
        EXPECT_EQ(second.Children().Size(), 1);
        EXPECT_EQ(circle->parent(), &second);
    }
    // Both canvases are gone here, and the shape still has its size and position.
    EXPECT_EQ(circle->parent(), nullptr);
    EXPECT_EQ(circle->Width(), 60);
    EXPECT_EQ(Canvas::GetLeft(*circle), 70);
    Canvas third;
    third.Children().Append(circle);
    third.Children().Clear();
    EXPECT_EQ(circle->parent(), nullptr);
}

// The shape's box spans x 10 to 70 and y 20 to 80. A stroke of 4 kept inside it covers y 20 to 24
// at the top, so at x = 40, row 21 is white, row 18 lies outside and row 50 is the empty middle.
TEST(Canvas, DrawsAShapesStrokeInsideItsBox) {
    Canvas canvas;
    canvas.resize(100, 100);
    auto circle = std::make_shared<Ellipse>();
    circle->setStroke(std::make_shared<SolidColorBrush>(Qt::white));
    circle->setStrokeThickness(4);
    circle->setWidth(60);
    circle->setHeight(60);
    Canvas::SetLeft(*circle, 10);
    Canvas::SetTop(*circle, 20);
    canvas.Children().Append(circle);
    QImage picture(100, 100, QImage::Format_ARGB32_Premultiplied);
    // Black beforehand, so a pixel the canvas leaves alone reads as black.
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
    ASSERT_EQ(taps.size(), 1);
    EXPECT_EQ(taps[0][0].toPointF(), QPointF(100, 50));
    // Press and release lie 190 pixels apart both ways, which makes this a drag and must leave the
    // count at 1.
    QTest::mousePress(&image, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(&image, Qt::LeftButton, {}, QPoint(200, 200));
    EXPECT_EQ(taps.size(), 1);
}

TEST(Image, ScalesItsBitmapIntoTheDeclaredSizeKeepingTheAspect) {
    Image image;
    image.setWidth(480);
    image.setHeight(360);
    auto bitmap = std::make_shared<BitmapImage>();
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
    run(bitmap->SetSourceAsync(png));
    // 1000 by 100 fits a width of 480 at a scale of 0.48, which makes it 48 high. Centred in 360,
    // it starts at (360 - 48) / 2 = 156.
    EXPECT_EQ(image.shownRect(), QRectF(0, 156, 480, 48));
}

// Once it has drawn a bitmap, the JPEGs loaded later come decoded at the size it draws them, and
// it draws them as they came: near the full image scaled to that size.
TEST(Image, DrawsAJpegDecodedForItsSizeAsItCame) {
    Image image;
    image.setWidth(400);
    image.setHeight(300);
    auto bitmap = std::make_shared<BitmapImage>();
    image.setSource(bitmap);
    // Has the 4:3 shape of the 400 by 300 image, so the picture fills it and the scaling in the
    // last check, which ignores the aspect, distorts nothing.
    QImage frame(1024, 768, QImage::Format_RGB32);
    {
        QPainter painter(&frame);
        QLinearGradient shading(0, 0, 1024, 768);
        shading.setColorAt(0, Qt::darkBlue);
        shading.setColorAt(1, Qt::yellow);
        painter.fillRect(frame.rect(), shading);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        // Five white discs along the diagonal give sharp edges to compare, where the shading alone
        // would hide small differences.
        for (int x = 100; x < 1024; x += 200)
            painter.drawEllipse(QPoint(x, x * 3 / 4), 60, 60);
    }
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        frame.save(&buffer, "JPEG", 90);
    }
    run(bitmap->SetSourceAsync(jpeg));
    // Painting is what tells the bitmap its drawn size. The first load came before that, so it has
    // no picture for 400 by 300 yet.
    image.grab();
    ASSERT_TRUE(bitmap->imageDrawnAt(QSize(400, 300)).isNull()) << "decoded before it was drawn";
    // The same bytes again, now that the size is known: this load is the one that yields a picture
    // made for it.
    run(bitmap->SetSourceAsync(jpeg));
    const QImage drawn = bitmap->imageDrawnAt(QSize(400, 300));
    ASSERT_FALSE(drawn.isNull());
    // Both sides go to one pixel format, so that the comparison is about the pixels.
    const QImage shown = image.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown, drawn.convertToFormat(QImage::Format_RGB32));
    // Decoding to a smaller size and smoothly scaling the full picture do not give identical
    // pixels, so a close match of 40 dB is asked for and not equality.
    EXPECT_GE(psnr(shown, bitmap->image().scaled(400, 300, Qt::IgnoreAspectRatio,
                                                 Qt::SmoothTransformation)),
              40.0);
}

// The full text stays available from text(), while shownText gives what fits a width. The layout
// must not grow with the text, or one long name would push the window wide.
TEST(TextBlock, KeepsItsTextButNeverWidensItsLayout) {
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* text = new TextBlock;
    layout->addWidget(text);
    const QString name = QString(10000, QLatin1Char('x')) + QStringLiteral("\u200F\n\x01end");
    text->setText(name);
    window.resize(600, 40);
    window.show();
    EXPECT_EQ(text->text(), name);
    // The limit includes the layout's margins, so the line itself may ask for next to no width.
    EXPECT_LE(window.minimumSizeHint().width(), 40);
    // 200 is the width to fit, far too little for ten thousand letters, so the result must end in
    // an ellipsis.
    const QString shown = text->shownText(200);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << "elided";
    EXPECT_FALSE(shown.contains(QLatin1Char('\n')));
    EXPECT_FALSE(text->shownText(10000).contains(QChar(1)));
}

namespace {
struct ListFixture : ::testing::Test {
    // The function answers the view's questions about an item. Roles other than display get an
    // empty value, which leaves the view to its defaults.
    ObservableCollection<QString> list{[](const QString& item, int role) {
        return role == Qt::DisplayRole ? QVariant(item) : QVariant();
    }};
    // Declared after the list and so destroyed before it: the view never outlives the model it
    // shows.
    ListView view;
    void SetUp() override {
        // Sized and shown, since the double-click test depends on where the items lie.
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
    const auto seen = changed.size();
    // At least one, not exactly one: the test does not fix how many signals a single change makes,
    // so the later check compares with this count.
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
    // Announces that the row's content changed, leaving the row count as it is.
    list.NotifyChanged(1);
    EXPECT_EQ(dataChanged.size(), 1);
    // Removing "b" moves "c" from index 2 to 1. IndexOf gives -1 for what is no longer there.
    list.RemoveAt(1);
    EXPECT_EQ(list.Size(), 2);
    EXPECT_EQ(list.at(1), "c");
    EXPECT_EQ(list.IndexOf("c"), 1);
    EXPECT_EQ(list.IndexOf("b"), -1);
    EXPECT_EQ(view.model()->rowCount(), 2);
}

TEST_F(ListFixture, ADoubleClickAnywhereOnTheListIsADoubleTap) {
    list.Append("a");
    QSignalSpy taps(&view, &ListView::DoubleTapped);
    // Item views take mouse events on their viewport, so the clicks go there, in its coordinates.
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {},
                       view.visualRect(list.index(0)).center());
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, QPoint(100, 250)); // below the items
    EXPECT_EQ(taps.size(), 2);
}

// The box becomes the child's parent and so its owner. QPointer turns null when its widget is
// deleted, and no event loop runs in between, so the old child must go within setChild itself.
TEST(Viewbox, ANewChildReplacesAndDeletesTheOldOne) {
    Viewbox box;
    box.resize(40, 40);
    QPointer<QWidget> first = new SymbolIcon(Symbol::Camera);
    box.setChild(first);
    EXPECT_EQ(first->parentWidget(), &box);
    EXPECT_EQ(first->size(), QSize(40, 40));
    box.setChild(new SymbolIcon(Symbol::Stop));
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(qobject_cast<SymbolIcon*>(box.Child())->Symbol(), Symbol::Stop);
}

namespace {

// As the remote page has it: an image of a declared size with a canvas of shapes over it, both
// in one canvas, in a box.
struct ScaledPreview {
    QWidget window; // the box is its child: a window would be held to the screen's size
    // Made on the heap and owned by the window, which deletes it. The stack passes to the box in
    // setChild, and the image and overlay pass to the stack through its layout, so none of them is
    // deleted by hand.
    Viewbox& box = *new Viewbox(&window);
    Canvas* stack = new Canvas;
    Image* image = new Image;
    Canvas* overlay = new Canvas;
    std::shared_ptr<Ellipse> ring = std::make_shared<Ellipse>();

    ScaledPreview() {
        image->setWidth(480);
        image->setHeight(360);
        // The overlay shares the image's grid cell and lies on top of it. With hit testing off it
        // does not take the taps meant for the image.
        overlay->setIsHitTestVisible(false);
        auto* layout = new QGridLayout(stack);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(image, 0, 0);
        layout->addWidget(overlay, 0, 0);
        box.setChild(stack);
        ring->setStroke(std::make_shared<SolidColorBrush>(Qt::white));
        ring->setStrokeThickness(4);
        ring->setWidth(60);
        ring->setHeight(60);
        // Puts the ring's box at x 70 to 130 and y 20 to 80 in the image's declared units.
        Canvas::SetLeft(*ring, 70);
        Canvas::SetTop(*ring, 20);
        overlay->Children().Append(ring);
        window.show();
    }
};

} // namespace

// The child keeps its declared units at every size: the box scales it to fit, centred, and a tap
// on what is shown comes back in the image's declared coordinates, the shapes drawn to match.
TEST(Viewbox, ScalesItsChildToFitAndTapsAndShapesKeepTheDeclaredUnits) {
    // The scale is the smaller of width / 480 and height / 360. For 960 by 800 that is 2.0 and not
    // 2.22, so the image is 960 by 720 with 40 above it. For 300 by 300 it is 0.625, and half of
    // the 75 left over is 37.5, cut to 37.
    struct Row {
        QSize box;
        double scale;
        QRect shown;      // the image, in the box
        // At 0.625 the point (96, 48) becomes (60, 30), while (100, 50) would fall between pixels
        // and not come back exactly.
        QPointF declared; // a tap there lands on a whole pixel at this scale
    };
    ScaledPreview preview;
    QSignalSpy taps(preview.image, &Image::Tapped);
    for (const Row& row : {Row{{960, 800}, 2.0, {0, 40, 960, 720}, {100, 50}},
                           Row{{800, 540}, 1.5, {40, 0, 720, 540}, {100, 50}},
                           Row{{300, 300}, 0.625, {0, 37, 300, 225}, {96, 48}}}) {
        SCOPED_TRACE(row.scale);
        preview.box.resize(row.box);
        // Lets the events of the resize be handled before geometry is read.
        spinFor(30ms);
        EXPECT_EQ(preview.box.scale(), row.scale);
        EXPECT_EQ(QRect(preview.image->mapTo(&preview.box, QPoint(0, 0)), preview.image->size()),
                  row.shown);
        EXPECT_EQ(preview.overlay->geometry(), preview.image->geometry());
        // The widget's real size changes with the box, the declared width does not.
        EXPECT_EQ(preview.image->Width(), 480);

        taps.clear();
        // The click is sent in the image's real pixels, so Tapped has to divide by the scale to
        // report the declared point.
        QTest::mouseClick(preview.image, Qt::LeftButton, {}, (row.declared * row.scale).toPoint());
        ASSERT_EQ(taps.size(), 1);
        EXPECT_EQ(taps[0][0].toPointF(), row.declared);

        // The ring's stroke, 2 units inside its box on the left, and its empty middle.
        const QImage shot = preview.overlay->grab().toImage();
        // Takes a point in declared units and reads the pixel it falls on at this scale.
        const auto at = [&](double x, double y) {
            return shot.pixelColor(QPointF(x * row.scale, y * row.scale).toPoint());
        };
        // The stroke covers x 70 to 74 at the ring's mid-height, y = 50, so 72 is its middle. The
        // point (100, 50) is the ring's centre.
        EXPECT_EQ(at(72, 50), QColor(Qt::white));
        EXPECT_NE(at(100, 50), QColor(Qt::white));
    }
}

// A plain QWidget has no valid size hint and thus no proportions to keep, so it takes the whole
// box, 50 by 30, and not a centred part of it.
TEST(Viewbox, AChildWithNoNaturalSizeFillsTheBox) {
    Viewbox box;
    box.resize(50, 30);
    auto* plain = new QWidget;
    box.setChild(plain);
    box.show();
    spinFor(10ms);
    EXPECT_EQ(plain->geometry(), QRect(0, 0, 50, 30));
}

namespace {

// A failed ASSERT returns from this helper alone. The failure is recorded, but the calling test
// runs on.
void writeImage(const QString& path, QColor color) {
    QImage image(48, 36, QImage::Format_RGB32);
    image.fill(color);
    ASSERT_TRUE(image.save(path));
}

// Builds a single rectangle in the given colour, as large as the bitmaps from writeImage. The file
// is closed, and so flushed, when the function ends.
void writeSvg(const QString& path, const char* color) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(R"(<svg xmlns="http://www.w3.org/2000/svg" width="48" height="36">)"
                          R"(<rect width="48" height="36" fill=")") +
               color + R"("/></svg>)");
}

} // namespace

// An asset named for one display scale is drawn from the SVG beside it while the image shows
// what it was loaded with; anything else is drawn from its pixels.
TEST(Image, DrawsAScaleNamedAssetFromTheSvgBesideIt) {
    // Bitmaps are red and SVGs blue, so the colour drawn tells the source. "alone" has a scale in
    // its name but no SVG beside it, and "plain" has the SVG but no scale in its name, so both
    // must be drawn from pixels.
    QTemporaryDir dir;
    writeImage(dir.filePath("tile.scale-100.png"), Qt::red);
    writeSvg(dir.filePath("tile.svg"), "blue");
    writeImage(dir.filePath("alone.scale-100.png"), Qt::red);
    writeImage(dir.filePath("plain.png"), Qt::red);
    writeSvg(dir.filePath("plain.svg"), "blue");

    struct Row {
        const char* file;
        bool vector;
    };
    for (const Row& row : {Row{"tile.scale-100.png", true}, Row{"alone.scale-100.png", false},
                           Row{"plain.png", false}}) {
        SCOPED_TRACE(row.file);
        Image image;
        // Twice the asset's size, which makes (48, 36) the centre of the picture.
        image.setWidth(96);
        image.setHeight(72);
        image.setUriSource(QUrl::fromLocalFile(dir.filePath(row.file)).toString());
        EXPECT_EQ(image.drawsVector(), row.vector);
        EXPECT_EQ(image.grab().toImage().pixelColor(48, 36),
                  row.vector ? QColor(Qt::blue) : QColor(Qt::red));
    }

    // New content in the same bitmap is drawn as it is.
    Image image;
    image.setWidth(96);
    image.setHeight(72);
    // Starts out drawing the blue SVG, so a stale vector would show after the new load.
    image.setUriSource(QUrl::fromLocalFile(dir.filePath("tile.scale-100.png")).toString());
    QFile green(dir.filePath("plain.png"));
    // Overwrites the red file before it is opened, so the bytes read below are the green
    // picture's.
    writeImage(green.fileName(), Qt::green);
    ASSERT_TRUE(green.open(QIODevice::ReadOnly));
    // Loads bytes into the bitmap the image already has. They have no file name to find an SVG by,
    // so the image must go back to drawing pixels.
    run(image.Source()->SetSourceAsync(green.readAll()));
    EXPECT_FALSE(image.drawsVector());
    EXPECT_EQ(image.grab().toImage().pixelColor(48, 36), QColor(Qt::green));
}

// A control shows focus only once its window has seen keyboard navigation, as the styles do.
TEST(KeyboardFocus, MarksAControlFocusedFromTheKeyboardOnly) {
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* first = new QPushButton(QStringLiteral("first"));
    auto* second = new QPushButton(QStringLiteral("second"));
    layout->addWidget(first);
    layout->addWidget(second);
    KeyboardFocus::track(first);
    KeyboardFocus::track(second);
    window.show();
    window.activateWindow();
    // hasFocus is true only in the active window, so the checks below would fail without this
    // wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // A property that was never set reads as false, so a control not yet marked counts as
    // unmarked.
    const auto marked = [](QWidget* w) {
        return w->property(KeyboardFocus::kProperty).toBool();
    };

    QTest::mouseClick(first, Qt::LeftButton);
    ASSERT_TRUE(first->hasFocus());
    EXPECT_FALSE(marked(first)) << "a click shows no focus";

    // Tab moves the focus on to the second button, and from here on the window has seen keyboard
    // navigation.
    QTest::keyClick(&window, Qt::Key_Tab);
    ASSERT_TRUE(second->hasFocus());
    EXPECT_TRUE(marked(second));
    EXPECT_FALSE(marked(first));

    // Goes back to the button that a click had left unmarked. Reached by key it is marked, and the
    // mark leaves the other one.
    QTest::keyClick(&window, Qt::Key_Backtab);
    EXPECT_TRUE(marked(first));
    EXPECT_FALSE(marked(second));
}
