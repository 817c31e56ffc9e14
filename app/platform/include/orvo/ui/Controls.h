// Controls and content views: labels, buttons, switches, sliders, segmented
// controls, text fields, image views, activity indicators, scroll views,
// web views and pickers.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <orvo/base/Date.h>
#include <orvo/ui/View.h>

namespace orvo::ui {

namespace ControlEvent {
enum : unsigned {
    TouchDown = 1u << 0,
    TouchDragExit = 1u << 5,
    TouchUpInside = 1u << 6,
    TouchUpOutside = 1u << 7,
    ValueChanged = 1u << 12,
    EditingDidBegin = 1u << 16,
    EditingChanged = 1u << 17,
    EditingDidEnd = 1u << 18,
    EditingDidEndOnExit = 1u << 19,
};
}  // namespace ControlEvent

namespace ControlState {
enum : unsigned { Normal = 0, Highlighted = 1, Disabled = 2, Selected = 4 };
}

enum class TextAlignment { Left, Center, Right };

class Control : public View {
    ORVO_OBJECT(Control, View)
public:
    using View::View;
    // The action goes to the target with the control as argument; targets
    // are not kept alive. A null target sends the action up the responder
    // chain from the control.
    void addTarget(const Id& target, std::string action, unsigned events);
    void removeTarget(const Object* target, const std::string& action, unsigned events);
    bool hasActionsFor(unsigned events) const;
    void sendActionsForEvents(unsigned events);

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool on) { enabled_ = on; }
    bool isSelected() const { return selected_; }
    void setSelected(bool on) { selected_ = on; }
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool on) { highlighted_ = on; }
    unsigned state() const;

    // A finger on the control: down, out of its bounds, and up.
    virtual void userTouchDown();
    virtual void userDragExit();
    virtual void userTouchUp(bool inside);

private:
    struct TargetAction {
        WeakRef<Object> target;
        const Object* key;
        std::string action;
        unsigned events;
    };
    std::vector<TargetAction> targets_;
    bool enabled_ = true, selected_ = false, highlighted_ = false;
};

// Labels and image views take no touches unless told to: a touch on one
// goes to what lies under it.
class Label : public View {
    ORVO_OBJECT(Label, View)
public:
    Label() { setUserInteractionEnabled(false); }
    explicit Label(Rect frame) : View(frame) { setUserInteractionEnabled(false); }
    const String& text() const { return text_; }
    void setText(const String& t) {
        text_ = t;
        setNeedsDisplay();
    }
    Ref<Color> textColor() const { return textColor_; }
    void setTextColor(Ref<Color> c) { textColor_ = std::move(c); }
    Ref<Color> highlightedTextColor() const { return highlightedTextColor_; }
    void setHighlightedTextColor(Ref<Color> c) { highlightedTextColor_ = std::move(c); }
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool on) { highlighted_ = on; }
    Font font() const { return font_; }
    void setFont(Font f) { font_ = std::move(f); }
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment a) { alignment_ = a; }
    int numberOfLines() const { return lines_; }
    void setNumberOfLines(int n) { lines_ = n; }

private:
    String text_;
    Ref<Color> textColor_ = Color::blackColor();
    Ref<Color> highlightedTextColor_;
    bool highlighted_ = false;
    Font font_;
    TextAlignment alignment_ = TextAlignment::Left;
    int lines_ = 1;
};

class Button : public Control {
    ORVO_OBJECT(Button, Control)
public:
    enum class Type { Custom, RoundedRect };
    using Control::Control;
    static Ref<Button> withType(Type type);
    Type buttonType() const { return type_; }
    void setButtonType(Type t) { type_ = t; }
    // Per state values; a state without its own value shows the normal one.
    void setTitle(const String& title, unsigned state);
    String titleForState(unsigned state) const;
    void setTitleColor(Ref<Color> color, unsigned state);
    Ref<Color> titleColorForState(unsigned state) const;
    void setImage(Ref<Image> image, unsigned state);
    Ref<Image> imageForState(unsigned state) const;
    void setBackgroundImage(Ref<Image> image, unsigned state);
    Ref<Image> backgroundImageForState(unsigned state) const;
    String currentTitle() const { return titleForState(state()); }
    Ref<Image> currentImage() const { return imageForState(state()); }
    Ref<Image> currentBackgroundImage() const { return backgroundImageForState(state()); }
    // The label of the title: made on first use (15-point bold, centred);
    // the button draws the title in its font and alignment.
    Ref<Label> titleLabel();
    const Ref<Label>& existingTitleLabel() const { return titleLabel_; }

private:
    template <class V>
    static V pick(const std::map<unsigned, V>& m, unsigned state);
    Type type_ = Type::Custom;
    std::map<unsigned, String> titles_;
    std::map<unsigned, Ref<Color>> titleColors_;
    std::map<unsigned, Ref<Image>> images_, backgrounds_;
    Ref<Label> titleLabel_;
};

class Switch : public Control {
    ORVO_OBJECT(Switch, Control)
public:
    using Control::Control;
    bool isOn() const { return on_; }
    void setOn(bool on, bool animated = false);
    bool lastChangeAnimated() const { return animated_; }
    // A tap flips the switch and sends ValueChanged.
    void userTouchUp(bool inside) override;

private:
    bool on_ = false;
    bool animated_ = false;
};

class Slider : public Control {
    ORVO_OBJECT(Slider, Control)
public:
    using Control::Control;
    float value() const { return value_; }
    void setValue(float v, bool animated = false);
    float minimumValue() const { return min_; }
    void setMinimumValue(float v);
    float maximumValue() const { return max_; }
    void setMaximumValue(float v);
    // The finger moves the thumb to the value (ValueChanged).
    void userSlide(float value);

private:
    float value_ = 0, min_ = 0, max_ = 1;
};

class SegmentedControl : public Control {
    ORVO_OBJECT(SegmentedControl, Control)
public:
    SegmentedControl() = default;
    explicit SegmentedControl(std::vector<String> items) : items_(std::move(items)) {}
    std::size_t numberOfSegments() const { return items_.size(); }
    String titleForSegment(std::size_t i) const { return i < items_.size() ? items_[i] : String(); }
    void setItems(std::vector<String> items) { items_ = std::move(items); }
    // -1 when none is selected.
    int selectedSegmentIndex() const { return selected_; }
    void setSelectedSegmentIndex(int i) { selected_ = i; }
    void userSelect(int index);

private:
    std::vector<String> items_;
    int selected_ = -1;
};

class TextField;
class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool textFieldShouldBeginEditing(TextField&) { return true; }
    virtual void textFieldDidBeginEditing(TextField&) {}
    virtual bool textFieldShouldEndEditing(TextField&) { return true; }
    virtual void textFieldDidEndEditing(TextField&) {}
    // Asked once per typed character (range of length 0 at the cursor), once
    // for a paste (the whole text over the selection), once for a typed
    // character that replaces a selection and once for a deletion ("").
    virtual bool textFieldShouldChangeCharacters(TextField&, base::Range, const String&) {
        return true;
    }
    virtual bool textFieldShouldReturn(TextField&) { return true; }
};

enum class KeyboardType {
    Default,
    ASCIICapable,
    NumbersAndPunctuation,
    URL,
    NumberPad,
    PhonePad,
    EmailAddress
};
enum class ReturnKeyType { Default, Go, Next, Done, Send };
enum class ClearButtonMode { Never, WhileEditing, UnlessEditing, Always };

class TextField : public Control {
    ORVO_OBJECT(TextField, Control)
public:
    using Control::Control;
    // The text; empty, never absent.
    String text() const { return text_; }
    void setText(const String& t);
    String placeholder() const { return placeholder_; }
    void setPlaceholder(const String& p) { placeholder_ = p; }
    Ref<Color> textColor() const { return textColor_; }
    void setTextColor(Ref<Color> c) { textColor_ = std::move(c); }
    Font font() const { return font_; }
    void setFont(Font f) { font_ = std::move(f); }
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment a) { alignment_ = a; }
    bool isSecureTextEntry() const { return secure_; }
    void setSecureTextEntry(bool on) { secure_ = on; }
    KeyboardType keyboardType() const { return keyboard_; }
    void setKeyboardType(KeyboardType k) { keyboard_ = k; }
    ReturnKeyType returnKeyType() const { return returnKey_; }
    void setReturnKeyType(ReturnKeyType r) { returnKey_ = r; }
    ClearButtonMode clearButtonMode() const { return clear_; }
    void setClearButtonMode(ClearButtonMode m) { clear_ = m; }
    // What the field shows: one dot per character with secure entry.
    String displayedText() const;

    // The delegate is not kept alive.
    void setDelegate(const Id& delegate);
    Ref<TextFieldDelegate> delegate() const { return delegate_.lock(); }

    bool isEditing() const { return editing_; }
    base::Range selectedRange() const { return selection_; }
    void setSelectedRange(base::Range r);

    bool canBecomeFirstResponder() const override;
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;

    // Keyboard input while the field edits; each asks the delegate first.
    bool userInsert(const String& text);
    bool userDeleteBackward();
    void userReturn();

private:
    bool change(base::Range range, const String& text);
    String text_ = String("");
    String placeholder_;
    Ref<Color> textColor_ = Color::blackColor();
    Font font_;
    TextAlignment alignment_ = TextAlignment::Left;
    bool secure_ = false;
    KeyboardType keyboard_ = KeyboardType::Default;
    ReturnKeyType returnKey_ = ReturnKeyType::Default;
    ClearButtonMode clear_ = ClearButtonMode::Never;
    WeakRef<TextFieldDelegate> delegate_;
    bool editing_ = false;
    base::Range selection_;
};

class ImageView : public View {
    ORVO_OBJECT(ImageView, View)
public:
    ImageView() { setUserInteractionEnabled(false); }
    explicit ImageView(Rect frame) : View(frame) { setUserInteractionEnabled(false); }
    explicit ImageView(Ref<Image> image) : image_(std::move(image)) {
        setUserInteractionEnabled(false);
    }
    Ref<Image> image() const { return image_; }
    void setImage(Ref<Image> image) {
        image_ = std::move(image);
        setNeedsDisplay();
    }

private:
    Ref<Image> image_;
};

// A stopped spinner that hides when stopped is hidden from the start.
class ActivityIndicatorView : public View {
    ORVO_OBJECT(ActivityIndicatorView, View)
public:
    enum class Style { WhiteLarge, White, Gray };
    ActivityIndicatorView() { setHidden(true); }
    explicit ActivityIndicatorView(Rect frame) : View(frame) { setHidden(true); }
    Style style() const { return style_; }
    void setStyle(Style s) { style_ = s; }
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool on);

private:
    Style style_ = Style::White;
    bool animating_ = false;
    bool hidesWhenStopped_ = true;
};

// Its content is clipped to its frame.
class ScrollView : public View {
    ORVO_OBJECT(ScrollView, View)
public:
    ScrollView() { setClipsToBounds(true); }
    explicit ScrollView(Rect frame) : View(frame) { setClipsToBounds(true); }
    Size contentSize() const { return contentSize_; }
    void setContentSize(Size s) { contentSize_ = s; }
    Point contentOffset() const { return bounds().origin; }
    void setContentOffset(Point p, bool animated = false);
    void scrollRectToVisible(Rect rect, bool animated);
    bool showsHorizontalScrollIndicator() const { return showsH_; }
    void setShowsHorizontalScrollIndicator(bool on) { showsH_ = on; }
    bool showsVerticalScrollIndicator() const { return showsV_; }
    void setShowsVerticalScrollIndicator(bool on) { showsV_ = on; }
    bool bounces() const { return bounces_; }
    void setBounces(bool on) { bounces_ = on; }
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool on) { scrollEnabled_ = on; }

private:
    Size contentSize_;
    bool showsH_ = true, showsV_ = true, bounces_ = true, scrollEnabled_ = true;
};

class WebView;
class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    virtual void webViewDidStartLoad(WebView&) {}
    virtual void webViewDidFinishLoad(WebView&) {}
    virtual void webViewDidFailLoad(WebView&, const String& /*reason*/) {}
};

// Loads file URLs: the start is told on the next turn of the main run
// loop, then the finish (the file was read) or the failure.
class WebView : public View {
    ORVO_OBJECT(WebView, View)
public:
    using View::View;
    void setDelegate(const Id& delegate);
    void loadFileURL(const String& url);
    bool isLoading() const { return loading_; }
    const std::string& loadedContent() const { return content_; }
    String url() const { return url_; }
    // "file://" and the path.
    static String fileURLWithPath(const String& path);

private:
    WeakRef<WebViewDelegate> delegate_;
    bool loading_ = false;
    std::string content_;
    String url_;
};

class PickerView;
class PickerViewDataSource {
public:
    virtual ~PickerViewDataSource() = default;
    virtual int numberOfComponentsInPickerView(PickerView&) = 0;
    virtual int pickerViewNumberOfRowsInComponent(PickerView&, int component) = 0;
};
class PickerViewDelegate {
public:
    virtual ~PickerViewDelegate() = default;
    virtual String pickerViewTitleForRow(PickerView&, int /*row*/, int /*component*/) { return {}; }
    virtual void pickerViewDidSelectRow(PickerView&, int /*row*/, int /*component*/) {}
};

// The wheels of a picker, one column per component, each row kRowHeight
// points high with the selected row in the middle band: the mouse wheel
// turns a column by whole rows, a drag moves its rows and settles on the
// row nearest the band, a tap on a row picks it; each settled turn tells
// the delegate.
class PickerView : public View {
    ORVO_OBJECT(PickerView, View)
public:
    static constexpr float kRowHeight = 44;
    using View::View;
    void setDataSource(const Id& source);
    void setDelegate(const Id& delegate);
    int numberOfComponents() const;
    int numberOfRowsInComponent(int component) const;
    String titleForRow(int row, int component) const;
    // -1 when the component has no rows.
    int selectedRowInComponent(int component) const;
    void selectRow(int row, int component, bool animated);
    void reloadAllComponents() { setNeedsDisplay(); }
    // The finger stops the wheel on the row; the delegate is told.
    void userSelectRow(int row, int component);
    // The mouse wheel turns the column at a point of the picker by rows
    // (down when > 0), within its rows.
    void userTurn(Point at, int rows);
    // The column at a point of the picker (-1: none), and how far the rows
    // of a column being dragged lie from their place.
    int componentAt(Point at) const;
    float dragOffset(int component) const { return component == dragged_ ? dragOffset_ : 0; }

    void touchesBegan(const TouchSet& touches, const Ref<TouchEvent>& event) override;
    void touchesMoved(const TouchSet& touches, const Ref<TouchEvent>& event) override;
    void touchesEnded(const TouchSet& touches, const Ref<TouchEvent>& event) override;
    void touchesCancelled(const TouchSet& touches, const Ref<TouchEvent>& event) override;

private:
    WeakRef<PickerViewDataSource> dataSource_;
    WeakRef<PickerViewDelegate> delegate_;
    std::map<int, int> selected_;
    int dragged_ = -1;
    float dragStart_ = 0, dragOffset_ = 0;
};

// A picker of an instant in the local time zone, drawn and turned as the
// picker's wheels: columns year, month and day (date mode), hour, minute
// and second (time mode), or all six; a settled turn changes the date and
// sends ValueChanged.
class DatePicker : public Control {
    ORVO_OBJECT(DatePicker, Control)
public:
    enum class Mode { Time, Date, DateAndTime };
    enum class Field { Year, Month, Day, Hour, Minute, Second };
    using Control::Control;
    Mode mode() const { return mode_; }
    void setMode(Mode m) {
        mode_ = m;
        setNeedsDisplay();
    }
    base::Date date() const { return date_; }
    void setDate(base::Date d, bool animated = false);
    void userPickDate(base::Date d);

    // The columns of the mode, and each column's rows: their count, the
    // selected one and their texts.
    std::vector<Field> columns() const;
    int rowCount(Field f) const;
    int selectedRow(Field f) const;
    String rowTitle(Field f, int row) const;
    int columnAt(Point at) const;
    float dragOffset(int column) const { return column == dragged_ ? dragOffset_ : 0; }
    // The mouse wheel and a finger, at points of the picker.
    void userTurn(Point at, int rows);
    void userPress(Point at);
    void userDrag(Point at);
    void userRelease(Point at);

private:
    void pickRow(Field f, int row);
    Mode mode_ = Mode::DateAndTime;
    base::Date date_ = base::Date::now();
    int dragged_ = -1;
    float dragStart_ = 0, dragOffset_ = 0;
};

}  // namespace orvo::ui
