// The date and time picker of the search form: edits the start or the stop.
#pragma once

#include <optional>

#include "AppTypes.h"
#include <orvo/base/Date.h>
#include <orvo/ui/Controls.h>
#include <orvo/ui/ViewController.h>

namespace orvo::app {

class PlaybackViewController;

class DateViewController : public ui::ViewController {
    ORVO_OBJECT(DateViewController, ui::ViewController)
public:
    // From "DatePicker" (phone) or "DatePicker-iPad" (tablet).
    explicit DateViewController(const String& nibName) : ui::ViewController(nibName) {}

    void viewDidLoad() override;
    void save(const Id& sender);
    void dateBtnOnclick(const Id& sender);
    void timeBtnOnclick(const Id& sender);
    void changePocker(const Id& sender);

    Ref<ui::DatePicker> m_datePicker;
    Ref<ui::Button> m_curDateBtn;
    Ref<ui::Button> m_curTimeBtn;
    Ref<PlaybackViewController> m_playBackView;
    std::optional<base::Date> m_date;
    // YES edits the start, NO the stop.
    bool m_bStartRecSelect = false;

private:
    void showDate(const base::Date& date);
};

}  // namespace orvo::app
