/*
 * Drives controllers that each make their view on first use and hear of its appearance in two
 * halves, a begin and an end. The state kept between the halves decides which hooks run, so a
 * repeated or stray half does nothing. A navigation controller keeps a stack of such controllers,
 * shows the view of the last one under a bar, and passes appearance and rotation down to it. A
 * push or pop changes the stack first and then moves views and appearance together, or only the
 * views when it is not on screen itself.
 */
#include <orvo/ui/ViewController.h>

#include <algorithm>

#include <orvo/base/RunLoop.h>
#include <orvo/ui/Application.h>
#include <orvo/ui/Nib.h>

namespace orvo::ui {

ORVO_DEFINE_CLASS(BarButtonItem, base::Object,
                  [](base::ClassInfo& c) { c.factory<BarButtonItem>(); })
ORVO_DEFINE_CLASS(NavigationItem, base::Object, [](base::ClassInfo&) {})
ORVO_DEFINE_CLASS(NavigationBar, View, [](base::ClassInfo& c) { c.factory<NavigationBar>(); })
ORVO_DEFINE_CLASS(ViewController, Responder, [](base::ClassInfo& c) {
    c.factory<ViewController>();
    c.outlet(
        "view",
        [](base::Object& self, const Id& v) {
            // The cast gives null both for nil and for an object of another class. Only the latter
            // is refused; nil goes through and clears the view.
            auto view = std::dynamic_pointer_cast<View>(v);
            if (v && !view) return false;
            static_cast<ViewController&>(self).setView(view);
            return true;
        },
        [](const base::Object& self) -> Id {
            // Reads the field and not view(), so that looking at the outlet never loads anything.
            return static_cast<const ViewController&>(self).view_;
        });
})
ORVO_DEFINE_CLASS(NavigationController, ViewController,
                  [](base::ClassInfo& c) { c.factory<NavigationController>(); })

void BarButtonItem::userTap() {
    if (!enabled_) return;
    // The action may drop the last other reference to this item, so it is held until the call
    // returns. The target is held weakly: once it is gone, a tap does nothing.
    auto keep = self();
    if (auto t = target_.lock()) t->perform(action_, keep);
}

// ---- view controller ----

ViewController::~ViewController() {
    // The view may outlive its controller and points back with a bare pointer. It is cleared only
    // if it still names this controller, since another may have taken the view over.
    if (view_ && view_->controller_ == this) view_->controller_ = nullptr;
}

// Loads on the first call, and again on the next call after the view was dropped. viewDidLoad runs
// with the view set and loading_ cleared, so it may call view() itself.
Ref<View> ViewController::view() {
    if (!view_) {
        // A loadView that asks for view() would otherwise call itself without end.
        if (loading_) throw std::logic_error("view accessed while it loads");
        loading_ = true;
        try {
            loadView();
        } catch (...) {
            // Cleared on failure too, so that a later call can try again instead of reporting a
            // load in progress.
            loading_ = false;
            throw;
        }
        loading_ = false;
        if (!view_) throw std::logic_error(className() + ": loadView made no view");
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(Ref<View> view) {
    // The old view is released before the new one is claimed, so setting the same view again still
    // leaves it pointing here.
    if (view_ && view_->controller_ == this) view_->controller_ = nullptr;
    view_ = std::move(view);
    if (view_) view_->controller_ = this;
}

void ViewController::loadView() {
    if (!nibName_.isNil() && !nibName_.isEmpty()) {
        // This controller is the owner of the interface file, and its view must be set by the time
        // the load returns.
        nib::load(nibName_, self());
        if (!view_)
            throw NibError("interface file " + nibName_.utf8() +
                           " does not set the view of its owner");
        return;
    }
    setView(base::make<View>(Application::shared().applicationFrame()));
}

Orientation ViewController::interfaceOrientation() const {
    return Application::shared().statusBarOrientation();
}

void ViewController::didReceiveMemoryWarning() {
    // A view is dropped only when it is loaded, sits in no window and its controller is not on
    // screen. viewDidUnload runs after the view is gone, so calling view() there would load a new
    // one.
    if (view_ && !view_->window() && !isOnScreen()) {
        setView(nullptr);
        viewDidUnload();
    }
}

void ViewController::setTitle(const String& t) {
    title_ = t;
    navigationItem()->title = t;
}

const Ref<NavigationItem>& ViewController::navigationItem() {
    if (!navigationItem_) {
        navigationItem_ = base::make<NavigationItem>();
        navigationItem_->title = title_;
    }
    return navigationItem_;
}

Responder* ViewController::nextResponder() const {
    // Goes by the field: a controller without a loaded view ends the chain here and loads nothing.
    return view_ ? view_->superview() : nullptr;
}

// The state changes before the hook runs, so a hook that begins the same direction again returns
// at once. Turning back midway is allowed: Appearing goes to Disappearing, and viewDidAppear is
// then never called for that attempt.
void ViewController::beginAppearance(bool appearing, bool animated) {
    auto keep = self();
    if (appearing) {
        if (state_ == State::Appeared || state_ == State::Appearing) return;
        // Loaded before the state changes: viewDidLoad comes ahead of viewWillAppear, and a load
        // that throws leaves the state as it was.
        view();
        state_ = State::Appearing;
        animated_ = animated;
        viewWillAppear(animated);
        forwardAppearance(true, true, animated);
    } else {
        if (state_ == State::Disappeared || state_ == State::Disappearing) return;
        state_ = State::Disappearing;
        animated_ = animated;
        viewWillDisappear(animated);
        forwardAppearance(true, false, animated);
    }
}

void ViewController::endAppearance() {
    auto keep = self();
    // Finishes whichever half is pending, with the animated flag stored when it began. In Appeared
    // or Disappeared there is nothing to finish.
    if (state_ == State::Appearing) {
        state_ = State::Appeared;
        viewDidAppear(animated_);
        forwardAppearance(false, true, animated_);
    } else if (state_ == State::Disappearing) {
        state_ = State::Disappeared;
        viewDidDisappear(animated_);
        forwardAppearance(false, false, animated_);
    }
}

void ViewController::rotationStep(int step, Orientation to, Orientation from, double duration) {
    if (step == 0) willRotateToInterfaceOrientation(to, duration);
    if (step == 1) {
        // Inside a navigation controller the frame is left alone, because that controller sizes
        // its top view to the content area.
        if (view_ && !navigationController())
            view_->setFrame(Application::shared().applicationFrame());
        willAnimateRotationToInterfaceOrientation(to, duration);
    }
    if (step == 2) didRotateFromInterfaceOrientation(from);
}

// ---- navigation controller ----

NavigationController::NavigationController(Ref<ViewController> root) {
    if (root) stack_.push_back(std::move(root));
}

const Ref<NavigationBar>& NavigationController::navigationBar() {
    if (!bar_) {
        bar_ = base::make<NavigationBar>();
        bar_->setHidden(barHidden_);
    }
    return bar_;
}

void NavigationController::loadView() {
    auto v = base::make<View>(Application::shared().applicationFrame());
    // Must come before install(), which inserts into view_ and sizes by it.
    setView(v);
    auto& bar = navigationBar();
    bar->setFrame({0, 0, v->frame().width(), 44});
    v->addSubview(bar);
    // The stack's first controller was given before this one lived in a
    // shared pointer; adopt it now.
    for (auto& c : stack_) c->nav_ = selfAs<NavigationController>();
    if (!stack_.empty()) install(stack_.back());
}

// With bounds of 320 by 460 the content is {0, 44, 320, 416} below an opaque bar, and {0, 0, 320,
// 460} when the bar is hidden or translucent.
Rect NavigationController::contentFrame() const {
    if (!view_) return {};
    Rect b = view_->bounds();
    if (barHidden_ || (bar_ && bar_->barStyle() == NavigationBar::Style::BlackTranslucent))
        return {0, 0, b.width(), b.height()};
    return {0, 44, b.width(), b.height() - 44};
}

void NavigationController::install(const Ref<ViewController>& c) {
    auto v = c->view();
    v->setFrame(contentFrame());
    // Inserted at the bottom, with the bar raised afterwards, so that a translucent bar lies over
    // the content.
    if (v->superview() != view_.get()) view_->insertSubview(v, 0);
    if (bar_) view_->bringSubviewToFront(bar_.get());
}

Ref<ViewController> NavigationController::topViewController() const {
    return stack_.empty() ? nullptr : stack_.back();
}

void NavigationController::pushViewController(const Ref<ViewController>& c, bool animated) {
    if (!c) return;
    if (std::find(stack_.begin(), stack_.end(), c) != stack_.end())
        throw std::logic_error("pushing a view controller that is on the stack already");
    // Taken before the push, or it would be the new controller itself.
    auto from = topViewController();
    stack_.push_back(c);
    c->nav_ = selfAs<NavigationController>();
    if (state_ == State::Appeared || state_ == State::Appearing) {
        // On screen, both controllers hear of the change. With only the view loaded, the views are
        // swapped silently; with no view yet, loadView installs whatever is on top by then.
        transition(from, c, animated, false);
    } else if (isViewLoaded()) {
        if (from && from->view_) from->view_->removeFromSuperview();
        install(c);
    }
}

Ref<ViewController> NavigationController::popViewControllerAnimated(bool animated) {
    // The root is never popped.
    if (stack_.size() < 2) return nullptr;
    auto c = stack_.back();
    stack_.pop_back();
    auto to = stack_.back();
    if (state_ == State::Appeared || state_ == State::Appearing) {
        transition(c, to, animated, true);
    } else {
        if (isViewLoaded()) {
            if (c->view_) c->view_->removeFromSuperview();
            install(to);
        }
        c->nav_.reset();
    }
    return c;
}

// Both will-hooks run before the views change places, the leaving controller first. The did-hooks
// follow in the same order when finish runs.
void NavigationController::transition(const Ref<ViewController>& from,
                                      const Ref<ViewController>& to, bool animated, bool popping) {
    to->view()->setFrame(contentFrame());  // sized before it hears of its appearance
    if (from) from->beginAppearance(false, animated);
    to->beginAppearance(true, animated);
    install(to);
    if (from && from->view_ && from != to) from->view_->removeFromSuperview();
    // Holds both controllers by reference count until it runs. After a pop, nav_ is cleared last,
    // so viewDidDisappear can still reach the navigation controller.
    auto finish = [from, to, popping] {
        if (from) from->endAppearance();
        to->endAppearance();
        if (popping && from) from->nav_.reset();
    };
    if (animated && animations::finishOnAdvance())
        base::RunLoop::main().schedule(0.35, finish);
    else
        finish();
}

void NavigationController::forwardAppearance(bool begin, bool appearing, bool animated) {
    auto top = topViewController();
    if (!top) return;
    if (begin) {
        // In place before its viewWillAppear. The end half needs no direction, as the top
        // controller's own state holds it.
        if (appearing) install(top);
        top->beginAppearance(appearing, animated);
    } else {
        top->endAppearance();
    }
}

void NavigationBar::setBarStyle(Style s) {
    const bool wasTranslucent = style_ == Style::BlackTranslucent;
    style_ = s;
    // Only a change to or from translucent moves the content; the new style is already stored for
    // contentFrame() to read.
    if (wasTranslucent == (s == Style::BlackTranslucent) || !superview()) return;
    auto* nav = dynamic_cast<NavigationController*>(superview()->viewController());
    if (!nav || nav->bar_.get() != this) return;
    if (auto top = nav->topViewController(); top && top->isViewLoaded() && nav->isViewLoaded())
        top->view()->setFrame(nav->contentFrame());
}

void NavigationController::setNavigationBarHidden(bool hidden, bool) {
    barHidden_ = hidden;
    if (bar_) bar_->setHidden(hidden);
    if (auto top = topViewController(); top && top->view_ && view_)
        top->view_->setFrame(contentFrame());
}

// The title comes from the controller below the top: its back item first, then its own title, then
// "Back". It is empty when there is nothing to go back to, or when the top hides the button or
// puts its own on the left.
String NavigationController::backButtonTitle() const {
    if (stack_.size() < 2) return {};
    auto& top = stack_.back();
    auto& item = top->navigationItem();
    if (item->hidesBackButton || item->leftBarButtonItem) return {};
    auto& prev = stack_[stack_.size() - 2];
    auto& prevItem = prev->navigationItem();
    if (prevItem->backBarButtonItem) return prevItem->backBarButtonItem->title();
    if (!prev->title().isEmpty()) return prev->title();
    return String("Back");
}

ViewController* NavigationController::rotationAuthority() {
    auto top = topViewController();
    return top ? top->rotationAuthority() : this;
}

void NavigationController::rotationStep(int step, Orientation to, Orientation from,
                                        double duration) {
    // Runs first, so that in step 1 the bar and the top view are sized by the frame this view has
    // after the turn.
    ViewController::rotationStep(step, to, from, duration);
    if (step == 1 && view_) {
        if (bar_) bar_->setFrame({0, 0, view_->frame().width(), 44});
        if (auto top = topViewController(); top && top->view_) top->view_->setFrame(contentFrame());
    }
    if (auto top = topViewController()) top->rotationStep(step, to, from, duration);
}

void NavigationController::didReceiveMemoryWarning() {
    for (auto& c : stack_)
        if (c != topViewController()) c->didReceiveMemoryWarning();
}

}  // namespace orvo::ui
