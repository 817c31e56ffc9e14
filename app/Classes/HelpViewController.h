// The help screen: the bundle's help page in a web view, with a spinner
// while it loads.
#pragma once

#include "AppTypes.h"
#include <orvo/ui/Controls.h>
#include <orvo/ui/ViewController.h>

namespace orvo::app {

class HelpViewController : public ui::ViewController, public ui::WebViewDelegate {
    ORVO_OBJECT(HelpViewController, ui::ViewController)
public:
    // The interface file "HelpView" (phone) or "HelpView-iPad" (tablet).
    explicit HelpViewController(const String& nibName) : ui::ViewController(nibName) {}

    void viewDidLoad() override;
    void webViewDidStartLoad(ui::WebView& webView) override;
    void webViewDidFinishLoad(ui::WebView& webView) override;

    Ref<ui::WebView> m_webView;
    Ref<ui::ActivityIndicatorView> m_activityView;
};

}  // namespace orvo::app
