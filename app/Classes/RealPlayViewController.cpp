#include "RealPlayViewController.h"

#include "orvo/base/Settings.h"
#include "orvo/ui/Application.h"

namespace orvo::app {

ORVO_DEFINE_CLASS(RealPlayViewController, ui::ViewController, [](base::ClassInfo& c) {
    c.outlet("realplayView0", &RealPlayViewController::realplayView0_);
    c.outlet("realplayView1", &RealPlayViewController::realplayView1_);
    c.outlet("realplayView2", &RealPlayViewController::realplayView2_);
    c.outlet("realplayView3", &RealPlayViewController::realplayView3_);
})

Ref<RealPlayView> RealPlayViewController::realplayView(int index) const {
    switch (index) {
        case 0:
            return realplayView0_;
        case 1:
            return realplayView1_;
        case 2:
            return realplayView2_;
        case 3:
            return realplayView3_;
        default:
            return nullptr;
    }
}

void RealPlayViewController::viewWillAppear(bool animated) {
    setTitle(base::localized("Live Preview"));
    ui::ViewController::viewWillAppear(animated);
    for (int i = 0; i < 4; ++i)
        if (auto w = realplayView(i)) w->StartRealPlay();
}

void RealPlayViewController::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    auto nav = navigationController();
    auto next = nav ? nav->topViewController() : nullptr;
    if (!next || next.get() == this) return;
    const auto& cls = next->className();
    if (cls == "MainMenuController" || cls == "MainMenuControlleriPad")
        for (int i = 0; i < 4; ++i)
            if (auto w = realplayView(i)) w->stopVoiceIntercom();
}

}  // namespace orvo::app
