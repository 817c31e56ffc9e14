// A headless driver for tests: launches the app platform with a Documents
// folder, an idiom and a virtual clock, finds views and uses them the way a
// person uses a phone. Every action runs the main loop's ready work and a
// layout pass afterwards. Actions on views that a person could not reach
// (hidden, not taking touches, disabled, under an alert) throw DriverError.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <orvo/base/Date.h>
#include <orvo/ui/Application.h>
#include <orvo/testing/VirtualClock.h>
#include <orvo/ui/TableView.h>

namespace orvo::testing {

using base::Id;
using base::Ref;
using base::String;

class DriverError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct LaunchOptions {
    std::string documents;  // "" : a fresh temporary folder
    std::string resources;  // "" : the app's resources of the build
    ui::Idiom idiom = ui::Idiom::Phone;
    bool answersIdiomQuery = true;
    // The virtual wall clock's start (local time).
    base::DateComponents start{2012, 9, 3, 10, 0, 0};
    bool animationsFinishOnAdvance = false;
};

class Driver {
public:
    explicit Driver(LaunchOptions options = {});
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    const std::string& documents() const { return documents_; }
    ui::Window& window();

    // The application delegate's launch (the delegate object stays alive).
    void launch(const Id& delegate);
    // The main interface file with the application as owner, then the launch.
    void launchWithMainInterface(const String& name);
    // Puts the controller's view into the window and shows it.
    void show(const Ref<ui::ViewController>& controller);

    // Finding views: an outlet of an object, a tag, a shown text.
    template <class T>
    Ref<T> outlet(const Id& owner, const std::string& name) {
        auto v = std::dynamic_pointer_cast<T>(owner->valueForKey(name));
        if (!v)
            throw DriverError("no outlet '" + name + "' of the asked class on " +
                              owner->className());
        return v;
    }
    Ref<ui::View> viewWithTag(int tag, const Ref<ui::View>& root = nullptr);
    // The visible label, button or text field showing exactly that text.
    Ref<ui::View> viewWithText(const String& text);

    // Touches. A tap lands where a finger would: at the view's centre or at
    // a point of it (its own coordinates), which must be the view's own (a
    // control's itself, any other view's or a view inside it).
    void tap(const Ref<ui::View>& view);
    void tap(const Ref<ui::View>& view, ui::Point at);
    void touchDown(const Ref<ui::Control>& control);
    void dragOut(const Ref<ui::Control>& control);
    void liftFinger(const Ref<ui::Control>& control, bool inside);
    // A finger pressed at a window point, moved in even steps to another and
    // lifted there, on whatever lies under the press (as the mouse does it
    // in the window).
    void drag(ui::Point from, ui::Point to, int steps = 8);
    // Raw touches on a plain view, in its coordinates.
    void touchesBegan(const Ref<ui::View>& view, const std::vector<ui::Point>& points);
    void touchesMoved(const Ref<ui::View>& view, const std::vector<ui::Point>& points);
    void touchesEnded(const Ref<ui::View>& view, const std::vector<ui::Point>& points,
                      int tapCount);

    // Text: typing asks the field's filter once per character.
    void type(const Ref<ui::TextField>& field, const String& text);
    void paste(const Ref<ui::TextField>& field, const String& text);
    void replaceSelection(const Ref<ui::TextField>& field, base::Range range, const String& text);
    void deleteBackward(const Ref<ui::TextField>& field);
    void pressReturn(const Ref<ui::TextField>& field);
    // The keyboard's own hide key.
    void hideKeyboard();
    std::vector<std::string> showEditMenu(const Ref<ui::View>& view);

    // Controls.
    void toggle(const Ref<ui::Switch>& s);
    void slide(const Ref<ui::Slider>& slider, float value);
    void selectSegment(const Ref<ui::SegmentedControl>& control, int index);
    void pickRow(const Ref<ui::PickerView>& picker, int row, int component);
    void pickDate(const Ref<ui::DatePicker>& picker, base::Date date);

    // Tables.
    void selectRow(const Ref<ui::TableView>& table, ui::IndexPath path);
    void tapAccessory(const Ref<ui::TableView>& table, ui::IndexPath path);
    // A swipe across the row, then a tap on the delete control it shows.
    void swipeDelete(const Ref<ui::TableView>& table, ui::IndexPath path);
    Ref<ui::TableViewCell> cell(const Ref<ui::TableView>& table, ui::IndexPath path);

    // Navigation of the window's navigation controller.
    Ref<ui::NavigationController> navigation();
    Ref<ui::ViewController> topController();
    void tapBack();
    void tapRightBarButton();
    void tapLeftBarButton();

    // Alerts.
    std::vector<Ref<ui::AlertView>> alerts() const;
    Ref<ui::AlertView> topAlert() const;
    void dismissAlert(int buttonIndex);

    // Time and the system.
    bool runUntil(const std::function<bool()>& condition, double virtualTimeout);
    // Waits on the real clock for work posted by threads outside the platform.
    bool waitFor(const std::function<bool()>& condition, double realSeconds);
    void advance(double seconds);
    void runPending();
    void rotate(ui::Orientation o);
    void memoryWarning();
    void enterBackground();
    void enterForeground();
    void terminate();

private:
    void requireReachable(const ui::View& view) const;
    void requireReachableAt(const ui::View& view, ui::Point at) const;
    std::string documents_;
    bool ownDocuments_ = false;
    std::unique_ptr<VirtualClock> clock_;
    Ref<ui::Window> window_;
};

}  // namespace orvo::testing
