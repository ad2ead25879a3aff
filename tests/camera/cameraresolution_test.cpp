/*
 * Checks how CameraResolution reads a set of encoding properties: which it refuses, the aspect
 * ratio and frame rate it derives, and the ranking, matching and display name built on them. Most
 * tests feed small tables of sizes through the video() helper. The name depends on the default
 * locale of the process, so the tests that read it set that locale first.
 */
#include "camera/CameraResolution.h"

#include <QLocale>
#include <cmath>
#include <gtest/gtest.h>

namespace pivora {
namespace {

using platform::MediaEncodingProperties;
using Kind = MediaEncodingProperties::Kind;

// The defaults let a test name only what it is about; the ranking test uses the subtype as a label
// for each entry.
MediaEncodingProperties video(quint32 w, quint32 h, quint32 num = 30, quint32 den = 1,
                              QString subtype = QStringLiteral("YUY2")) {
    return {Kind::Video, w, h, num, den, std::move(subtype)};
}

TEST(CameraResolution, RejectsMissingAndForeignProperties) {
    try {
        CameraResolution r(std::nullopt);
        FAIL() << "unset properties accepted";
    } catch (const ArgumentNullError& e) {
        EXPECT_EQ(e.paramName(), "properties");
    }
    try {
        CameraResolution r(MediaEncodingProperties{Kind::Audio, 0, 0, 0, 0, "AAC"});
        FAIL() << "audio properties accepted";
    } catch (const ArgumentNullError&) {
        FAIL() << "wrong kind reported as null";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.paramName(), "properties");
        EXPECT_STREQ(e.what(),
                     "Argument is of the wrong type. Required: ImageEncodingProperties or "
                     "VideoEncodingProperties.");
    }
}

struct RatioRow {
    quint32 w, h;
    double ratio;
};

TEST(CameraResolution, AspectRatioRoundsToHundredthsHalvesToEven) {
    const RatioRow rows[] = {
        {1920, 1080, 1.78},
        {1280, 720, 1.78},
        {640, 480, 1.33},
        {1440, 1080, 1.33},
        {1366, 768, 1.78},
        {800, 600, 1.33},
        {1, 1, 1.0},
        {0, 10, 0.0},
        // 1.125 and 1.375 are exact in binary: the half goes to the even hundredth.
        {9, 8, 1.12},
        {11, 8, 1.38},
    };
    for (const auto& row : rows) {
        const CameraResolution r(video(row.w, row.h));
        EXPECT_DOUBLE_EQ(r.AspectRatio(), row.ratio) << row.w << "x" << row.h;
    }
    // A zero height gives NaN, not infinity. NaN equals nothing, itself included, so this case
    // cannot sit in the table.
    EXPECT_TRUE(std::isnan(CameraResolution(video(640, 0)).AspectRatio()));
}

TEST(CameraResolution, FrameRateTruncatesAndIsZeroWithoutRate) {
    // 30000 / 1001 is 29.97 and is cut to 29, not rounded to 30.
    EXPECT_EQ(CameraResolution(video(640, 480, 30000, 1001)).FrameRate(), 29u);
    EXPECT_EQ(CameraResolution(video(640, 480, 15, 2)).FrameRate(), 7u);
    EXPECT_EQ(CameraResolution(video(640, 480, 30, 0)).FrameRate(), 0u);
    // An image has no frame rate, even when its properties carry 30/1.
    EXPECT_EQ(
        CameraResolution(MediaEncodingProperties{Kind::Image, 640, 480, 30, 1, "JPEG"}).FrameRate(),
        0u);
}

TEST(CameraResolution, RankBySizeThenRateThenOfferedOrder) {
    std::vector<CameraResolution> list;
    for (const auto& p : {
             video(640, 480, 30, 1, "A"), video(1280, 720, 15, 1, "B"),
             video(1280, 720, 30, 0, "C"), // no rate: after any real one of its size
             video(1280, 720, 30, 1, "D"), video(1280, 720, 1, 1, "E"),
             video(1280, 720, 30, 1, "F"), // tie with D: stays after it
             video(1920, 1080, 5, 1, "G"),
             video(65536, 65537, 30, 1, "H"), // 2^32 + 65536 pixels: counts as 65536
             video(65536, 65536, 30, 1, "I"), // 2^32 pixels: counts as none
         })
        list.emplace_back(p);
    CameraResolution::rank(list);
    QString order;
    for (const auto& r : list)
        order += r.EncodingProperties().Subtype;
    EXPECT_EQ(order, QStringLiteral("GDFBECAHI"));
}

TEST(CameraResolution, AspectMatchIsStrictlyWithinTolerance) {
    // 1.77 and 1.79 are a hundredth away from 1.78; 1.76 and 1.80 two.
    struct Row {
        quint32 w, h;
        bool matches;
    } rows[] = {{1920, 1080, true}, {177, 100, true},  {179, 100, true}, {176, 100, false},
                {180, 100, false},  {640, 480, false}, {640, 0, false}};
    for (const auto& row : rows)
        EXPECT_EQ(CameraResolution(video(row.w, row.h)).matchesAspectRatio(1.78), row.matches)
            << row.w << "x" << row.h;
    // A comparison with NaN is false, so a NaN on either side matches nothing; the 640 x 0 row
    // above covers the other side.
    EXPECT_FALSE(CameraResolution(video(1920, 1080)).matchesAspectRatio(std::nan("")));
}

TEST(CameraResolution, FriendlyName) {
    // The C locale fixes the decimal point that the expected names contain.
    QLocale::setDefault(QLocale::c());
    const CameraResolution v(video(1920, 1080, 30000, 1001, "MJPG"));
    EXPECT_EQ(v.GetFriendlyName(true), QStringLiteral("1920x1080 [1.78] 29FPS MJPG"));
    EXPECT_EQ(v.GetFriendlyName(false), QStringLiteral("1920x1080 [1.78] MJPG"));
    const CameraResolution i(MediaEncodingProperties{Kind::Image, 640, 480, 0, 0, "JPEG"});
    // The rate is asked for, but an image's name leaves it out.
    EXPECT_EQ(i.GetFriendlyName(true), QStringLiteral("640x480 [1.33] JPEG"));
}

// The ratio also drops trailing zeros: 16 x 16 shows 1, not 1.00.
TEST(CameraResolution, FriendlyNameRatioInTheCulturesPlainForm) {
    // The culture gives the decimal point only: no group separators, no exponent.
    struct Row {
        QLocale locale;
        quint32 w, h;
        QString name;
    } rows[] = {
        {QLocale(QLocale::German, QLocale::Germany), 1920, 1080, "1920x1080 [1,78] YUY2"},
        {QLocale(QLocale::English, QLocale::UnitedStates), 1000, 1, "1000x1 [1000] YUY2"},
        {QLocale(QLocale::English, QLocale::UnitedStates), 100000, 1, "100000x1 [100000] YUY2"},
        {QLocale(QLocale::English, QLocale::UnitedStates), 16, 16, "16x16 [1] YUY2"},
        {QLocale(QLocale::English, QLocale::UnitedStates), 640, 0, "640x0 [NaN] YUY2"},
    };
    for (const auto& row : rows) {
        // Must come before GetFriendlyName, which takes the decimal point from the default locale.
        QLocale::setDefault(row.locale);
        EXPECT_EQ(CameraResolution(video(row.w, row.h)).GetFriendlyName(false), row.name)
            << row.locale.name().toStdString();
    }
    QLocale::setDefault(QLocale::c());
}

} // namespace
} // namespace pivora
