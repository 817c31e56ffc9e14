/*
 * Keeps the view tree and runs layout, drawing, event forwarding and controller appearance over
 * it. A parent holds references to its subviews, while they point back with a plain superview_, so
 * each change has to update both sides. A window pass lays out the views that are due and then
 * draws them, each into its own context. When a subtree enters or leaves a shown window, the
 * change happens between the beginAppearance and endAppearance calls of its controllers. Animation
 * blocks are kept on a stack and logged at commit, which also notifies their delegate.
 */
#include <orvo/ui/View.h>

#include <algorithm>

#include <orvo/base/RunLoop.h>
#include <orvo/ui/Application.h>
#include <orvo/ui/ViewController.h>

namespace orvo::ui {

ORVO_DEFINE_CLASS(Touch, base::Object, [](base::ClassInfo&) {})
ORVO_DEFINE_CLASS(TouchEvent, base::Object, [](base::ClassInfo&) {})
ORVO_DEFINE_CLASS(Responder, base::Object, [](base::ClassInfo&) {})
ORVO_DEFINE_CLASS(View, Responder, [](base::ClassInfo& c) { c.factory<View>(); })
ORVO_DEFINE_CLASS(Window, View, [](base::ClassInfo& c) { c.factory<Window>(); })
ORVO_DEFINE_CLASS(AnimationEvent, base::Object, [](base::ClassInfo&) {})

namespace {
// Points to a view's drawing_ while its drawRect runs and is restored afterwards; each thread has
// its own.
thread_local GraphicsContext* tContext = nullptr;
}
GraphicsContext* currentContext() {
    return tContext;
}

Point Touch::locationInView(const View* view) const {
    return view ? view->convertFromWindow(windowLocation) : windowLocation;
}

// ---- responder ----

bool Responder::becomeFirstResponder() {
    if (!canBecomeFirstResponder()) return false;
    Application::shared().setFirstResponder(this);
    return true;
}

bool Responder::resignFirstResponder() {
    if (isFirstResponder()) Application::shared().setFirstResponder(nullptr);
    return true;
}

bool Responder::isFirstResponder() const {
    return Application::shared().firstResponder() == this;
}

bool Responder::canPerformAction(const std::string& action, const Id& sender) {
    // The question climbs the responder chain until an override answers it; at the chain's end the
    // answer is no.
    Responder* next = nextResponder();
    return next ? next->canPerformAction(action, sender) : false;
}

void Responder::touchesBegan(const TouchSet& t, const Ref<TouchEvent>& e) {
    // By default a touch goes on to the next responder, and is dropped when there is none. A class
    // that handles touches overrides this.
    if (auto* n = nextResponder()) n->touchesBegan(t, e);
}
void Responder::touchesMoved(const TouchSet& t, const Ref<TouchEvent>& e) {
    if (auto* n = nextResponder()) n->touchesMoved(t, e);
}
void Responder::touchesEnded(const TouchSet& t, const Ref<TouchEvent>& e) {
    if (auto* n = nextResponder()) n->touchesEnded(t, e);
}
void Responder::touchesCancelled(const TouchSet& t, const Ref<TouchEvent>& e) {
    if (auto* n = nextResponder()) n->touchesCancelled(t, e);
}

// ---- view ----

namespace {
// Controllers whose root views lie in the tree and that no container drives.
void rootControllers(View* v, std::vector<ViewController*>& out) {
    if (auto* c = v->viewController(); c && !c->navigationController()) {
        out.push_back(c);
        return;  // the controller takes care of what it contains
    }
    for (const auto& s : v->subviews()) rootControllers(s.get(), out);
}
bool inShownWindow(const View* v) {
    Window* w = v->window();
    return w && w->isShown();
}
}  // namespace

View::~View() {
    // A view that goes while it holds the keyboard leaves no first responder.
    if (isFirstResponder()) Responder::resignFirstResponder();
    // Other references may keep a subview alive longer than its parent, and its superview_ would
    // then dangle.
    for (auto& s : subviews_) s->superview_ = nullptr;
}

void View::setFrame(Rect frame) {
    // A move alone leaves the inner layout and the drawing valid, so only a new size marks them as
    // due.
    if (frame.size != frame_.size) {
        needsLayout_ = true;
        needsDisplay_ = true;
    }
    frame_ = frame;
}

void View::setHidden(bool hidden) {
    if (hidden_ != hidden) needsDisplay_ = true;
    hidden_ = hidden;
}

void View::attach(View* parent) {
    superview_ = parent;
}

void View::addSubview(const Ref<View>& view) {
    insertSubview(view, subviews_.size());
}

void View::insertSubview(const Ref<View>& view, std::size_t index) {
    if (!view || view.get() == this) return;
    // view may refer to an element of the vector that is erased below, so a reference of our own
    // is needed to put it back.
    Ref<View> keep = view;
    if (view->superview_ == this) {
        auto it = std::find(subviews_.begin(), subviews_.end(), view);
        std::size_t at = static_cast<std::size_t>(it - subviews_.begin());
        subviews_.erase(it);
        // index counts positions before the erase. Moving A to 2 in [A, B, C] leaves [B, C], the
        // index becomes 1, and the result is [B, A, C]. addSubview passes 3, which becomes 2 and
        // puts A last.
        if (index > at) --index;
        subviews_.insert(
            subviews_.begin() + static_cast<std::ptrdiff_t>(std::min(index, subviews_.size())),
            keep);
        return;
    }
    bool wasShown = inShownWindow(view.get());
    bool willShow = inShownWindow(this);
    std::vector<ViewController*> leaving, coming;
    if (view->superview_) {
        // Controllers are told only if the shown state changes, so a move between two shown
        // parents sends nothing. At most one of the lists leaving and coming gets entries.
        if (wasShown && !willShow) rootControllers(view.get(), leaving);
        for (auto* c : leaving) c->beginAppearance(false, false);
        auto& sibs = view->superview_->subviews_;
        sibs.erase(std::remove(sibs.begin(), sibs.end(), view), sibs.end());
        view->superview_ = nullptr;
    }
    if (willShow && !wasShown) rootControllers(view.get(), coming);
    for (auto* c : coming) c->beginAppearance(true, false);
    // An index past the end is cut to the size and so appends.
    subviews_.insert(
        subviews_.begin() + static_cast<std::ptrdiff_t>(std::min(index, subviews_.size())), keep);
    view->superview_ = this;
    view->needsLayout_ = true;
    view->needsDisplay_ = true;
    for (auto* c : leaving) c->endAppearance();
    for (auto* c : coming) c->endAppearance();
}

void View::removeFromSuperview() {
    if (!superview_) return;
    // The parent may hold the last reference; without this one the erase would destroy the view
    // while its method still runs.
    Ref<View> keep = std::static_pointer_cast<View>(shared_from_this());
    std::vector<ViewController*> leaving;
    // Must be collected while the view is still attached, because the window is found by climbing
    // superview_.
    if (inShownWindow(this)) rootControllers(this, leaving);
    for (auto* c : leaving) c->beginAppearance(false, false);
    auto& sibs = superview_->subviews_;
    sibs.erase(std::remove(sibs.begin(), sibs.end(), keep), sibs.end());
    superview_ = nullptr;
    for (auto* c : leaving) c->endAppearance();
}

// Only the order changes: the view stays in the tree, so no appearance calls are due. The last
// subview is the front one, and a view that is no direct subview is ignored.
void View::bringSubviewToFront(View* view) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(),
                           [&](const auto& s) { return s.get() == view; });
    if (it == subviews_.end()) return;
    Ref<View> v = *it;
    subviews_.erase(it);
    subviews_.push_back(v);
}

void View::sendSubviewToBack(View* view) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(),
                           [&](const auto& s) { return s.get() == view; });
    if (it == subviews_.end()) return;
    Ref<View> v = *it;
    subviews_.erase(it);
    subviews_.insert(subviews_.begin(), v);
}

// Looks at the view itself first and then goes depth first, so among equal tags the first one met
// wins.
Ref<View> View::viewWithTag(int tag) {
    if (tag_ == tag) return std::static_pointer_cast<View>(shared_from_this());
    for (const auto& s : subviews_)
        if (auto v = s->viewWithTag(tag)) return v;
    return nullptr;
}

Window* View::window() const {
    const View* v = this;
    while (v->superview_) v = v->superview_;
    // The topmost view need not be a window; for a detached tree the cast gives null.
    return dynamic_cast<Window*>(const_cast<View*>(v));
}

bool View::isDescendantOf(const View* other) const {
    for (const View* v = this; v; v = v->superview_)
        if (v == other) return true;
    return false;
}

namespace {
// Whether a view below v (not v itself) is due. Most passes find none: the
// walk that looks takes no reference to the views it meets, the pass that
// works keeps each level's subviews alive while it runs their code.
template <typename Due>
bool dueBelow(const View& v, const Due& due) {
    for (const auto& s : v.subviews())
        if (due(*s) || dueBelow(*s, due)) return true;
    return false;
}
bool layoutDue(const View& v) {
    return v.needsLayout();
}
// Tests the view's own hidden flag only; dueBelow goes on to its subviews either way, as
// displayIfNeeded does.
bool displayDue(const View& v) {
    return !v.isHidden() && v.needsDisplay();
}
}  // namespace

void View::layoutIfNeeded() {
    if (needsLayout_) {
        // Cleared before the call, so a request for layout made inside layoutSubviews is kept for
        // a later pass.
        needsLayout_ = false;
        layoutSubviews();
    }
    if (!dueBelow(*this, layoutDue)) return;
    // Layout code may add or remove subviews, which would invalidate a loop over subviews_ itself.
    auto subs = subviews_;
    for (auto& s : subs) s->layoutIfNeeded();
}

void View::displayIfNeeded() {
    if (!hidden_ && needsDisplay_) {
        needsDisplay_ = false;
        drawing_ = GraphicsContext();
        // drawRect may cause another view to be drawn; saving the outer context lets the
        // interrupted drawing go on in its own.
        GraphicsContext* outer = tContext;
        tContext = &drawing_;
        drawRect(bounds());
        tContext = outer;
    }
    if (!dueBelow(*this, displayDue)) return;
    auto subs = subviews_;
    for (auto& s : subs) s->displayIfNeeded();
}

void View::drawRect(Rect) {}

Responder* View::nextResponder() const {
    // A view's controller comes right after the view in the chain, ahead of the superview.
    if (controller_) return controller_;
    return superview_;
}

Point View::convertFromWindow(Point p) const {
    // Takes off each level's frame origin and adds back its parent's scroll offset. For a view at
    // (10, 20) in a parent with bounds origin (0, 100), the window point (30, 50) becomes (20,
    // 130). The root's own frame is left out; convertToWindow reverses the same steps.
    for (const View* v = this; v && v->superview_; v = v->superview_) {
        p.x -= v->frame_.x() - v->superview_->boundsOrigin_.x;
        p.y -= v->frame_.y() - v->superview_->boundsOrigin_.y;
    }
    return p;
}

Point View::convertToWindow(Point p) const {
    for (const View* v = this; v && v->superview_; v = v->superview_) {
        p.x += v->frame_.x() - v->superview_->boundsOrigin_.x;
        p.y += v->frame_.y() - v->superview_->boundsOrigin_.y;
    }
    return p;
}

bool View::isVisible() const {
    for (const View* v = this; v; v = v->superview_)
        if (v->hidden_) return false;
    return inShownWindow(this);
}

bool View::takesTouches() const {
    // Each ancestor's alpha is tested by itself, not multiplied: two levels of 0.05 still take
    // touches.
    for (const View* v = this; v; v = v->superview_)
        if (v->hidden_ || !v->userInteraction_ || v->alpha_ < 0.01f) return false;
    return inShownWindow(this);
}

// ---- window ----

Window::Window()
    : View(
          Rect(0, 0, Device::current().screenSize().width, Device::current().screenSize().height)) {
    Application::shared().windows_.push_back(this);
}

Window::~Window() {
    auto& app = Application::shared();
    // The application keeps plain pointers to its windows, so both the list entry and the key
    // window must go with the object.
    std::erase(app.windows_, this);
    if (app.key_ == this) app.key_ = nullptr;
}

void Window::makeKeyAndVisible() {
    auto& app = Application::shared();
    if (std::find(app.windows_.begin(), app.windows_.end(), this) == app.windows_.end())
        app.windows_.push_back(this);
    app.key_ = this;
    // A window already shown only becomes key; its controllers are not told again.
    if (shown_) return;
    std::vector<ViewController*> coming;
    for (const auto& s : subviews()) rootControllers(s.get(), coming);
    for (auto* c : coming) c->beginAppearance(true, false);
    // Set between the two calls, so controllers see the window as not yet shown in beginAppearance
    // and as shown in endAppearance.
    shown_ = true;
    for (auto* c : coming) c->endAppearance();
}

bool Window::isKeyWindow() const {
    return Application::shared().keyWindow() == this;
}

void Window::layoutAndDisplay() {
    // Layout goes first because a view it resizes is marked for drawing, and is then drawn in the
    // same pass.
    layoutIfNeeded();
    displayIfNeeded();
}

// ---- animations ----

namespace {
// One open animation block. The weak delegate lets its object go while the block is open; the
// context is held.
struct Pending {
    std::string name;
    Id context;
    double duration = 0.2;
    WeakRef<base::Object> delegate;
    std::string willStart, didStop;
};
std::vector<Pending> gStack;
std::vector<animations::Record> gLog;
bool gOnAdvance = false;

Ref<AnimationEvent> event(const Pending& p) {
    auto e = base::make<AnimationEvent>();
    e->name = p.name;
    e->context = p.context;
    return e;
}
}  // namespace

void animations::begin(const std::string& name, const Id& context) {
    gStack.push_back({name, context, 0.2, {}, {}, {}});
}

void animations::setDuration(double seconds) {
    if (!gStack.empty()) gStack.back().duration = seconds;
}

void animations::setDelegate(const Id& delegate, std::string willStart, std::string didStop) {
    if (gStack.empty()) return;
    gStack.back().delegate = delegate;
    gStack.back().willStart = std::move(willStart);
    gStack.back().didStop = std::move(didStop);
}

void animations::commit() {
    if (gStack.empty()) return;
    // The block is copied and popped before the delegate is called, so blocks the delegate opens
    // do not mix with it.
    Pending p = gStack.back();
    gStack.pop_back();
    gLog.push_back({p.name, p.duration});
    auto d = p.delegate.lock();
    if (d && !p.willStart.empty()) d->perform(p.willStart, event(p));
    if (!d || p.didStop.empty()) return;
    // Without this setting didStop runs inside commit itself, whatever the duration.
    if (gOnAdvance) {
        auto e = event(p);
        std::string action = p.didStop;
        // The task holds a strong reference, so the delegate lives at least until it has been
        // told.
        base::RunLoop::main().schedule(p.duration, [d, action, e] { d->perform(action, e); });
    } else {
        d->perform(p.didStop, event(p));
    }
}

const std::vector<animations::Record>& animations::log() {
    return gLog;
}
void animations::clearLog() {
    gLog.clear();
    // Open blocks go as well; a commit that follows finds an empty stack and does nothing.
    gStack.clear();
}
void animations::setFinishOnAdvance(bool onAdvance) {
    gOnAdvance = onAdvance;
}
bool animations::finishOnAdvance() {
    return gOnAdvance;
}

}  // namespace orvo::ui
