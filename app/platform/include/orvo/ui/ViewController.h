// View controllers with the toolkit's life cycle, the navigation controller,
// navigation items and bar button items.
//
// Order of the calls:
//  - the view loads once, on the first access of view(): loadView, then
//    viewDidLoad;
//  - a controller that comes on screen gets viewWillAppear, then (after the
//    transition) viewDidAppear; one that leaves gets viewWillDisappear and
//    viewDidDisappear;
//  - a push: the new controller's view loads (first time only), then the
//    covered controller's viewWillDisappear, the new one's viewWillAppear,
//    the covered one's viewDidDisappear and the new one's viewDidAppear;
//  - a pop: the popped one's viewWillDisappear, the uncovered one's
//    viewWillAppear, viewDidDisappear, viewDidAppear;
//  - the stack already holds its new state during every one of these calls;
//    a popped controller loses its navigation controller once its
//    disappearance has ended.
// Controllers only appear while their view is in a visible window.
#pragma once

#include <vector>

#include <orvo/ui/Controls.h>

namespace orvo::ui {

class NavigationController;

class BarButtonItem : public base::Object {
    ORVO_OBJECT(BarButtonItem, base::Object)
public:
    enum class Style { Plain, Bordered, Done };
    BarButtonItem() = default;
    BarButtonItem(const String& title, Style style, const Id& target, std::string action)
        : title_(title), style_(style), target_(target), action_(std::move(action)) {}
    BarButtonItem(Ref<Image> image, Style style, const Id& target, std::string action)
        : image_(std::move(image)), style_(style), target_(target), action_(std::move(action)) {}
    String title() const { return title_; }
    void setTitle(const String& t) { title_ = t; }
    Ref<Image> image() const { return image_; }
    Style style() const { return style_; }
    const std::string& action() const { return action_; }
    Id target() const { return target_.lock(); }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool on) { enabled_ = on; }
    // A tap sends the action to the target with the item as argument.
    void userTap();

private:
    String title_;
    Ref<Image> image_;
    Style style_ = Style::Plain;
    WeakRef<Object> target_;
    std::string action_;
    bool enabled_ = true;
};

class NavigationItem : public base::Object {
    ORVO_OBJECT(NavigationItem, base::Object)
public:
    String title;
    Ref<BarButtonItem> leftBarButtonItem;
    Ref<BarButtonItem> rightBarButtonItem;
    // The item the next controller's back button shows; null: the title.
    Ref<BarButtonItem> backBarButtonItem;
    bool hidesBackButton = false;
    void setHidesBackButton(bool hide, bool /*animated*/ = false) { hidesBackButton = hide; }
};

class NavigationBar : public View {
    ORVO_OBJECT(NavigationBar, View)
public:
    enum class Style { Default = 0, Black = 1, BlackTranslucent = 2 };
    using View::View;
    Style barStyle() const { return style_; }
    // A change between a translucent and an opaque bar lays out its
    // controller's content again: under the bar, or below it.
    void setBarStyle(Style s);

private:
    Style style_ = Style::Default;
};

class ViewController : public Responder {
    ORVO_OBJECT(ViewController, Responder)
public:
    ViewController() = default;
    // A controller whose view comes from that interface file (no bundle).
    explicit ViewController(const String& nibName) : nibName_(nibName) {}
    ~ViewController() override;

    const String& nibName() const { return nibName_; }
    void setNibName(const String& n) { nibName_ = n; }
    // Loads the view on the first access.
    Ref<View> view();
    bool isViewLoaded() const { return view_ != nullptr; }
    void setView(Ref<View> view);

    // Builds the view: from the interface file with this controller as
    // owner (its "view" outlet must be set), else an empty view.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewDidUnload() {}
    virtual void viewWillAppear(bool /*animated*/) {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewWillDisappear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}
    virtual bool shouldAutorotateToInterfaceOrientation(Orientation o) {
        return o == Orientation::Portrait;
    }
    virtual void willRotateToInterfaceOrientation(Orientation, double /*duration*/) {}
    virtual void willAnimateRotationToInterfaceOrientation(Orientation, double /*duration*/) {}
    virtual void didRotateFromInterfaceOrientation(Orientation /*from*/) {}
    Orientation interfaceOrientation() const;
    // Releases the view when it is not on screen (viewDidUnload follows).
    virtual void didReceiveMemoryWarning();

    String title() const { return title_; }
    void setTitle(const String& t);
    const Ref<NavigationItem>& navigationItem();
    // Null when the controller is on no navigation stack.
    Ref<NavigationController> navigationController() const { return nav_.lock(); }
    bool isOnScreen() const { return state_ == State::Appeared || state_ == State::Appearing; }

    Responder* nextResponder() const override;

    // The appearance steps, as the platform drives them.
    void beginAppearance(bool appearing, bool animated);
    void endAppearance();
    // One step of a rotation: 0 will rotate, 1 will animate, 2 did rotate.
    virtual void rotationStep(int step, Orientation to, Orientation from, double duration);
    // The controller asked about rotation (a navigation controller asks its top one).
    virtual ViewController* rotationAuthority() { return this; }

protected:
    // Appearance of contained controllers (navigation controller).
    virtual void forwardAppearance(bool /*begin*/, bool /*appearing*/, bool /*animated*/) {}

private:
    friend class NavigationController;
    enum class State { Disappeared, Appearing, Appeared, Disappearing };
    String nibName_;
    Ref<View> view_;
    bool loading_ = false;
    String title_;
    Ref<NavigationItem> navigationItem_;
    WeakRef<NavigationController> nav_;
    State state_ = State::Disappeared;
    bool animated_ = false;
};

class NavigationController : public ViewController {
    ORVO_OBJECT(NavigationController, ViewController)
public:
    NavigationController() = default;
    explicit NavigationController(Ref<ViewController> root);

    // Pushing a controller that is on the stack already throws.
    void pushViewController(const Ref<ViewController>& controller, bool animated);
    // The popped controller, or null on a stack of one.
    Ref<ViewController> popViewControllerAnimated(bool animated);
    Ref<ViewController> topViewController() const;
    std::vector<Ref<ViewController>> viewControllers() const { return stack_; }

    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool hidden, bool animated = false);
    const Ref<NavigationBar>& navigationBar();
    // What the back button shows on the top controller; absent when it has none.
    String backButtonTitle() const;

    void loadView() override;
    ViewController* rotationAuthority() override;
    void rotationStep(int step, Orientation to, Orientation from, double duration) override;
    void didReceiveMemoryWarning() override;

protected:
    void forwardAppearance(bool begin, bool appearing, bool animated) override;

private:
    friend class NavigationBar;
    void install(const Ref<ViewController>& c);
    void transition(const Ref<ViewController>& from, const Ref<ViewController>& to, bool animated,
                    bool popping);
    Rect contentFrame() const;
    std::vector<Ref<ViewController>> stack_;
    Ref<NavigationBar> bar_;
    bool barHidden_ = false;
};

}  // namespace orvo::ui
