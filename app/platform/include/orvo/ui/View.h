// Responders, touches, the view tree, windows and named animations.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <orvo/base/Object.h>
#include <orvo/ui/Geometry.h>

namespace orvo::ui {

class View;
class Window;
class ViewController;

class Touch : public base::Object {
    ORVO_OBJECT(Touch, base::Object)
public:
    enum class Phase { Began, Moved, Stationary, Ended, Cancelled };
    Touch(Point windowLocation, int tapCount)
        : windowLocation(windowLocation), tapCount(tapCount) {}
    // The location in the coordinates of the view (the window's when null).
    Point locationInView(const View* view) const;
    Point windowLocation;
    Point previousWindowLocation;
    int tapCount;
    Phase phase = Phase::Began;
};
using TouchSet = std::vector<Ref<Touch>>;

class TouchEvent : public base::Object {
    ORVO_OBJECT(TouchEvent, base::Object)
public:
    TouchSet allTouches;
};

class Responder : public base::Object {
    ORVO_OBJECT(Responder, base::Object)
public:
    virtual Responder* nextResponder() const { return nullptr; }
    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool becomeFirstResponder();
    virtual bool resignFirstResponder();
    bool isFirstResponder() const;
    // Asked by the edit menu; the default asks the next responder.
    virtual bool canPerformAction(const std::string& action, const Id& sender);
    // Touches go up the responder chain unless a responder handles them.
    virtual void touchesBegan(const TouchSet& touches, const Ref<TouchEvent>& event);
    virtual void touchesMoved(const TouchSet& touches, const Ref<TouchEvent>& event);
    virtual void touchesEnded(const TouchSet& touches, const Ref<TouchEvent>& event);
    virtual void touchesCancelled(const TouchSet& touches, const Ref<TouchEvent>& event);
};

class View : public Responder {
    ORVO_OBJECT(View, Responder)
public:
    View() = default;
    explicit View(Rect frame) : frame_(frame) {}
    ~View() override;

    Rect frame() const { return frame_; }
    virtual void setFrame(Rect frame);
    Rect bounds() const {
        return {boundsOrigin_.x, boundsOrigin_.y, frame_.width(), frame_.height()};
    }
    void setBoundsOrigin(Point origin) { boundsOrigin_ = origin; }
    Point center() const {
        return {frame_.x() + frame_.width() / 2, frame_.y() + frame_.height() / 2};
    }

    bool isHidden() const { return hidden_; }
    virtual void setHidden(bool hidden);
    float alpha() const { return alpha_; }
    void setAlpha(float a) { alpha_ = a; }
    Ref<Color> backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(Ref<Color> c) {
        backgroundColor_ = std::move(c);
        setNeedsDisplay();
    }
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    bool isUserInteractionEnabled() const { return userInteraction_; }
    void setUserInteractionEnabled(bool on) { userInteraction_ = on; }
    bool clipsToBounds() const { return clips_; }
    void setClipsToBounds(bool on) { clips_ = on; }

    View* superview() const { return superview_; }
    const std::vector<Ref<View>>& subviews() const { return subviews_; }
    void addSubview(const Ref<View>& view);
    void insertSubview(const Ref<View>& view, std::size_t index);
    void removeFromSuperview();
    void bringSubviewToFront(View* view);
    void sendSubviewToBack(View* view);
    // This view or the first descendant (depth first) with the tag.
    Ref<View> viewWithTag(int tag);
    Window* window() const;
    bool isDescendantOf(const View* other) const;

    void setNeedsLayout() { needsLayout_ = true; }
    bool needsLayout() const { return needsLayout_; }
    void layoutIfNeeded();
    virtual void layoutSubviews() {}
    void setNeedsDisplay() { needsDisplay_ = true; }
    bool needsDisplay() const { return needsDisplay_; }
    // Runs drawRect into a fresh recording context when the view needs it.
    void displayIfNeeded();
    virtual void drawRect(Rect rect);
    // What the last drawing pass recorded.
    const GraphicsContext& lastDrawing() const { return drawing_; }

    Responder* nextResponder() const override;
    // The controller whose root view this is.
    ViewController* viewController() const { return controller_; }

    Point convertFromWindow(Point p) const;
    Point convertToWindow(Point p) const;
    // Hidden, or in a hidden superview, or in no visible window.
    bool isVisible() const;
    // Visible and taking touches along the whole chain.
    bool takesTouches() const;

private:
    friend class ViewController;
    friend class Window;
    void attach(View* parent);
    Rect frame_;
    Point boundsOrigin_;
    bool hidden_ = false;
    float alpha_ = 1;
    Ref<Color> backgroundColor_;
    int tag_ = 0;
    bool userInteraction_ = true;
    bool clips_ = false;
    View* superview_ = nullptr;
    std::vector<Ref<View>> subviews_;
    bool needsLayout_ = true;
    bool needsDisplay_ = true;
    GraphicsContext drawing_;
    ViewController* controller_ = nullptr;
};

class Window : public View {
    ORVO_OBJECT(Window, View)
public:
    Window();
    explicit Window(Rect frame) : View(frame) {}
    ~Window() override;
    void makeKeyAndVisible();
    bool isKeyWindow() const;
    bool isShown() const { return shown_; }
    // Lays out and draws every view of the window that needs it.
    void layoutAndDisplay();

private:
    bool shown_ = false;
};

// Named animations. Changes made between begin and commit take effect at
// once (views always hold their final values); the delegate hears the start
// at commit, and the stop either at once or, when animations finish on
// advance, when the clock has passed the duration.
class AnimationEvent : public base::Object {
    ORVO_OBJECT(AnimationEvent, base::Object)
public:
    std::string name;
    Id context;
    bool finished = true;
};

namespace animations {
void begin(const std::string& name, const Id& context = nullptr);
void setDuration(double seconds);
// Actions of the delegate that get an AnimationEvent; empty names are skipped.
void setDelegate(const Id& delegate, std::string willStartAction, std::string didStopAction);
void commit();
struct Record {
    std::string name;
    double duration;
};
// Every animation committed since the last clearLog, in order.
const std::vector<Record>& log();
void clearLog();
void setFinishOnAdvance(bool onAdvance);
bool finishOnAdvance();
}  // namespace animations

}  // namespace orvo::ui
