// The application object and its delegate, the device (idiom and
// orientation), screen metrics, modal alerts, the keyboard and its
// notifications, the shared edit menu and the status bar.
#pragma once

#include <functional>
#include <vector>

#include <orvo/ui/ViewController.h>

namespace orvo::ui {

enum class Idiom { Phone, Tablet };

class Device {
public:
    static Device& current();
    // Older systems cannot be asked for their idiom.
    bool answersIdiomQuery() const { return answers_; }
    Idiom idiom() const { return idiom_; }
    void configure(Idiom idiom, bool answersIdiomQuery);
    Size screenSize() const;

private:
    Idiom idiom_ = Idiom::Phone;
    bool answers_ = true;
};
// True only on a device that answers the idiom query with the tablet idiom.
bool isTabletIdiom();

class Application;
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching(Application&) {}
    virtual void applicationWillTerminate(Application&) {}
    virtual void applicationDidEnterBackground(Application&) {}
    virtual void applicationWillEnterForeground(Application&) {}
};

class AlertView;
class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void alertViewClickedButtonAtIndex(AlertView&, int /*index*/) {}
};

// A modal alert. Button 0 is the cancel button when there is one, then the
// others in order. The application keeps a shown alert until it is dismissed.
class AlertView : public View {
    ORVO_OBJECT(AlertView, View)
public:
    AlertView(const String& title, const String& message, const Id& delegate,
              const String& cancelTitle, std::vector<String> otherTitles = {});
    const String& title() const { return title_; }
    const String& message() const { return message_; }
    const std::vector<String>& buttonTitles() const { return buttons_; }
    Ref<AlertViewDelegate> delegate() const { return delegate_.lock(); }
    // Main thread only (std::logic_error elsewhere).
    void show();
    bool isShown() const { return shown_; }
    // The delegate hears the button; the alert goes away.
    void dismissWithClickedButtonIndex(int index, bool animated);

private:
    String title_, message_;
    WeakRef<AlertViewDelegate> delegate_;
    Id delegateObject_;
    std::vector<String> buttons_;
    bool shown_ = false;
};

namespace keyboard {
inline const char* const WillShowNotification = "KeyboardWillShowNotification";
inline const char* const DidShowNotification = "KeyboardDidShowNotification";
inline const char* const WillHideNotification = "KeyboardWillHideNotification";
inline const char* const DidHideNotification = "KeyboardDidHideNotification";
// User-info key of the keyboard's bounds (a Rect).
inline const char* const BoundsKey = "KeyboardBounds";
bool isShown();
Rect bounds();
// Whether typing goes through the on-screen keyboard (true at first, as on
// the devices and on the headless driver). A window with a hardware
// keyboard turns it off: no keyboard then shows, covers the screen or is
// announced, so no form makes room for one.
bool isOnScreen();
void setOnScreen(bool onScreen);
}  // namespace keyboard

// The shared cut/copy/paste menu.
class EditMenu {
public:
    static EditMenu& shared();
    bool isMenuVisible() const { return visible_; }
    void setMenuVisible(bool visible, bool animated = false);
    // What the user's long press does: shows the menu and asks the
    // responder chain from the view for each edit action; the actions that
    // were answered yes.
    std::vector<std::string> userShow(View& view);

private:
    bool visible_ = false;
};

// Rendering of windows by a display (the headless platform has none).
class DisplaySink {
public:
    virtual ~DisplaySink() = default;
    virtual void windowDisplayed(Window& window) = 0;
};

class Application : public Responder {
    ORVO_OBJECT(Application, Responder)
public:
    static Application& shared();
    static Ref<Application> sharedRef();

    // The delegate object (kept alive by the application).
    void setDelegate(const Id& delegate);
    Id delegateObject() const { return delegate_; }
    ApplicationDelegate* delegate() const;

    Window* keyWindow() const;
    const std::vector<Window*>& windows() const { return windows_; }
    const std::vector<Ref<AlertView>>& visibleAlerts() const { return alerts_; }

    bool isNetworkActivityIndicatorVisible() const { return networkIndicator_; }
    void setNetworkActivityIndicatorVisible(bool on) { networkIndicator_ = on; }
    Orientation statusBarOrientation() const { return orientation_; }
    bool isStatusBarHidden() const { return statusBarHidden_; }
    void setStatusBarHidden(bool hidden) { statusBarHidden_ = hidden; }
    // The screen less the status bar, in the interface orientation.
    Rect applicationFrame() const;
    Responder* firstResponder() const { return firstResponder_; }

    // Platform events.
    void finishLaunching();
    void terminate();
    void enterBackground();
    void enterForeground();
    // The device turned; controllers that allow it rotate the interface.
    void deviceOrientationChanged(Orientation o);
    void memoryWarning();

    void setDisplaySink(DisplaySink* sink) { sink_ = sink; }
    // Lays out and draws every shown window (after each piece of main-loop work).
    void displayPass();
    // Forgets windows, alerts, the first responder and the delegate.
    void reset();

private:
    friend class Window;
    friend class Responder;
    friend class AlertView;
    friend class TextField;
    friend bool keyboard::isShown();
    friend void keyboard::setOnScreen(bool);
    friend bool keyboard::isOnScreen();
    void setFirstResponder(Responder* r);
    void keyboardFor(Responder* newResponder);
    Id delegate_;
    std::vector<Window*> windows_;
    Window* key_ = nullptr;
    std::vector<Ref<AlertView>> alerts_;
    bool networkIndicator_ = false;
    bool statusBarHidden_ = false;
    Orientation orientation_ = Orientation::Portrait;
    Responder* firstResponder_ = nullptr;
    bool keyboardShown_ = false;
    bool keyboardOnScreen_ = true;
    bool switching_ = false;
    DisplaySink* sink_ = nullptr;
};

// The process entry: loads the main interface file with the application as
// its owner (its "delegate" outlet names the delegate), tells the delegate
// the launch finished and runs the main loop until terminate().
int applicationMain(int argc, char** argv, const String& mainInterfaceFile);

}  // namespace orvo::ui
