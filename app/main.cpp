// The app's process entry: the main interface file "MainWindow" names the
// application delegate, its window and its navigation controller; the
// window opens where there is an X display, else the app runs headless.
#include <cstdlib>

#include "AppClasses.h"
#include "RecordPlayView.h"
#include <dbstore/StoreLog.h>
#include <orvo/base/Log.h>
#include <orvo/base/Object.h>
#include <orvo/base/Settings.h>
#include <orvo/ui/PlayerView.h>
#include <orvo/ui/SdlBackend.h>

namespace {

// The store's lines at their levels: its expected failures (schema probes)
// are no errors.
void storeLine(int level, const char* line) {
    using orvo::base::LogLevel;
    orvo::base::systemLog(level == 0   ? LogLevel::Debug
                          : level == 2 ? LogLevel::Warning
                                       : LogLevel::Info,
                          orvo::base::String::fromUTF8(line));
}

}  // namespace

int main(int argc, char** argv) {
    // The app's log: everything at its level in orvo.log of the Documents
    // folder; the terminal gets warnings and errors only.
    orvo::base::startProcessLog(orvo::base::paths::documents() + "/orvo.log");
    SetStoreLogSink(&storeLine);
    // Mesa's software renderer starts a rasteriser thread per core by
    // default; the app's pictures are small (four live windows, each drawn
    // by its player's own thread), so two serve where the user set none.
    ::setenv("LP_NUM_THREADS", "2", 0);
    orvo::app::registerAppClasses();
    // Playback draws into a player view of the platform.
    orvo::app::RecordPlayView::setVideoViewMaker([](orvo::ui::Rect frame) {
        auto view = orvo::base::make<orvo::ui::PlayerView>(frame);
        return std::pair<orvo::base::Ref<orvo::ui::View>, void*>(view, view->hostView());
    });
    int result = 0;
    {
        orvo::base::AutoreleasePool pool;
        result = orvo::ui::windowedApplicationMain(argc, argv, "MainWindow");
    }
    return result;
}
