/*
 * Loads a page from the bundle into a web view and shows a spinner in its place until the load
 * ends. The delegate is set before the load so that the start callback is not missed.
 */
#include "HelpViewController.h"

#include "Utils/FormSupport.h"
#include <orvo/base/Settings.h>

namespace orvo::app {

ORVO_DEFINE_CLASS(HelpViewController, ui::ViewController, [](base::ClassInfo& c) {
    c.outlet("m_webView", &HelpViewController::m_webView);
    c.outlet("m_activityView", &HelpViewController::m_activityView);
})

void HelpViewController::viewDidLoad() {
    setTitle(base::localized("Help"));
    m_webView->setBackgroundColor(form::greyColor(116));
    m_webView->setDelegate(self());
    const String path = base::Bundle::main().pathForResource("help", "htm");
    // Without the page in the bundle nothing loads, and the spinner is never started.
    if (!path.isNil()) m_webView->loadFileURL(ui::WebView::fileURLWithPath(path));
    ui::ViewController::viewDidLoad();
}

void HelpViewController::webViewDidStartLoad(ui::WebView&) {
    m_activityView->startAnimating();
    m_webView->setHidden(true);
}

void HelpViewController::webViewDidFinishLoad(ui::WebView&) {
    m_activityView->stopAnimating();
    m_webView->setHidden(false);
}

}  // namespace orvo::app
