// The photo album: snapshots are kept as numbered JPEG files under
// Documents that libjpeg's own tool decodes; pictures that do not decode
// whole are never kept; savers on several threads never share a number.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include <orvo/base/Settings.h>
#include <orvo/base/SettingsTesting.h>
#include <orvo/ui/PhotoAlbum.h>
#include <orvo/ui/Raster.h>
#include <testsupport/Shell.h>
#include <testsupport/TempFiles.h>

namespace base = orvo::base;
namespace ui = orvo::ui;
namespace album = orvo::ui::photo_album;
using orvo::testsupport::ReadFile;
using orvo::testsupport::Shell;

namespace {

// Each test gets its own Documents folder and a real 96 by 64 JPEG made by ffmpeg, which therefore
// has to be installed.
class PhotoAlbum : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(docs.ok());
        base::SettingsTesting::clearOverrides();
        base::SettingsTesting::setOverride("documents", docs.path());
        int status = -1;
        Shell("ffmpeg -v error -f lavfi -i testsrc=size=96x64 -frames:v 1 -y " +
                  docs.Path("shot.jpg"),
              &status);
        ASSERT_EQ(status, 0);
        jpeg = ReadFile(docs.Path("shot.jpg"));
        ASSERT_TRUE(ui::looksLikeJpeg(jpeg));
    }
    // Overrides are set through static calls and would otherwise carry over into the next test.
    // The temporary folder is a member, so it is still there when this runs.
    void TearDown() override { base::SettingsTesting::clearOverrides(); }
    std::set<std::string> files() {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(album::folder()))
            names.insert(e.path().filename().string());
        return names;
    }
    orvo::testsupport::TempDir docs{"orvo_album"};
    std::string jpeg;
};

TEST_F(PhotoAlbum, SavesNumberedJpegFilesThatLibjpegDecodes) {
    EXPECT_EQ(album::folder(), docs.Path("Photos"));
    std::string first = album::saveImage(ui::Image::withData(jpeg));
    std::string second = album::saveImage(ui::Image::withData(jpeg));
    EXPECT_EQ(first, docs.Path("Photos/photo-0001.jpg"));
    EXPECT_EQ(second, docs.Path("Photos/photo-0002.jpg"));
    // Equal bytes show that saving does not encode the picture again.
    EXPECT_EQ(ReadFile(first), jpeg) << "the player's bytes are kept as they are";
    int status = -1;
    std::string ppm = Shell("djpeg -ppm " + first, &status);
    EXPECT_EQ(status, 0);
    // Searching backwards from position 0 can only match at the start, so this checks the prefix:
    // a binary PPM, 96 by 64, with 255 as its highest value.
    EXPECT_EQ(ppm.rfind("P6\n96 64\n255\n", 0), 0u);
    EXPECT_EQ(files(), (std::set<std::string>{"photo-0001.jpg", "photo-0002.jpg"}));
}

// The highest valid number is 41, so the next is 42 although 1 to 40 are free. The other two names
// do not fit the pattern and must not count or disturb the search.
TEST_F(PhotoAlbum, NumbersGoOnAfterTheHighestOneKept) {
    std::filesystem::create_directories(docs.Path("Photos"));
    docs.Write("Photos/photo-0041.jpg", jpeg);
    docs.Write("Photos/photo-9x.jpg", "");
    docs.Write("Photos/notes.txt", "");
    EXPECT_EQ(album::saveImage(ui::Image::withData(jpeg)), docs.Path("Photos/photo-0042.jpg"));
}

TEST_F(PhotoAlbum, PicturesThatDoNotDecodeWholeAreNotKept) {
    int status = -1;
    Shell("ffmpeg -v error -f lavfi -i testsrc=size=96x64 -frames:v 1 -y " + docs.Path("shot.png"),
          &status);
    ASSERT_EQ(status, 0);
    std::string corrupt = jpeg;
    corrupt[corrupt.size() / 2] ^= 0x5A;
    corrupt[corrupt.size() / 2 + 1] = '\xFF';  // a marker in the middle of the scan
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Each case is refused twice over: saveImage answers with an empty path, and decodeJpeg gives
    // nothing.
    const Case cases[] = {{"cut short", jpeg.substr(0, jpeg.size() / 2)},
                          {"only the header", jpeg.substr(0, 300)},
                          {"a PNG", ReadFile(docs.Path("shot.png"))},
                          {"text", "not a picture"}};
    for (const auto& c : cases) {
        EXPECT_EQ(album::saveImage(ui::Image::withData(c.bytes)), "") << c.what;
        EXPECT_FALSE(ui::decodeJpeg(c.bytes)) << c.what;
    }
    // A null image is refused in the same way as bad bytes, not treated as an error that throws.
    EXPECT_EQ(album::saveImage(nullptr), "");
    EXPECT_TRUE(files().empty()) << "no file, not even a temporary one";
    // The same bytes that the album refused decode here, so it was the format that kept them out
    // and not a broken file.
    auto png = ui::decodeImage(ReadFile(docs.Path("shot.png")));
    ASSERT_TRUE(png) << "the PNG itself is fine";
    EXPECT_EQ(png->width, 96);
    EXPECT_EQ(png->height, 64);
    // Four bytes for each pixel: 96 * 64 * 4 = 24576.
    EXPECT_EQ(png->rgba.size(), 96u * 64 * 4);
}

TEST_F(PhotoAlbum, SaversOnSeveralThreadsNeverShareANumber) {
    std::vector<std::string> paths(16);
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the vector is never resized, so the paths need
    // no lock. They are read after every thread has joined.
    for (std::size_t i = 0; i < paths.size(); ++i)
        threads.emplace_back([&, i] { paths[i] = album::saveImage(ui::Image::withData(jpeg)); });
    for (auto& t : threads) t.join();
    std::set<std::string> distinct(paths.begin(), paths.end());
    EXPECT_EQ(distinct.size(), 16u);
    // One failed save would leave an empty path that still counts as distinct, so it is ruled out
    // separately.
    EXPECT_EQ(distinct.count(""), 0u);
    EXPECT_EQ(files().size(), 16u);
    // The folder began empty, so sixteen savers reach number 16.
    EXPECT_TRUE(files().count("photo-0016.jpg"));
}

}  // namespace
