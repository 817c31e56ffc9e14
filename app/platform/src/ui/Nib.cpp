/*
 * Builds trees of interface objects from JSON files in the resources' ui folder. load reads a file
 * and passes its text to loadText, which registers the platform classes, makes the objects through
 * Loader::build and then wires them through Loader::connect. build creates an object by class
 * name, sets its properties through apply and recurses into its subviews, noting ids that connect
 * resolves later. Mistakes found in a file end the load with a NibError that names the file, so
 * the caller gets either the full list of top-level objects or an exception.
 */
#include <orvo/ui/Nib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include <orvo/base/Settings.h>
#include <orvo/ui/Application.h>
#include <orvo/ui/TableView.h>

namespace orvo::ui {

using nlohmann::json;

// loadText calls this on each load; call_once limits the registration to one run, also when
// several threads load at once. It has to come before Loader::build looks up class names.
void nib::registerPlatformClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const base::ClassInfo* c : {&View::classInfoStatic(),
                                         &Window::classInfoStatic(),
                                         &Control::classInfoStatic(),
                                         &Label::classInfoStatic(),
                                         &Button::classInfoStatic(),
                                         &Switch::classInfoStatic(),
                                         &Slider::classInfoStatic(),
                                         &SegmentedControl::classInfoStatic(),
                                         &TextField::classInfoStatic(),
                                         &ImageView::classInfoStatic(),
                                         &ActivityIndicatorView::classInfoStatic(),
                                         &ScrollView::classInfoStatic(),
                                         &WebView::classInfoStatic(),
                                         &PickerView::classInfoStatic(),
                                         &DatePicker::classInfoStatic(),
                                         &TableView::classInfoStatic(),
                                         &TableViewCell::classInfoStatic(),
                                         &ViewController::classInfoStatic(),
                                         &NavigationController::classInfoStatic(),
                                         &TableViewController::classInfoStatic(),
                                         &NavigationBar::classInfoStatic(),
                                         &BarButtonItem::classInfoStatic()})
            base::registerClass(*c);
    });
}

namespace {

// Names come without folder or ending: Login becomes ui/Login.json under the resources folder.
std::string nibPath(const String& name) {
    return (std::filesystem::path(base::paths::resources()) / "ui" / (name.utf8() + ".json"))
        .string();
}

// The order is x, y, width, height. An element that is no number makes get throw a json exception,
// which Loader::build turns into a NibError.
Rect rect(const json& v) {
    if (!v.is_array() || v.size() != 4) throw NibError("a frame is four numbers");
    return {v[0].get<float>(), v[1].get<float>(), v[2].get<float>(), v[3].get<float>()};
}

// Takes one of three names or a list of red, green, blue and alpha. Alpha cannot be left out: a
// list of three is turned down. The names return the shared Color objects, so the result must not
// be altered in place.
Ref<Color> color(const json& v) {
    if (v.is_string()) {
        auto s = v.get<std::string>();
        if (s == "clear") return Color::clearColor();
        if (s == "black") return Color::blackColor();
        if (s == "white") return Color::whiteColor();
        throw NibError("unknown colour name '" + s + "'");
    }
    if (!v.is_array() || v.size() != 4) throw NibError("a colour is four numbers from 0 to 1");
    return Color::rgba(v[0].get<float>(), v[1].get<float>(), v[2].get<float>(), v[3].get<float>());
}

Font font(const json& v) {
    // A bare number is the short form for the system font at that size.
    if (v.is_number()) return Font::systemFont(v.get<float>());
    if (!v.is_object()) throw NibError("a font is a size or {name, size, bold}");
    Font f;
    // Missing members fall back to defaults, so an object with just bold set to true gives System
    // at 17, bold.
    f.name = v.value("name", std::string("System"));
    f.size = v.value("size", 17.0f);
    f.bold = v.value("bold", false);
    return f;
}

String text(const json& v) {
    if (!v.is_string()) throw NibError("a text property takes a string");
    String s = String::fromUTF8(v.get<std::string>());
    // Stops nil here, so the setters in apply do not receive a nil string from a file.
    if (s.isNil()) throw NibError("a text property is not UTF-8");
    return s;
}

TextAlignment alignment(const json& v) {
    auto s = v.get<std::string>();
    if (s == "left") return TextAlignment::Left;
    if (s == "center") return TextAlignment::Center;
    if (s == "right") return TextAlignment::Right;
    throw NibError("unknown alignment '" + s + "'");
}

// Maps a word in the file to an enumerator by exact, case-sensitive match. E has to be named by
// the caller because it cannot be deduced from a braced list. what is used just for the message:
// the word round for a table style gives "unknown table style 'round'".
template <class E>
E choice(const json& v, std::initializer_list<std::pair<const char*, E>> names, const char* what) {
    auto s = v.get<std::string>();
    for (const auto& [n, e] : names)
        if (s == n) return e;
    throw NibError(std::string("unknown ") + what + " '" + s + "'");
}

// Takes a single event name, so a control that reports two events to an action needs two
// connections.
unsigned eventBits(const std::string& name) {
    static const std::map<std::string, unsigned> events{
        {"touchDown", ControlEvent::TouchDown},
        {"touchDragExit", ControlEvent::TouchDragExit},
        {"touchUpInside", ControlEvent::TouchUpInside},
        {"touchUpOutside", ControlEvent::TouchUpOutside},
        {"valueChanged", ControlEvent::ValueChanged},
        {"editingDidBegin", ControlEvent::EditingDidBegin},
        {"editingChanged", ControlEvent::EditingChanged},
        {"editingDidEnd", ControlEvent::EditingDidEnd},
        {"editingDidEndOnExit", ControlEvent::EditingDidEndOnExit},
    };
    auto it = events.find(name);
    if (it == events.end()) throw NibError("unknown event '" + name + "'");
    return it->second;
}

// Sets one property; false when the key belongs to no class of the object.
bool apply(base::Object& o, const std::string& key, const json& v) {
    // The blocks are separate ifs and not an else chain, so an object passes through the block of
    // each class it belongs to: a slider takes frame as a view, enabled as a control and value as
    // a slider. Where two blocks know the same key, the earlier one wins. The setters' results are
    // dropped by the comma, which makes the return value true. A bad value throws; false is kept
    // for an unknown key.
    if (auto* x = dynamic_cast<View*>(&o)) {
        if (key == "frame") return x->setFrame(rect(v)), true;
        if (key == "backgroundColor") return x->setBackgroundColor(color(v)), true;
        if (key == "hidden") return x->setHidden(v.get<bool>()), true;
        if (key == "tag") return x->setTag(v.get<int>()), true;
        if (key == "userInteractionEnabled")
            return x->setUserInteractionEnabled(v.get<bool>()), true;
        if (key == "alpha") return x->setAlpha(v.get<float>()), true;
        if (key == "clipsToBounds") return x->setClipsToBounds(v.get<bool>()), true;
    }
    if (auto* x = dynamic_cast<Control*>(&o)) {
        if (key == "enabled") return x->setEnabled(v.get<bool>()), true;
        if (key == "selected") return x->setSelected(v.get<bool>()), true;
    }
    if (auto* x = dynamic_cast<Label*>(&o)) {
        if (key == "text") return x->setText(text(v)), true;
        if (key == "textColor") return x->setTextColor(color(v)), true;
        if (key == "highlightedTextColor") return x->setHighlightedTextColor(color(v)), true;
        if (key == "font") return x->setFont(font(v)), true;
        if (key == "textAlignment") return x->setTextAlignment(alignment(v)), true;
        if (key == "numberOfLines") return x->setNumberOfLines(v.get<int>()), true;
    }
    if (auto* x = dynamic_cast<Button*>(&o)) {
        // Titles, title colours and images are set for the normal state; a file has no key for the
        // other states.
        if (key == "title") return x->setTitle(text(v), ControlState::Normal), true;
        if (key == "titleColor") return x->setTitleColor(color(v), ControlState::Normal), true;
        // Image::named returns null for a picture it cannot find, so a wrong image name passes
        // null to the setter and does not stop the load.
        if (key == "image") return x->setImage(Image::named(text(v)), ControlState::Normal), true;
        if (key == "backgroundImage")
            return x->setBackgroundImage(Image::named(text(v)), ControlState::Normal), true;
        if (key == "buttonType")
            return x->setButtonType(
                       choice<Button::Type>(v,
                                            {{"custom", Button::Type::Custom},
                                             {"roundedRect", Button::Type::RoundedRect}},
                                            "button type")),
                   true;
    }
    if (auto* x = dynamic_cast<TextField*>(&o)) {
        if (key == "text") return x->setText(text(v)), true;
        if (key == "placeholder") return x->setPlaceholder(text(v)), true;
        if (key == "textColor") return x->setTextColor(color(v)), true;
        if (key == "font") return x->setFont(font(v)), true;
        if (key == "textAlignment") return x->setTextAlignment(alignment(v)), true;
        if (key == "secureTextEntry") return x->setSecureTextEntry(v.get<bool>()), true;
        if (key == "keyboardType")
            return x->setKeyboardType(choice<KeyboardType>(
                       v,
                       {{"default", KeyboardType::Default},
                        {"asciiCapable", KeyboardType::ASCIICapable},
                        {"numbersAndPunctuation", KeyboardType::NumbersAndPunctuation},
                        {"url", KeyboardType::URL},
                        {"numberPad", KeyboardType::NumberPad},
                        {"phonePad", KeyboardType::PhonePad},
                        {"emailAddress", KeyboardType::EmailAddress}},
                       "keyboard type")),
                   true;
        if (key == "returnKeyType")
            return x->setReturnKeyType(choice<ReturnKeyType>(v,
                                                             {{"default", ReturnKeyType::Default},
                                                              {"go", ReturnKeyType::Go},
                                                              {"next", ReturnKeyType::Next},
                                                              {"done", ReturnKeyType::Done},
                                                              {"send", ReturnKeyType::Send}},
                                                             "return key")),
                   true;
        if (key == "clearButtonMode")
            return x->setClearButtonMode(
                       choice<ClearButtonMode>(v,
                                               {{"never", ClearButtonMode::Never},
                                                {"whileEditing", ClearButtonMode::WhileEditing},
                                                {"unlessEditing", ClearButtonMode::UnlessEditing},
                                                {"always", ClearButtonMode::Always}},
                                               "clear button mode")),
                   true;
    }
    if (auto* x = dynamic_cast<Switch*>(&o))
        if (key == "on") return x->setOn(v.get<bool>()), true;
    if (auto* x = dynamic_cast<Slider*>(&o)) {
        if (key == "minimumValue") return x->setMinimumValue(v.get<float>()), true;
        if (key == "maximumValue") return x->setMaximumValue(v.get<float>()), true;
        if (key == "value") return x->setValue(v.get<float>()), true;
    }
    if (auto* x = dynamic_cast<SegmentedControl*>(&o)) {
        if (key == "items") {
            std::vector<String> items;
            // Each item goes through text, so one that is no string fails the whole property.
            // Iterating a json string yields the string itself, so a bare string gives one
            // segment.
            for (const auto& i : v) items.push_back(text(i));
            return x->setItems(std::move(items)), true;
        }
        if (key == "selectedSegmentIndex") return x->setSelectedSegmentIndex(v.get<int>()), true;
    }
    if (auto* x = dynamic_cast<ImageView*>(&o))
        if (key == "image") return x->setImage(Image::named(text(v))), true;
    if (auto* x = dynamic_cast<ActivityIndicatorView*>(&o)) {
        if (key == "style")
            return x->setStyle(choice<ActivityIndicatorView::Style>(
                       v,
                       {{"whiteLarge", ActivityIndicatorView::Style::WhiteLarge},
                        {"white", ActivityIndicatorView::Style::White},
                        {"gray", ActivityIndicatorView::Style::Gray}},
                       "indicator style")),
                   true;
        if (key == "hidesWhenStopped") return x->setHidesWhenStopped(v.get<bool>()), true;
        // The comma binds more loosely than the conditional, so either call is made first and true
        // is returned after it.
        if (key == "animating")
            return v.get<bool>() ? x->startAnimating() : x->stopAnimating(), true;
    }
    // A table is a scroll view as well, so it also takes the keys of the next block, such as
    // contentSize and bounces.
    if (auto* x = dynamic_cast<TableView*>(&o)) {
        if (key == "style")
            return x->setStyle(choice<TableViewStyle>(
                       v, {{"plain", TableViewStyle::Plain}, {"grouped", TableViewStyle::Grouped}},
                       "table style")),
                   true;
        if (key == "rowHeight") return x->setRowHeight(v.get<float>()), true;
    }
    if (auto* x = dynamic_cast<ScrollView*>(&o)) {
        // Width comes first, then height. at throws for a list that is too short or for a value
        // that is no list, and build reports that with the property's name.
        if (key == "contentSize")
            return x->setContentSize({v.at(0).get<float>(), v.at(1).get<float>()}), true;
        if (key == "showsHorizontalScrollIndicator")
            return x->setShowsHorizontalScrollIndicator(v.get<bool>()), true;
        if (key == "showsVerticalScrollIndicator")
            return x->setShowsVerticalScrollIndicator(v.get<bool>()), true;
        if (key == "bounces") return x->setBounces(v.get<bool>()), true;
        if (key == "scrollEnabled") return x->setScrollEnabled(v.get<bool>()), true;
    }
    if (auto* x = dynamic_cast<TableViewCell*>(&o)) {
        if (key == "reuseIdentifier") return x->setReuseIdentifier(text(v)), true;
        if (key == "selectionStyle")
            return x->setSelectionStyle(
                       choice<CellSelectionStyle>(v,
                                                  {{"none", CellSelectionStyle::None},
                                                   {"blue", CellSelectionStyle::Blue},
                                                   {"gray", CellSelectionStyle::Gray}},
                                                  "selection style")),
                   true;
        if (key == "accessoryType")
            return x->setAccessoryType(choice<CellAccessory>(
                       v,
                       {{"none", CellAccessory::None},
                        {"disclosureIndicator", CellAccessory::DisclosureIndicator},
                        {"detailDisclosureButton", CellAccessory::DetailDisclosureButton},
                        {"checkmark", CellAccessory::Checkmark}},
                       "accessory")),
                   true;
    }
    if (auto* x = dynamic_cast<DatePicker*>(&o))
        if (key == "datePickerMode")
            return x->setMode(
                       choice<DatePicker::Mode>(v,
                                                {{"time", DatePicker::Mode::Time},
                                                 {"date", DatePicker::Mode::Date},
                                                 {"dateAndTime", DatePicker::Mode::DateAndTime}},
                                                "picker mode")),
                   true;
    if (auto* x = dynamic_cast<ViewController*>(&o)) {
        if (key == "title") return x->setTitle(text(v)), true;
        if (key == "nibName") return x->setNibName(text(v)), true;
    }
    if (auto* x = dynamic_cast<NavigationController*>(&o)) {
        if (key == "navigationBarHidden") return x->setNavigationBarHidden(v.get<bool>()), true;
        // Given as a number, unlike the other enumerations here, which go by name. It is set on
        // the controller's bar, not on the controller.
        if (key == "barStyle")
            return x->navigationBar()->setBarStyle(static_cast<NavigationBar::Style>(v.get<int>())),
                   true;
    }
    // Reached when no block knew the key. build makes that an error, so a misspelled property
    // stops the load and is not skipped.
    return false;
}

// State of a single load. file is used in messages, owner may be null, and ids maps the names in
// the file to their objects. all takes a reference to each object built, nested ones included, so
// an object that nothing else holds yet lives until the load ends. loadText fills the members by
// position, so their order matters.
struct Loader {
    std::string file;
    Id owner;
    std::map<std::string, Id> ids;
    std::vector<Id> all;

    // noreturn tells the compiler that code after a failed check is not reached; build and connect
    // rely on that for done and bits, which have no value when their try block throws.
    [[noreturn]] void fail(const std::string& what) const {
        throw NibError("interface file " + file + ": " + what);
    }

    // Makes one object with everything below it. The id is recorded before the properties and
    // subviews are handled, so a nested object that repeats its parent's id is caught.
    Id build(const json& o, int depth = 0) {
        // Top-level objects have depth 0 and each level of subviews adds one, so depth 200 is
        // still built and 201 fails. The limit keeps a deeply nested file from using up the stack.
        if (depth > 200) fail("views nest too deeply");
        if (!o.is_object()) fail("an object entry is not a JSON object");
        if (!o.contains("class") || !o["class"].is_string()) fail("an object has no class");
        std::string cls = o["class"].get<std::string>();
        const base::ClassInfo* info = base::findClass(cls);
        if (!info) fail("unknown class '" + cls + "'");
        Id obj = info->create();
        // A class can be registered and still yield no object, so finding it by name is not
        // enough.
        if (!obj) fail("class '" + cls + "' cannot be made by an interface file");
        if (o.contains("id")) {
            if (!o["id"].is_string()) fail("an id is not a string");
            std::string id = o["id"].get<std::string>();
            // Ids are unique across the whole file, not just among siblings. The word owner is
            // reserved, because ref resolves it to the object passed in by the caller.
            if (id == "owner" || ids.count(id)) fail("id '" + id + "' is used twice");
            ids[id] = obj;
        }
        all.push_back(obj);
        // nlohmann::json keeps the members of an object sorted by key, so properties are set in
        // alphabetical order, whatever their order in the file: items before selectedSegmentIndex,
        // and maximumValue and minimumValue before value. A new property that depends on another
        // has to fit this order.
        for (auto it = o.begin(); it != o.end(); ++it) {
            const std::string& key = it.key();
            // These three describe the structure and are handled in this method, so a class cannot
            // have properties with these names.
            if (key == "class" || key == "id" || key == "subviews") continue;
            bool done;
            // The helpers under apply know neither file nor property; fail adds both. A font given
            // as true in the file Login comes out as "interface file Login: Label.font: a font is
            // a size or {name, size, bold}".
            try {
                done = apply(*obj, key, it.value());
            } catch (const NibError& e) {
                fail(cls + "." + key + ": " + e.what());
            } catch (const json::exception& e) {
                fail(cls + "." + key + ": " + e.what());
            }
            if (!done) fail("class '" + cls + "' has no property '" + key + "'");
        }
        // Subviews come after the object's own properties, so its frame and the like are set
        // before the first child is added.
        if (o.contains("subviews")) {
            auto* view = dynamic_cast<View*>(obj.get());
            if (!view) fail("class '" + cls + "' is no view and takes no subviews");
            if (!o["subviews"].is_array()) fail("subviews are not a list");
            View* into = view;
            // Children of a table cell go into its content view, not into the cell itself.
            if (auto* cell = dynamic_cast<TableViewCell*>(view)) into = cell->contentView().get();
            // Children are added in the order of the list, each complete with its own subviews by
            // then.
            for (const auto& s : o["subviews"])
                into->addSubview(std::static_pointer_cast<View>(build(s, depth + 1)));
        }
        return obj;
    }

    // Resolves the id under the given field of a connection. This works for the whole file because
    // loadText connects after the last object has been built.
    Id ref(const json& c, const char* field) {
        if (!c.contains(field) || !c[field].is_string())
            fail(std::string("a connection has no '") + field + "'");
        std::string id = c[field].get<std::string>();
        if (id == "owner") {
            // An owner is optional for a load until a connection names it.
            if (!owner) fail("the file refers to its owner but was loaded without one");
            return owner;
        }
        auto it = ids.find(id);
        if (it == ids.end()) fail("unknown object id '" + id + "'");
        return it->second;
    }

    // Handles the two kinds of connection. An outlet stores the to object in the from object; an
    // event makes the from control call an action on the to object.
    void connect(const json& c) {
        if (!c.is_object()) fail("a connection is not a JSON object");
        Id from = ref(c, "from");
        // Tested first, so an entry with both outlet and event counts as an outlet, and its event
        // is not looked at.
        if (c.contains("outlet")) {
            if (!c["outlet"].is_string()) fail("an outlet name is not a string");
            std::string name = c["outlet"].get<std::string>();
            Id to = ref(c, "to");
            // Looked up in the class of the from object. With from owner, outlet nameField and to
            // f1, the owner's class must know a setter nameField, which is then given the object
            // f1.
            const auto* set = from->classInfo().findOutletSetter(name);
            if (!set) fail("class '" + from->className() + "' has no outlet '" + name + "'");
            // The setter returns false when the object is not of a kind it takes, and the message
            // then names both classes.
            if (!(*set)(*from, to))
                fail("outlet '" + name + "' of class '" + from->className() + "' does not take a " +
                     to->className());
            return;
        }
        if (c.contains("event")) {
            if (!c["event"].is_string() || !c.contains("action") || !c["action"].is_string())
                fail("an event connection needs an event and an action");
            // Only controls have addTarget, so another object as the source is an error, not a
            // connection that does nothing.
            auto* control = dynamic_cast<Control*>(from.get());
            if (!control) fail("events come from controls only, not from a " + from->className());
            unsigned bits;
            // eventBits does not know the file, so its error is caught and thrown again through
            // fail with the file name in front.
            try {
                bits = eventBits(c["event"].get<std::string>());
            } catch (const NibError& e) {
                fail(e.what());
            }
            Id to = ref(c, "to");
            std::string action = c["action"].get<std::string>();
            // Checking now makes a misspelled action fail at load time and not at the first event.
            if (!to->respondsTo(action))
                fail("class '" + to->className() + "' has no action '" + action + "'");
            control->addTarget(to, action, bits);
            return;
        }
        fail("a connection is neither an outlet nor an event");
    }
};

}  // namespace

// The error_code form makes a file system error count as not there, without throwing. It lets a
// caller ask first, since load throws when the file cannot be opened.
bool nib::exists(const String& name) {
    std::error_code ec;
    return std::filesystem::is_regular_file(nibPath(name), ec);
}

std::vector<Id> nib::load(const String& name, const Id& owner) {
    std::string path = nibPath(name);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw NibError("interface file " + name.utf8() + " not found (" + path + ")");
    std::ostringstream s;
    s << in.rdbuf();
    // Passes the bare name on, so later messages name the interface and not its full path.
    return loadText(s.str(), owner, name.utf8());
}

// Also serves text that does not come from a file; fileName is used just in messages. When
// something throws, the local references go away and with them the objects that nothing else
// holds.
std::vector<Id> nib::loadText(const std::string& text, const Id& owner,
                              const std::string& fileName) {
    registerPlatformClasses();
    Loader l{fileName, owner, {}, {}};
    // The arguments mean no callback and no exceptions: bad JSON comes back as a discarded value,
    // which the next line turns into a NibError.
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) l.fail("not valid JSON");
    if (!doc.is_object()) l.fail("the document is not a JSON object");
    // Unknown sections are refused, so writing object for objects gives an error and not an empty
    // result.
    for (auto it = doc.begin(); it != doc.end(); ++it)
        if (it.key() != "objects" && it.key() != "connections")
            l.fail("unknown section '" + it.key() + "'");
    std::vector<Id> top;
    // Both sections may be missing; an empty JSON object loads as an empty list.
    if (doc.contains("objects")) {
        if (!doc["objects"].is_array()) l.fail("objects are not a list");
        for (const auto& o : doc["objects"]) top.push_back(l.build(o));
    }
    // Has to follow the objects, because a connection may name an object at any depth or position
    // in the file.
    if (doc.contains("connections")) {
        if (!doc["connections"].is_array()) l.fail("connections are not a list");
        for (const auto& c : doc["connections"]) l.connect(c);
    }
    // Nested views are not in the list; they are reached through their superviews.
    return top;
}

}  // namespace orvo::ui
