// The OpenGL ES output on Mesa's surfaceless EGL: what a GL view shows is
// read back and compared with ffmpeg's conversion of the same frame; hidden
// hosts and views, the view pool, layout changes, release, views that move
// between drawing threads, and the pictures handed to a host that composes
// them itself.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include <mp/MP_HostView.h>
#include <xzcp/XZ_CrossPlatform.h>
#include <testsupport/MediaPeers.h>
#include <testsupport/RgbCompare.h>
#include "ToolModule/ImageProcess/PictureOps.h"
#include "WorkModule/Renderer/VideoRenderer/GLView.h"
#include "WorkModule/Renderer/VideoRenderer/OpenGLDisplay.h"

using namespace mp;
using peers::Bytes;

namespace {

struct Picture {
    uint32_t width;
    uint32_t height;
    Bytes yv12;
    DATA_NODE Node() {
        DATA_NODE n{};
        n.pBuf = yv12.data();
        n.nDataLen = static_cast<uint32_t>(yv12.size());
        n.para.video.nType = 3;
        n.para.video.nWidth = width;
        n.para.video.nHeight = height;
        return n;
    }
};

// Luma rising down and across, chroma flat: any shear of the rows shows.
Picture Gradient(uint32_t w, uint32_t h, uint8_t u = 128, uint8_t v = 128) {
    Picture p{w, h, Bytes(Yv12Bytes(w, h))};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            p.yv12[y * w + x] = static_cast<uint8_t>(16 + (x + 2 * y) % 220);
    const size_t a = static_cast<size_t>(w) * h;
    std::fill(p.yv12.begin() + static_cast<ptrdiff_t>(a),
              p.yv12.begin() + static_cast<ptrdiff_t>(a + a / 4), v);
    std::fill(p.yv12.begin() + static_cast<ptrdiff_t>(a + a / 4), p.yv12.end(), u);
    return p;
}

struct Readback {
    bool ok = false;
    int32_t width = 0;
    int32_t height = 0;
    Bytes rgba;
};

Readback Read(CChildView* view) {
    Readback r;
    if (view != nullptr) r.ok = view->ReadPixels(&r.rgba, &r.width, &r.height);
    return r;
}

CGLView* ViewOf(COpenGLDisplay& d) {
    return d.Sub() != nullptr ? d.Sub()->View() : nullptr;
}

// Both ways a picture reaches the surface.
using Route = CGLView::Route;
const Route kRoutes[] = {Route::Shader, Route::Converted};

const char* NameOf(Route r) {
    return r == Route::Shader ? "shader" : r == Route::Converted ? "converted" : "automatic";
}

// Sends a view one way for a case; a view goes back to the pool afterwards,
// so it chooses for itself again when the case ends. False when the context
// cannot take that way (the case is then skipped).
class RouteFor {
public:
    RouteFor(CGLView* view, Route route) : m_view(view) {
        if (m_view != nullptr) m_view->SetRoute(route);
        m_ok = m_view != nullptr && (route != Route::Converted || m_view->HasConvertedRoute());
    }
    ~RouteFor() {
        if (m_view != nullptr) m_view->SetRoute(Route::Automatic);
    }
    RouteFor(const RouteFor&) = delete;
    RouteFor& operator=(const RouteFor&) = delete;
    bool Ok() const { return m_ok; }

private:
    CGLView* m_view;
    bool m_ok = false;
};

// Largest channel difference against BGRA pixels of the same size.
int WorstAgainstBgra(const Readback& r, const Bytes& bgra) {
    int worst = 0;
    for (size_t i = 0; i + 3 < r.rgba.size() && i + 3 < bgra.size(); i += 4) {
        for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(static_cast<int>(r.rgba[i + c]) - bgra[i + 2 - c]));
    }
    return worst;
}

TEST(GlOutput, ShowsFfmpegsConversionOfTheFrame) {
    peers::TempDir dir;
    const std::string yuv = dir.Path("f.yuv");
    const std::string rgb = dir.Path("f.rgb");
    ASSERT_TRUE(
        peers::Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288 -frames:v 1 "
                   "-f rawvideo -pix_fmt yuv420p '" +
                   yuv + "'"));
    ASSERT_TRUE(peers::Run("ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 352x288 -i '" + yuv +
                           "' -vf scale=in_range=tv:in_color_matrix=bt601,format=rgb24 "
                           "-f rawvideo '" +
                           rgb + "'"));
    const Bytes i420 = peers::ReadFile(yuv);
    const Bytes want = peers::ReadFile(rgb);
    ASSERT_EQ(i420.size(), 352u * 288u * 3u / 2u);
    const size_t a = 352 * 288;
    Picture p{352, 288, Bytes(i420.begin(), i420.begin() + a)};
    p.yv12.insert(p.yv12.end(), i420.begin() + a + a / 4, i420.end());
    p.yv12.insert(p.yv12.end(), i420.begin() + a, i420.begin() + a + a / 4);

    for (Route route : kRoutes) {
        SCOPED_TRACE(NameOf(route));
        CHostView host(MP_VIEW_RECT{0, 0, 352, 288});
        COpenGLDisplay d;
        ASSERT_EQ(d.InitDisplay(&host), MP_OK);
        ASSERT_EQ(host.Subviews().size(), 1u);
        RouteFor way(ViewOf(d), route);
        if (!way.Ok()) continue;
        DATA_NODE node = p.Node();
        ASSERT_EQ(d.DisplayFrame(&node, nullptr), MP_OK);
        EXPECT_EQ(ViewOf(d)->LastRoute(), route);
        const Readback r = Read(host.Subviews()[0]);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.width, 352);
        ASSERT_EQ(r.height, 288);
        const rgbcompare::Result c = rgbcompare::Compare(r.rgba, want, p.yv12, 352, 288);
        EXPECT_GT(c.flatPixels, a / 2) << c.Describe();
        EXPECT_LE(c.worstFlat, 3) << c.Describe();
        EXPECT_LT(c.meanAll, 4.0) << c.Describe();
        for (size_t px = 0; px < a; ++px) ASSERT_EQ(r.rgba[px * 4 + 3], 255) << px;
    }
}

// The two ways show the same picture, at 1:1 and scaled to a view of another
// size (the whole view, rows top first): a picture whose luma and chroma
// change across and down, so a turned picture shows, smooth and inside the
// RGB cube, so that interpolating before or after the conversion (which only
// clamping tells apart) makes no difference.
// A 176 x 144 picture with luma and both chroma planes shaded.
Picture Shaded() {
    Picture p{176, 144, Bytes(Yv12Bytes(176, 144))};
    const size_t a = 176 * 144;
    for (uint32_t y = 0; y < 144; ++y)
        for (uint32_t x = 0; x < 176; ++x)
            p.yv12[y * 176 + x] = static_cast<uint8_t>(60 + (x + 2 * y) / 6);
    for (uint32_t y = 0; y < 72; ++y) {
        for (uint32_t x = 0; x < 88; ++x) {
            p.yv12[a + y * 88 + x] = static_cast<uint8_t>(110 + (x + y) / 4);    // V
            p.yv12[a + a / 4 + y * 88 + x] = static_cast<uint8_t>(150 - x / 4);  // U
        }
    }
    return p;
}

TEST(GlOutput, BothRoutesShowTheSamePicture) {
    Picture p = Shaded();
    struct Case {
        const char* name;
        int32_t width, height;
        // Levels: rounding, and where scaled, interpolation of RGB or of YUV;
        // smaller, both sample the planes, the shader's filter with weights
        // in steps of 1/256, the CPU's exactly.
        int worst;
    };
    const Case cases[] = {{"1:1", 176, 144, 2}, {"twice", 352, 288, 2}, {"smaller", 120, 100, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Readback seen[2];
        for (int i = 0; i < 2; ++i) {
            CHostView host(MP_VIEW_RECT{0, 0, c.width, c.height});
            COpenGLDisplay d;
            ASSERT_EQ(d.InitDisplay(&host), MP_OK);
            RouteFor way(ViewOf(d), kRoutes[i]);
            if (!way.Ok()) GTEST_SKIP() << "no converted route here";
            DATA_NODE node = p.Node();
            ASSERT_EQ(d.DisplayFrame(&node, nullptr), MP_OK);
            EXPECT_EQ(ViewOf(d)->LastRoute(), kRoutes[i]);
            seen[i] = Read(ViewOf(d));
            ASSERT_TRUE(seen[i].ok);
            ASSERT_EQ(seen[i].width, c.width);
            ASSERT_EQ(seen[i].height, c.height);
        }
        int worst = 0;
        for (size_t i = 0; i < seen[0].rgba.size(); ++i)
            worst = std::max(worst, std::abs(seen[0].rgba[i] - seen[1].rgba[i]));
        EXPECT_LE(worst, c.worst);
    }
}

// A view larger than the picture is filtered, on either way: across the
// edges of luma stripes, twice as wide, there are levels between the two.
// (At 1:1 the shader samples luma nearest, which the picture cannot tell.)
TEST(GlOutput, AScaledPictureIsFiltered) {
    Picture p = Gradient(64, 48);
    for (uint32_t y = 0; y < 48; ++y)
        for (uint32_t x = 0; x < 64; ++x) p.yv12[y * 64 + x] = (x / 4) % 2 == 0 ? 40 : 200;
    for (Route route : kRoutes) {
        SCOPED_TRACE(NameOf(route));
        CHostView host(MP_VIEW_RECT{0, 0, 128, 96});
        COpenGLDisplay d;
        ASSERT_EQ(d.InitDisplay(&host), MP_OK);
        RouteFor way(ViewOf(d), route);
        if (!way.Ok()) continue;
        DATA_NODE node = p.Node();
        ASSERT_EQ(d.DisplayFrame(&node, nullptr), MP_OK);
        const Readback r = Read(ViewOf(d));
        ASSERT_TRUE(r.ok);
        size_t between = 0;
        for (size_t i = 0; i < r.rgba.size(); i += 4)
            if (r.rgba[i + 1] > 60 && r.rgba[i + 1] < 180) ++between;
        // Every edge (16 per row) has a pixel or two between.
        EXPECT_GE(between, 96u * 16u) << "blocky: sampled nearest";
    }
}

// Which way a picture goes: a software renderer converts on the CPU unless
// told otherwise; pictures of odd sizes (whose chroma planes do not line up
// with 2 x 2 pixels) always go through the shader.
TEST(GlOutput, TheRouteFollowsTheRendererAndThePicture) {
    CHostView host(MP_VIEW_RECT{0, 0, 64, 48});
    COpenGLDisplay d;
    ASSERT_EQ(d.InitDisplay(&host), MP_OK);
    CGLView* view = ViewOf(d);
    ASSERT_NE(view, nullptr);
    if (!view->HasConvertedRoute()) GTEST_SKIP() << "no converted route here";
    const Route automatic = view->IsSoftwareRenderer() ? Route::Converted : Route::Shader;
    struct Case {
        Route asked;
        uint32_t width, height;
        Route taken;
    };
    const Case cases[] = {
        {Route::Automatic, 64, 48, automatic},        {Route::Shader, 64, 48, Route::Shader},
        {Route::Converted, 64, 48, Route::Converted}, {Route::Converted, 63, 48, Route::Shader},
        {Route::Converted, 64, 47, Route::Shader},    {Route::Automatic, 64, 48, automatic},
    };
    for (const Case& c : cases) {
        RouteFor way(view, c.asked);
        Picture p = Gradient(c.width, c.height);
        DATA_NODE node = p.Node();
        ASSERT_EQ(d.DisplayFrame(&node, nullptr), MP_OK);
        EXPECT_EQ(view->LastRoute(), c.taken)
            << NameOf(c.asked) << " " << c.width << "x" << c.height;
    }
}

// Planes whose rows are not a multiple of 4 bytes (98 luma, 49 chroma) are
// read row by row, not sheared.
TEST(GlOutput, OddWidthsAreNotSheared) {
    Picture p = Gradient(98, 64, 90, 170);
    Bytes bgra(98 * 64 * 4);
    Yv12ToBgra(p.yv12.data(), 98, 64, bgra.data());
    for (Route route : kRoutes) {
        SCOPED_TRACE(NameOf(route));
        CHostView host(MP_VIEW_RECT{0, 0, 98, 64});
        COpenGLDisplay d;
        ASSERT_EQ(d.InitDisplay(&host), MP_OK);
        RouteFor way(ViewOf(d), route);
        if (!way.Ok()) continue;
        DATA_NODE node = p.Node();
        ASSERT_EQ(d.DisplayFrame(&node, nullptr), MP_OK);
        const Readback r = Read(ViewOf(d));
        ASSERT_TRUE(r.ok);
        EXPECT_LE(WorstAgainstBgra(r, bgra), 2) << "the display and the BMP conversion agree";
    }
}

TEST(GlOutput, HiddenHostsAndViewsAreNotDrawn) {
    Picture p = Gradient(64, 64);
    DATA_NODE node = p.Node();
    CHostView host(MP_VIEW_RECT{0, 0, 64, 64});
    COpenGLDisplay d;
    ASSERT_EQ(d.InitDisplay(&host), MP_OK);
    CGLView* view = ViewOf(d);
    ASSERT_NE(view, nullptr);
    const uint32_t start = view->FrameCount();
    struct Step {
        const char* name;
        bool hostHidden;
        void* refresh;  // what RefreshView gets before the picture
        bool drawn;
    };
    const Step steps[] = {
        {"shown", false, &host, true},
        {"host hidden", true, &host, false},
        {"host shown again", false, &host, true},
        {"refreshed with no view", false, nullptr, false},
        {"refreshed with the host", false, &host, true},
    };
    uint32_t draws = start;
    for (const Step& s : steps) {
        host.SetHidden(s.hostHidden);
        ASSERT_EQ(d.RefreshView(s.refresh), MP_OK);
        ASSERT_EQ(d.DisplayFrame(&node, nullptr), MP_OK);
        if (s.drawn) ++draws;
        EXPECT_EQ(view->FrameCount(), draws) << s.name;
    }
}

// A host that composes its pictures gets each one, at the surface's size,
// as the view shows it (B, G, R, A, top row first), on either way; the
// sink may keep the bytes; without a sink nothing is handed over; the
// release's grey is handed over too.
TEST(GlOutput, AComposingHostGetsEveryPictureAsTheViewShowsIt) {
    const Picture pictures[] = {Gradient(64, 48, 90, 160), Gradient(64, 48, 200, 40)};
    for (Route route : kRoutes) {
        SCOPED_TRACE(NameOf(route));
        CHostView host(MP_VIEW_RECT{0, 0, 96, 72});  // scaled: rows and filtering both show
        std::vector<MP_HOST_PICTURE> got;
        host.SetPictureSink([&](MP_HOST_PICTURE& p) {
            MP_HOST_PICTURE kept;
            kept.width = p.width;
            kept.height = p.height;
            kept.bgra.swap(p.bgra);
            got.push_back(std::move(kept));
        });
        auto d = std::make_unique<COpenGLDisplay>();
        ASSERT_EQ(d->InitDisplay(&host), MP_OK);
        CGLView* view = ViewOf(*d);
        RouteFor way(view, route);
        if (!way.Ok()) continue;
        for (size_t i = 0; i < 2; ++i) {
            Picture p = pictures[i];
            DATA_NODE node = p.Node();
            ASSERT_EQ(d->DisplayFrame(&node, nullptr), MP_OK);
            ASSERT_EQ(got.size(), i + 1);
            const Readback r = Read(view);
            ASSERT_TRUE(r.ok);
            ASSERT_EQ(got[i].width, 96);
            ASSERT_EQ(got[i].height, 72);
            ASSERT_EQ(got[i].bgra.size(), r.rgba.size());
            EXPECT_EQ(WorstAgainstBgra(r, got[i].bgra), 0) << "picture " << i;
        }
        EXPECT_NE(got[0].bgra, got[1].bgra);
        host.SetPictureSink({});
        Picture p = pictures[0];
        DATA_NODE node = p.Node();
        ASSERT_EQ(d->DisplayFrame(&node, nullptr), MP_OK);
        EXPECT_EQ(got.size(), 2u) << "no sink, nothing handed over";
        host.SetPictureSink([&](MP_HOST_PICTURE& picture) { got.push_back(picture); });
        d.reset();
        ASSERT_EQ(got.size(), 3u) << "the release's grey";
        EXPECT_GE(got[2].bgra[0], 129);
        EXPECT_LE(got[2].bgra[0], 132);
    }
}

// Where the view would only copy the CPU's conversion onto its surface (the
// converted route, a view no larger than the picture), the host's sink gets
// those pixels without the picture being drawn: the very bytes the view
// shows when it draws the picture without a sink. A larger view's pictures
// are scaled by the blit: drawn and read back.
TEST(GlOutput, AComposingHostGetsTheConversionUndrawnWhereTheViewIsNoLarger) {
    Picture p = Shaded();
    struct Case {
        const char* name;
        int32_t width, height;
        bool drawn;
    };
    const Case cases[] = {
        {"1:1", 176, 144, false},
        {"smaller", 140, 110, false},
        {"wider and fewer pixels", 200, 100, false},
        {"larger", 200, 160, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CHostView host(MP_VIEW_RECT{0, 0, c.width, c.height});
        std::vector<MP_HOST_PICTURE> got;
        host.SetPictureSink([&](MP_HOST_PICTURE& picture) { got.push_back(picture); });
        COpenGLDisplay d;
        ASSERT_EQ(d.InitDisplay(&host), MP_OK);
        CGLView* view = ViewOf(d);
        RouteFor way(view, Route::Converted);
        if (!way.Ok()) GTEST_SKIP() << "no converted route here";
        DATA_NODE node = p.Node();
        ASSERT_EQ(d.DisplayFrame(&node, nullptr), MP_OK);
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].width, c.width);
        ASSERT_EQ(got[0].height, c.height);
        EXPECT_EQ(view->LastRoute(), Route::Converted);
        EXPECT_EQ(Read(view).ok, c.drawn) << "read back only where drawn";
        host.SetPictureSink({});
        ASSERT_EQ(d.DisplayFrame(&node, nullptr), MP_OK);
        const Readback shown = Read(view);
        ASSERT_TRUE(shown.ok);
        ASSERT_EQ(shown.rgba.size(), got[0].bgra.size());
        EXPECT_EQ(WorstAgainstBgra(shown, got[0].bgra), 0);
        bool opaque = true;
        for (size_t i = 3; i < got[0].bgra.size(); i += 4) opaque = opaque && got[0].bgra[i] == 255;
        EXPECT_TRUE(opaque);
    }
}

// Pixels prepared as a picture enters the queue (on the decoding thread)
// are what the host gets when that picture is shown, and only while they
// still fit: a view resized in between, or a node holding pixels of
// another picture's size, gets the picture converted anew; a hidden view
// prepares nothing. The prepared picture differs from the one in the node,
// so the bytes tell which was handed over.
TEST(GlOutput, PreparedPixelsAreHandedOverOnlyWhileTheyFit) {
    const Picture prepared = Gradient(176, 144, 200, 40);
    const Picture shown = Shaded();
    struct Case {
        const char* name;
        MP_VIEW_RECT atPrepare;
        MP_VIEW_RECT atDisplay;
        bool hiddenAtPrepare;
        bool fromOtherSize;  // prepared from a picture of another size
        bool preparedHandedOver;
    };
    const Case cases[] = {
        {"same size", {0, 0, 140, 110}, {0, 0, 140, 110}, false, false, true},
        {"1:1", {0, 0, 176, 144}, {0, 0, 176, 144}, false, false, true},
        {"resized in between", {0, 0, 140, 110}, {0, 0, 120, 90}, false, false, false},
        {"another picture size", {0, 0, 140, 110}, {0, 0, 140, 110}, false, true, false},
        {"hidden at prepare", {0, 0, 140, 110}, {0, 0, 140, 110}, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CHostView host(c.atPrepare);
        std::vector<MP_HOST_PICTURE> got;
        host.SetPictureSink([&](MP_HOST_PICTURE& picture) { got.push_back(picture); });
        COpenGLDisplay d;
        ASSERT_EQ(d.InitDisplay(&host), MP_OK);
        CGLView* view = ViewOf(d);
        RouteFor way(view, Route::Converted);
        if (!way.Ok()) GTEST_SKIP() << "no converted route here";
        const Picture other = Gradient(352, 288, 200, 40);
        const Picture& from = c.fromOtherSize ? other : prepared;
        DATA_NODE node{};
        host.SetHidden(c.hiddenAtPrepare);
        d.PrepareFrame(&node, from.yv12.data(), from.width, from.height);
        host.SetHidden(false);
        if (c.hiddenAtPrepare) {
            EXPECT_EQ(node.pBuf2, nullptr) << "nothing prepared";
        }
        // The node then carries the picture shown.
        Picture keep = shown;
        DATA_NODE n = keep.Node();
        n.pBuf2 = node.pBuf2;
        n.nBuf2Cap = node.nBuf2Cap;
        node = n;
        host.SetFrame(c.atDisplay);
        ASSERT_EQ(d.DisplayFrame(&node, nullptr), MP_OK);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].width, c.atDisplay.width);
        EXPECT_EQ(got[0].height, c.atDisplay.height);
        // The two conversions the host could have got, undrawn as above.
        auto conversion = [&](const Picture& of) {
            got.clear();
            Picture p = of;
            DATA_NODE n = p.Node();
            EXPECT_EQ(d.DisplayFrame(&n, nullptr), MP_OK);
            return got.empty() ? Bytes{} : got[0].bgra;
        };
        const Bytes handed = got[0].bgra;
        const Bytes ofShown = conversion(shown);
        if (c.preparedHandedOver) {
            EXPECT_EQ(handed, conversion(prepared)) << "the prepared pixels";
            EXPECT_NE(handed, ofShown);
        } else {
            EXPECT_EQ(handed, ofShown) << "the picture converted anew";
        }
        XZ_Aligned_Free(node.pBuf2);
    }
}

TEST(GlOutput, NoHostMakesNothing) {
    COpenGLDisplay d;
    EXPECT_EQ(d.InitDisplay(nullptr), MP_OK);
    EXPECT_EQ(d.Sub(), nullptr);
    Picture p = Gradient(64, 64);
    DATA_NODE node = p.Node();
    EXPECT_EQ(d.DisplayFrame(&node, nullptr), MP_OK);
    EXPECT_EQ(d.GetVideoEffect(0, nullptr), MP_E_SUPPORT);
    EXPECT_EQ(d.SetVideoEffect(0, nullptr), MP_E_SUPPORT);
}

// Four views at first; a fifth display at once takes a new one; views given
// back are taken again before new ones are made.
TEST(GlOutput, ThePoolGrowsOnlyWhenNoViewIsFree) {
    CHostView host(MP_VIEW_RECT{0, 0, 64, 64});
    ASSERT_TRUE(ViewManager().Init());
    const uint32_t inUse = ViewManager().InUse();
    ASSERT_EQ(inUse, 0u) << "every display of the other tests has gone";
    EXPECT_GE(ViewManager().Filled(), 4u);
    const uint32_t filled = ViewManager().Filled();
    std::vector<std::unique_ptr<COpenGLDisplay>> displays;
    for (uint32_t i = 0; i < filled + 1; ++i) {
        displays.push_back(std::make_unique<COpenGLDisplay>());
        ASSERT_EQ(displays.back()->InitDisplay(&host), MP_OK);
        ASSERT_NE(ViewOf(*displays.back()), nullptr);
    }
    EXPECT_EQ(ViewManager().Filled(), filled + 1);
    EXPECT_EQ(ViewManager().InUse(), filled + 1);
    EXPECT_EQ(host.Subviews().size(), filled + 1);
    CGLView* returned = ViewOf(*displays[1]);
    displays[1].reset();
    EXPECT_EQ(ViewManager().InUse(), filled);
    auto again = std::make_unique<COpenGLDisplay>();
    ASSERT_EQ(again->InitDisplay(&host), MP_OK);
    EXPECT_EQ(ViewOf(*again), returned);
    EXPECT_EQ(ViewManager().Filled(), filled + 1) << "no view was made";
    displays.clear();
    again.reset();
    EXPECT_EQ(ViewManager().InUse(), 0u);
    EXPECT_TRUE(host.Subviews().empty());
}

// A new host size (a rotation) makes the drawing surface again, at the next
// picture and at the new size.
TEST(GlOutput, ALayoutChangeRemakesTheSurfaceAtTheNextPicture) {
    Picture p = Gradient(352, 288);
    DATA_NODE node = p.Node();
    CHostView host(MP_VIEW_RECT{0, 0, 352, 288});
    int hookRuns = 0;
    host.SetLayoutHook([&](CHostView&) { ++hookRuns; });
    COpenGLDisplay d;
    ASSERT_EQ(d.InitDisplay(&host), MP_OK);
    CGLView* view = ViewOf(d);
    ASSERT_EQ(d.DisplayFrame(&node, nullptr), MP_OK);
    EXPECT_EQ(view->FramebufferWidth(), 352);
    host.SetFrame(MP_VIEW_RECT{0, 0, 288, 352});
    EXPECT_EQ(hookRuns, 1);
    EXPECT_EQ(view->Frame().width, 288);
    EXPECT_EQ(view->Frame().height, 352);
    EXPECT_EQ(view->FramebufferWidth(), 352) << "nothing changes before the next picture";
    ASSERT_EQ(d.DisplayFrame(&node, nullptr), MP_OK);
    EXPECT_EQ(view->FramebufferWidth(), 288);
    EXPECT_EQ(view->FramebufferHeight(), 352);
    const Readback r = Read(view);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.width, 288);
    EXPECT_EQ(r.height, 352);
}

// Releasing a display leaves mid grey in its view (Y, U, V all 128) before
// the view leaves the host.
TEST(GlOutput, ReleaseLeavesMidGrey) {
    Picture p = Gradient(64, 64, 30, 220);
    DATA_NODE node = p.Node();
    for (Route route : kRoutes) {
        SCOPED_TRACE(NameOf(route));
        CHostView host(MP_VIEW_RECT{0, 0, 64, 64});
        auto d = std::make_unique<COpenGLDisplay>();
        ASSERT_EQ(d->InitDisplay(&host), MP_OK);
        CGLView* view = ViewOf(*d);
        RouteFor way(view, route);
        if (!way.Ok()) continue;
        ASSERT_EQ(d->DisplayFrame(&node, nullptr), MP_OK);
        d.reset();
        EXPECT_TRUE(host.Subviews().empty());
        EXPECT_EQ(view->Superview(), nullptr);
        EXPECT_EQ(view->LastRoute(), route) << "the grey went the same way";
        const Readback r = Read(view);
        ASSERT_TRUE(r.ok);
        // 1.1643 x (128 / 255 - 0.0625) x 255 is 130.5, plus a chroma term below 1.
        for (size_t i = 0; i < r.rgba.size(); i += 4) {
            for (int c = 0; c < 3; ++c) {
                ASSERT_GE(r.rgba[i + c], 129) << i;
                ASSERT_LE(r.rgba[i + c], 132) << i;
            }
        }
    }
}

// One view serves one display timer after another: its context is current
// only while it draws.
TEST(GlOutput, AViewMovesBetweenDrawingThreads) {
    Picture p = Gradient(128, 96, 100, 160);
    Bytes bgra(128 * 96 * 4);
    Yv12ToBgra(p.yv12.data(), 128, 96, bgra.data());
    CHostView host(MP_VIEW_RECT{0, 0, 128, 96});
    CGLView* first = nullptr;
    for (int round = 0; round < 3; ++round) {
        COpenGLDisplay d;
        ASSERT_EQ(d.InitDisplay(&host), MP_OK);
        if (first == nullptr) first = ViewOf(d);
        std::thread timer([&] {
            DATA_NODE node = p.Node();
            for (int i = 0; i < 3; ++i) (void)d.DisplayFrame(&node, nullptr);
        });
        timer.join();
        const Readback r = Read(ViewOf(d));
        ASSERT_TRUE(r.ok) << round;
        EXPECT_LE(WorstAgainstBgra(r, bgra), 2) << round;
    }
    EXPECT_NE(first, nullptr);
}

// Layout on one thread while another draws: the surface is remade only by
// the drawing thread, under the view's lock.
TEST(GlOutput, LayoutWhileDrawing) {
    Picture p = Gradient(64, 48);
    CHostView host(MP_VIEW_RECT{0, 0, 64, 48});
    COpenGLDisplay d;
    ASSERT_EQ(d.InitDisplay(&host), MP_OK);
    std::atomic<bool> stop{false};
    std::atomic<int> drawn{0};
    std::thread timer([&] {
        DATA_NODE node = p.Node();
        while (!stop) {
            (void)d.DisplayFrame(&node, nullptr);
            ++drawn;
        }
    });
    for (int i = 0; i < 200; ++i) {
        host.SetFrame(MP_VIEW_RECT{0, 0, 64 + (i % 7) * 8, 48 + (i % 5) * 8});
        if (i % 50 == 0) {
            while (drawn.load() < i / 50 + 1) std::this_thread::yield();
        }
    }
    host.SetFrame(MP_VIEW_RECT{0, 0, 96, 72});
    const int before = drawn.load();
    while (drawn.load() < before + 2) std::this_thread::yield();
    stop = true;
    timer.join();
    CGLView* view = ViewOf(d);
    EXPECT_EQ(view->FramebufferWidth(), 96);
    EXPECT_EQ(view->FramebufferHeight(), 72);
}

}  // namespace
